// The adapter's frame lines both ways, and the hex-digit rule under them.
#include "can/line_codec.h"

#include "can/hex_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// --- HexChar / HexByte ---

struct DigitRange {
  int first, last;
  int offset;  // value = code - offset
  bool none;
  bool capped;
};

const DigitRange kDigitRanges[] = {
    {0, 47, 0, true, false},      // control characters, blank, punctuation
    {48, 57, 48, false, false},   // 0..9
    {58, 64, 55, false, false},   // colon to at-sign: 3..9
    {65, 70, 55, false, false},   // A..F
    {71, 86, 0, true, false},     // G..V
    {87, 96, 87, false, false},   // W to grave accent: 0..9
    {97, 102, 87, false, false},  // a..f
    {103, 255, 0, false, true},   // g and above: 15
};

TEST(HexChar, EveryCode) {
  for (const DigitRange& r : kDigitRanges) {
    for (int c = r.first; c <= r.last; ++c) {
      const auto v = HexChar(static_cast<char>(c));
      if (r.none) {
        EXPECT_FALSE(v.has_value()) << "code " << c;
      } else {
        ASSERT_TRUE(v.has_value()) << "code " << c;
        EXPECT_EQ(*v, r.capped ? 15 : c - r.offset) << "code " << c;
      }
    }
  }
}

TEST(HexByte, TwoDigitsHighFirst) {
  EXPECT_EQ(HexByte("7F"), 0x7F);
  EXPECT_EQ(HexByte("fe"), 0xFE);
  EXPECT_EQ(HexByte("0a"), 0x0A);
  EXPECT_FALSE(HexByte("G0").has_value());
  EXPECT_FALSE(HexByte("0 ").has_value());
}

// --- DecodeLine ---

// What the caller's record holds before each decode; a field the line does
// not carry must come out with these values.
T_CANMSG Before() {
  T_CANMSG m;
  m.ID = 0xABCDEF;
  m.DLC = 3;
  m.Ext = 7;
  for (int i = 0; i < 8; ++i) m.Data[i] = static_cast<uint8_t>(0xA0 + i);
  m.Time = 4242;
  m.Period = 11;
  m.Count = 12;
  m.Chan = 9;
  m.TxOn = 1;
  return m;
}

struct DecodeCase {
  const char* line;
  bool timeStamp;
  // Expected: Ext, then the fields written; -1 = unchanged.
  int ext;
  int64_t id;
  int dlc;
  std::vector<uint8_t> data;  // the first bytes written
  int time;
  int chan;
};

constexpr int Same = -1;
constexpr int NoFrame = ExtNotAFrame;

const DecodeCase kDecode[] = {
    {"t1230", true, 0, 0x123, 0, {}, Same, Same},
    {"t1232010203E8", true, 0, 0x123, 2, {1, 2}, 1000, Same},
    {"t1232010203E8", false, 0, 0x123, 2, {1, 2}, Same, Same},
    {"t1230ABC", true, 0, 0x123, 0, {}, Same, Same},
    {"t7fe1ff", true, 0, 0x7FE, 1, {0xFF}, Same, Same},
    {"*2T18FF130220102", true, 1, 0x18FF1302, 2, {1, 2}, Same, 1},
    {"*1t1230", true, 0, 0x123, 0, {}, Same, 0},
    {"*t1230", true, 0, 0x123, 0, {}, Same, 1},
    {"*3t1230", true, NoFrame, Same, Same, {}, Same, 1},
    {"t123", true, NoFrame, Same, Same, {}, Same, Same},
    {"z", true, NoFrame, Same, Same, {}, Same, Same},
    {"r1230", true, NoFrame, Same, Same, {}, Same, Same},
    {"T1234567", true, NoFrame, Same, Same, {}, Same, Same},
    {"t1238", true, NoFrame, 0x123, 8, {}, Same, Same},
    {"T000001230", true, 1, 0x123, 0, {}, Same, Same},
    {"t1238112233445566778899AA",
     true,
     0,
     0x123,
     8,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
     0x99AA,
     Same},
    // Odd digits keep the values the rule gives them.
    {"t:;<0", true, 0, 0x345, 0, {}, Same, Same},
    {"tw`g0", true, 0, 0xF9F, 0, {}, Same, Same},
    // A length digit above 8: no frame, the record keeps its DLC.
    {"t1239112233445566778899", true, NoFrame, 0x123, Same, {}, Same, Same},
    {"t123F", true, NoFrame, 0x123, Same, {}, Same, Same},
    // A digit with no value wherever a digit is read: no frame.
    {"t12G0", true, NoFrame, Same, Same, {}, Same, Same},
    {"T18FF13G220102", true, NoFrame, Same, Same, {}, Same, Same},
    {"t123 ", true, NoFrame, 0x123, Same, {}, Same, Same},
    {"t1231G0", true, NoFrame, 0x123, 1, {}, Same, Same},
    {"t12300G00", true, NoFrame, 0x123, 0, {}, Same, Same},
    {"t12300G00", false, 0, 0x123, 0, {}, Same, Same},  // not read: ignored
    {"*", true, NoFrame, Same, Same, {}, Same, Same},
    {"", true, NoFrame, Same, Same, {}, Same, Same},
};

TEST(DecodeLine, Cases) {
  for (const DecodeCase& c : kDecode) {
    SCOPED_TRACE(std::string("\"") + c.line + "\" timeStamp=" + (c.timeStamp ? "on" : "off"));
    const T_CANMSG before = Before();
    T_CANMSG m = before;
    DecodeLine(c.line, m, c.timeStamp);
    EXPECT_EQ(m.Ext, c.ext);
    EXPECT_EQ(m.ID, c.id == Same ? before.ID : static_cast<uint32_t>(c.id));
    EXPECT_EQ(m.DLC, c.dlc == Same ? before.DLC : c.dlc);
    EXPECT_EQ(m.Time, c.time == Same ? before.Time : c.time);
    EXPECT_EQ(m.Chan, c.chan == Same ? before.Chan : c.chan);
    if (c.ext != NoFrame) {
      for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(m.Data[i], i < c.data.size() ? c.data[i] : before.Data[i]) << "byte " << i;
    }
    EXPECT_EQ(m.Period, before.Period);
    EXPECT_EQ(m.Count, before.Count);
    EXPECT_EQ(m.TxOn, before.TxOn);
  }
}

TEST(DecodeLine, UnprefixedLinesKeepTheChannelOfTheLineBefore) {
  const struct {
    const char* line;
    int chan;
  } seq[] = {{"*2t1230", 1}, {"t4560", 1}, {"*1t1230", 0},     {"T000004560", 0},
             {"*t1230", 1},  {"t4560", 1}, {"*1T000001230", 0}};
  T_CANMSG m;
  m.Chan = 0;
  for (const auto& s : seq) {
    DecodeLine(s.line, m, true);
    EXPECT_NE(m.Ext, ExtNotAFrame) << s.line;
    EXPECT_EQ(m.Chan, s.chan) << s.line;
  }
}

TEST(DecodeLine, NeverReadsPastTheLine) {
  // Every prefix of long lines, each copied to its own exact-size buffer so
  // that the sanitizers see a read past the end.
  const std::string lines[] = {"*2T18FF1302811223344556677889ABC", "t1238112233445566778899AA"};
  for (const std::string& full : lines) {
    for (size_t n = 0; n <= full.size(); ++n) {
      std::vector<char> exact(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      T_CANMSG m;
      DecodeLine(std::string_view(exact.data(), n), m, true);
      EXPECT_LE(m.DLC, MaxDlc);
    }
  }
}

// --- EncodeLine ---

T_CANMSG Frame(uint32_t id, uint8_t ext, std::vector<uint8_t> data, uint8_t chan = 0,
               int dlc = -1) {
  T_CANMSG m;
  m.ID = id;
  m.Ext = ext;
  m.DLC = static_cast<uint8_t>(dlc >= 0 ? dlc : static_cast<int>(data.size()));
  for (size_t i = 0; i < data.size() && i < 8; ++i) m.Data[i] = data[i];
  m.Chan = chan;
  return m;
}

TEST(EncodeLine, Cases) {
  const struct {
    T_CANMSG msg;
    bool twoChannels;
    const char* line;
  } cases[] = {
      {Frame(0x123, 0, {0x01, 0xAB}), true, "t123201AB"},
      {Frame(0x123, 0, {0x01, 0xAB}, 1), true, "*t123201AB"},
      {Frame(0x123, 0, {0x01, 0xAB}, 1), false, "t123201AB"},
      {Frame(0x18FF1302, 1, {}), false, "T18FF13020"},
      {Frame(0x18FF1302, 1, {}, 1), true, "*T18FF13020"},
      {Frame(0x1ABC, 0, {0x05}), false, "t1ABC105"},
      {Frame(0x5, 0, {}), false, "t0050"},
      {Frame(0x7fe, 0, {0xde, 0xad}), false, "t7FE2DEAD"},
      // Anything but 0 in Ext goes out as an extended frame.
      {Frame(0x5, ExtNotAFrame, {}), false, "T000000050"},
      // More than 8 bytes announced: sent as 8.
      {Frame(0x123, 0, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 12), false, "t12380102030405060708"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeLine(c.msg, c.twoChannels), c.line);
    char buf[EncodedLineMax];
    EXPECT_EQ(std::string(buf, static_cast<size_t>(EncodeLineTo(c.msg, c.twoChannels, buf))),
              c.line);
  }
}

// A classic data frame of either kind on either channel.
T_CANMSG RandomMsg(std::mt19937& rng) {
  T_CANMSG m;
  m.Ext = static_cast<uint8_t>(rng() % 2);
  m.ID = m.Ext ? rng() & 0x1FFFFFFF : rng() & 0x7FF;
  m.DLC = static_cast<uint8_t>(rng() % 9);
  for (auto& b : m.Data) b = static_cast<uint8_t>(rng());
  m.Chan = static_cast<uint8_t>(rng() % 2);
  return m;
}

TEST(EncodeLine, DecodesBackToTheSameFrame) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const T_CANMSG m = RandomMsg(rng);

    T_CANMSG back;
    back.Chan = 0;  // an unprefixed line keeps CAN1 here
    DecodeLine(EncodeLine(m, true), back, false);
    ASSERT_EQ(back.Ext, m.Ext);
    ASSERT_EQ(back.ID, m.ID);
    ASSERT_EQ(back.DLC, m.DLC);
    ASSERT_EQ(back.Chan, m.Chan);
    for (int k = 0; k < m.DLC; ++k) ASSERT_EQ(back.Data[k], m.Data[k]);
  }
}

// --- DecodeFrameLine / EncodeFrameLine: every frame kind ---

std::string Bytes(int n, int first = 0) {
  std::string out;
  for (int i = 0; i < n; ++i) out += ByteToHex(static_cast<uint8_t>(first + i));
  return out;
}

struct FrameCase {
  std::string line;
  bool frame;
  uint32_t id;
  bool ext, remote, fd, brs;
  int len;
  int chan;   // -1: the line has no prefix (the frame keeps CAN1 here)
  int stamp;  // -1: none read
};

std::vector<FrameCase> FrameCases() {
  std::vector<FrameCase> c = {
      {"t1232AABB", true, 0x123, false, false, false, false, 2, -1, -1},
      {"t1232AABB03E8", true, 0x123, false, false, false, false, 2, -1, 1000},
      {"*2T18FF13020", true, 0x18FF1302, true, false, false, false, 0, 1, -1},
      {"r1233", true, 0x123, false, true, false, false, 3, -1, -1},
      {"r123303E8", true, 0x123, false, true, false, false, 3, -1, 1000},
      {"*2R18FF13028", true, 0x18FF1302, true, true, false, false, 8, 1, -1},
      {"r1239", false, 0, false, false, false, false, 0, -1, -1},  // remote length above 8
      {"r12", false, 0, false, false, false, false, 0, -1, -1},
      {"d1230", true, 0x123, false, false, true, false, 0, -1, -1},
      {"D18FF1302F" + Bytes(64), true, 0x18FF1302, true, false, true, false, 64, -1, -1},
      {"*1b7FF9" + Bytes(12) + "0013", true, 0x7FF, false, false, true, true, 12, 0, 19},
      {"B000000010" + Bytes(0), true, 1, true, false, true, true, 0, -1, -1},
      {"d123F" + Bytes(63), false, 0, false, false, false, false, 0, -1, -1},  // one byte short
      {"d123G00", false, 0, false, false, false, false, 0, -1, -1},            // no length digit
      {"x1230", false, 0, false, false, false, false, 0, -1, -1},
  };
  // Every FD length code, both identifier kinds.
  for (int code = 0; code < 16; ++code) {
    const int n = FdLenOfCode[code];
    c.push_back({std::string("d456") + HexDigitsUpper[code] + Bytes(n, code), true, 0x456, false,
                 false, true, false, n, -1, -1});
    c.push_back({std::string("B1ABCDEF0") + HexDigitsUpper[code] + Bytes(n), true, 0x1ABCDEF0, true,
                 false, true, true, n, -1, -1});
  }
  return c;
}

TEST(DecodeFrameLine, EveryKindOfLine) {
  for (const FrameCase& c : FrameCases()) {
    SCOPED_TRACE(c.line);
    CanFrame f;
    f.timeUs = 77;
    int32_t stamp = -1;
    const bool ok = DecodeFrameLine(c.line, true, f, &stamp);
    ASSERT_EQ(ok, c.frame);
    if (!ok) {
      EXPECT_EQ(stamp, -1);
      continue;
    }
    EXPECT_EQ(f.id, c.id);
    EXPECT_EQ(f.extended, c.ext);
    EXPECT_EQ(f.remote, c.remote);
    EXPECT_EQ(f.fd, c.fd);
    EXPECT_EQ(f.brs, c.brs);
    EXPECT_EQ(f.len, c.len);
    EXPECT_EQ(f.chan, c.chan < 0 ? 0 : c.chan);
    EXPECT_EQ(stamp, c.stamp);
    EXPECT_EQ(f.timeUs, 77);  // the caller's times stay
    // Encoded again (without the stamp), the line comes back.
    std::string line = c.line;
    if (c.stamp >= 0) line.resize(line.size() - TimeStampDigits);
    if (c.chan == 0) line = line.substr(2);        // "*1" is never sent
    if (c.chan == 1) line = "*" + line.substr(2);  // CAN2 is a bare "*"
    EXPECT_EQ(EncodeFrameLine(f, true), line);
  }
}

TEST(EncodeFrameLine, PadsFdToItsLengthCodeAndKeepsClassicBytesUnchanged) {
  CanFrame f;
  f.id = 0x123;
  f.fd = true;
  f.len = 10;  // no code of its own: 12 bytes, the last two zero
  for (int i = 0; i < 10; ++i) f.data[i] = 0x11;
  EXPECT_EQ(EncodeFrameLine(f, false), "d1239" + std::string(20, '1') + "0000");
  // A classic data frame goes out exactly as the transmit table's record.
  std::mt19937 rng(11);
  for (int i = 0; i < 500; ++i) {
    const T_CANMSG m = RandomMsg(rng);
    const bool two = rng() % 2;
    ASSERT_EQ(EncodeFrameLine(FrameFromMsg(m), two), EncodeLine(m, two));
  }
  CanFrame err;
  err.error = true;
  EXPECT_EQ(EncodeFrameLine(err, false), "");
}

}  // namespace
