// Signals out of frames and into them: every bit position against a small
// reference that walks the DBC's own bit numbering, then one named case per
// fault decoders are known for, multiplexing, and encoding round trips.
#include "dbc/dbc_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dbc/dbc_reader.h"

namespace {

TDbcDatabase MustParse(const std::string& text) {
  std::string why;
  auto db = ParseDbc(text, "test.dbc", &why);
  if (!db) {
    ADD_FAILURE() << why;
    return {};
  }
  for (const auto& w : db->warnings) ADD_FAILURE() << "unexpected warning: " << w;
  return std::move(*db);
}

// The reference: one bit at a time, as the DBC numbers them. Intel: bit b
// is bit b%8 of byte b/8, value bits upwards from the start bit. Motorola:
// the start bit is the MSB; the next bit is one lower in the same byte, or
// bit 7 of the next byte after bit 0 (the "sawtooth").
struct RefBits {
  std::vector<int> bits;  // frame bit numbers, value MSB first
};

RefBits RefWalk(int start, int length, bool motorola) {
  RefBits r;
  if (!motorola) {
    for (int i = length - 1; i >= 0; --i) r.bits.push_back(start + i);
  } else {
    int b = start;
    for (int i = 0; i < length; ++i) {
      r.bits.push_back(b);
      b = (b % 8 == 0) ? b + 15 : b - 1;
    }
  }
  return r;
}

bool RefFits(const RefBits& r, int bytes) {
  for (int b : r.bits) {
    if (b < 0 || b >= 8 * bytes) return false;
  }
  return true;
}

uint64_t RefExtract(const RefBits& r, const uint8_t* data) {
  uint64_t v = 0;
  for (int b : r.bits) v = (v << 1) | ((data[b / 8] >> (b % 8)) & 1u);
  return v;
}

std::string Sg(const std::string& name, int start, int length, bool motorola, bool isSigned,
               const std::string& rest = "(1,0) [0|0] \"\" X") {
  return " SG_ " + name + " : " + std::to_string(start) + "|" + std::to_string(length) + "@" +
         (motorola ? "0" : "1") + (isSigned ? "-" : "+") + " " + rest + "\n";
}

const TDecodedSignal* Find(const TDecodedFrame& f, const std::string& name) {
  for (const auto& s : f.signals) {
    if (s.signal->name == name) return &s;
  }
  return nullptr;
}

// Every start bit and every length 1-64 in both byte orders, on random and
// patterned data: the reader must accept exactly the signals that fit an
// 8-byte message, and the decoder must give the reference's bits.
TEST(DbcDecodeBits, EveryPositionAndLengthMatchesTheReferenceWalk) {
  struct Case {
    std::string name;
    RefBits ref;
  };
  std::vector<Case> fitting;
  int notFitting = 0;
  std::string text = "BO_ 256 All: 8 X\n";
  for (int motorola = 0; motorola < 2; ++motorola) {
    for (int start = 0; start < 64; ++start) {
      for (int length = 1; length <= 64; ++length) {
        const std::string name = std::string(motorola ? "M" : "I") + "_" + std::to_string(start) +
                                 "_" + std::to_string(length);
        RefBits ref = RefWalk(start, length, motorola != 0);
        text += Sg(name, start, length, motorola != 0, false);
        if (RefFits(ref, 8))
          fitting.push_back({name, std::move(ref)});
        else
          ++notFitting;
      }
    }
  }
  std::string why;
  const auto db = ParseDbc(text, "all.dbc", &why);
  ASSERT_TRUE(db) << why;
  EXPECT_EQ(static_cast<int>(db->warnings.size()), notFitting);
  const TDbcMessage& msg = db->messages.at(0);
  ASSERT_EQ(msg.signals.size(), fitting.size());

  std::mt19937_64 rng(18);
  std::vector<std::vector<uint8_t>> frames = {std::vector<uint8_t>(8, 0x00),
                                              std::vector<uint8_t>(8, 0xFF),
                                              {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
                                              {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> d(8);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    frames.push_back(d);
  }
  TDecodedFrame out;
  for (const auto& d : frames) {
    DecodeMessage(msg, d, out);
    ASSERT_EQ(out.signals.size(), fitting.size());
    for (size_t i = 0; i < fitting.size(); ++i) {
      const uint64_t want = RefExtract(fitting[i].ref, d.data());
      ASSERT_EQ(static_cast<uint64_t>(out.signals[i].rawInt), want) << fitting[i].name;
      ASSERT_EQ(out.signals[i].value, static_cast<double>(want)) << fitting[i].name;
    }
  }
}

// Bytes beyond the DLC are not there: a signal reaching into them is absent,
// never decoded from stale or zero bytes.
TEST(DbcDecodeBits, ASignalPastAShortDlcIsAbsent) {
  const auto db = MustParse("BO_ 256 M: 8 X\n" + Sg("Low", 0, 8, false, false) +
                            Sg("High", 32, 8, false, false) + Sg("MotoHigh", 39, 16, true, false) +
                            Sg("Across", 28, 8, false, false));
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TDecodedFrame out;
  struct {
    size_t dlc;
    std::vector<std::string> present;
  } const cases[] = {
      {0, {}},
      {3, {"Low"}},
      {4, {"Low"}},  // Across needs byte 4 too
      {5, {"Low", "High", "Across"}},
      {6, {"Low", "High", "MotoHigh", "Across"}},
      {8, {"Low", "High", "MotoHigh", "Across"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dlc);
    ASSERT_TRUE(DecodeFrame(db, 256, false, std::span<const uint8_t>(data, c.dlc), out));
    std::vector<std::string> names;
    for (const auto& s : out.signals) names.push_back(s.signal->name);
    EXPECT_EQ(names, c.present);
  }
}

struct ValueCase {
  const char* fault;  // what a decoder gets wrong here
  std::string sg;     // the SG_ line of signal S in an 8-byte message
  std::string extra;  // further lines (SIG_VALTYPE_, VAL_)
  std::vector<uint8_t> data;
  const char* raw;  // AppendRawText
  double value;
  const char* label = "";
};

std::vector<uint8_t> Bytes(uint64_t littleEndian) {
  std::vector<uint8_t> d(8);
  for (int i = 0; i < 8; ++i)
    d[static_cast<size_t>(i)] = static_cast<uint8_t>(littleEndian >> (8 * i));
  return d;
}
std::vector<uint8_t> FloatBytes(float f, bool bigEndian) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  std::vector<uint8_t> d(8, 0);
  for (int i = 0; i < 4; ++i)
    d[static_cast<size_t>(bigEndian ? 3 - i : i)] = static_cast<uint8_t>(u >> (8 * i));
  return d;
}
std::vector<uint8_t> DoubleBytes(double v, bool bigEndian) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  std::vector<uint8_t> d(8, 0);
  for (int i = 0; i < 8; ++i)
    d[static_cast<size_t>(bigEndian ? 7 - i : i)] = static_cast<uint8_t>(u >> (8 * i));
  return d;
}

TEST(DbcDecodeValues, EachKnownFaultGivesTheRightValue) {
  const ValueCase cases[] = {
      {"Motorola shorter than a byte read bit-mirrored",
       Sg("S", 7, 4, true, false),
       "",
       {0xA0},
       "10",
       10},
      {"Motorola nibble in the low half", Sg("S", 3, 4, true, false), "", {0x0C}, "12", 12},
      {"Motorola crossing a byte boundary",
       Sg("S", 3, 12, true, false),
       "",
       {0x0A, 0xBC},
       "2748",
       0xABC},
      {"Intel crossing a byte boundary",
       Sg("S", 4, 12, false, false),
       "",
       {0xC0, 0xAB},
       "2748",
       0xABC},
      {"signed -1 without sign extension", Sg("S", 0, 8, false, true), "", {0xFF}, "-1", -1},
      {"signed minimum", Sg("S", 4, 12, false, true), "", {0x00, 0x80}, "-2048", -2048},
      {"signed maximum", Sg("S", 4, 12, false, true), "", {0xF0, 0x7F}, "2047", 2047},
      {"signed Motorola minimum across bytes",
       Sg("S", 3, 12, true, true),
       "",
       {0x08, 0x00},
       "-2048",
       -2048},
      {"signed 64-bit minimum", Sg("S", 0, 64, false, true), "", Bytes(uint64_t{1} << 63),
       "-9223372036854775808", -9223372036854775808.0},
      {"unsigned 64-bit maximum", Sg("S", 0, 64, false, false), "", Bytes(~uint64_t{0}),
       "18446744073709551615", 18446744073709551615.0},
      {"float read as an integer", Sg("S", 0, 32, false, false), "SIG_VALTYPE_ 256 S : 1;\n",
       FloatBytes(1.5f, false), "1.5", 1.5},
      {"Motorola float", Sg("S", 7, 32, true, false), "SIG_VALTYPE_ 256 S : 1;\n",
       FloatBytes(-0.1f, true), "-0.1", static_cast<double>(-0.1f)},
      {"double read as an integer", Sg("S", 0, 64, false, true), "SIG_VALTYPE_ 256 S : 2;\n",
       DoubleBytes(-2.25, false), "-2.25", -2.25},
      {"Motorola double", Sg("S", 7, 64, true, false), "SIG_VALTYPE_ 256 S : 2;\n",
       DoubleBytes(6.02e23, true), "6.02e+23", 6.02e23},
      {"scaled float", Sg("S", 0, 32, false, false, "(2,-1) [0|0] \"\" X"),
       "SIG_VALTYPE_ 256 S : 1;\n", FloatBytes(0.25f, false), "0.25", -0.5},
      {"negative fractional factor and offset",
       Sg("S", 0, 8, false, false, "(-0.5,-40) [0|0] \"\" X"),
       "",
       {10},
       "10",
       -45},
      {"fractional factor on a signed value",
       Sg("S", 0, 16, false, true, "(0.1,0) [0|0] \"\" X"),
       "",
       {0x9C, 0xFF},
       "-100",
       -100 * 0.1},
      {"exponent factor",
       Sg("S", 0, 8, false, false, "(1E-003,0.5) [0|0] \"\" X"),
       "",
       {200},
       "200",
       200 * 1e-3 + 0.5},
      {"negative value-table key",
       Sg("S", 0, 8, false, true),
       "VAL_ 256 S -1 \"Error\" 0 \"Off\" 1 \"On\";\n",
       {0xFF},
       "-1",
       -1,
       "Error"},
      {"label by raw value, not by physical",
       Sg("S", 0, 8, false, false, "(10,0) [0|0] \"\" X"),
       "VAL_ 256 S 3 \"Three\" 30 \"Thirty\";\n",
       {3},
       "3",
       30,
       "Three"},
      {"value without a label",
       Sg("S", 0, 8, false, false),
       "VAL_ 256 S 1 \"One\";\n",
       {2},
       "2",
       2,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const auto db = MustParse("BO_ 256 M: 8 X\n" + c.sg + c.extra);
    std::vector<uint8_t> data = c.data;
    data.resize(8, 0);
    TDecodedFrame out;
    ASSERT_TRUE(DecodeFrame(db, 256, false, data, out));
    ASSERT_EQ(out.signals.size(), 1u);
    std::string raw;
    AppendRawText(out.signals[0], raw);
    EXPECT_EQ(raw, c.raw);
    EXPECT_DOUBLE_EQ(out.signals[0].value, c.value);
    EXPECT_EQ(out.signals[0].label, c.label);
  }
}

// Bit 31 of a DBC identifier marks an extended frame and is no part of it.
TEST(DbcDecodeIds, ExtendedFlagIsNotPartOfTheIdentifier) {
  const auto db = MustParse(
      "BO_ 2364540158 Eec1: 8 X\n" + Sg("A", 0, 8, false, false) +    // 0x80000000 | 0x0CF004FE
      "BO_ 291 Std: 8 X\n" + Sg("B", 0, 8, false, false) +            // standard 0x123
      "BO_ 2147483939 Ext123: 8 X\n" + Sg("C", 0, 8, false, false));  // extended 0x123
  ASSERT_EQ(db.messages.size(), 3u);
  EXPECT_TRUE(db.messages[0].extended);
  EXPECT_EQ(db.messages[0].id, 0x0CF004FEu);
  const uint8_t data[8] = {7};
  TDecodedFrame out;
  ASSERT_TRUE(DecodeFrame(db, 0x0CF004FE, true, data, out));
  EXPECT_EQ(out.message->name, "Eec1");
  EXPECT_FALSE(DecodeFrame(db, 0x0CF004FE, false, data, out));
  EXPECT_FALSE(DecodeFrame(db, 0x8CF004FE, true, data, out));
  EXPECT_EQ(out.message, nullptr);
  ASSERT_TRUE(DecodeFrame(db, 0x123, false, data, out));
  EXPECT_EQ(out.message->name, "Std");
  ASSERT_TRUE(DecodeFrame(db, 0x123, true, data, out));
  EXPECT_EQ(out.message->name, "Ext123");
}

TEST(DbcDecodeNames, NamesMayStartWithAnyLetter) {
  const auto db = MustParse("BO_ 1 lower_msg: 8 X\n" + Sg("x", 0, 1, false, false) +
                            Sg("Zeta", 1, 1, false, false) + Sg("_hidden", 2, 1, false, false) +
                            Sg("m1", 3, 1, false, false) + Sg("M", 4, 1, false, false) +
                            Sg("VAL_x9", 5, 1, false, false));
  const uint8_t data[1] = {0x3F};
  TDecodedFrame out;
  ASSERT_TRUE(DecodeFrame(db, 1, false, data, out));
  std::vector<std::string> names;
  for (const auto& s : out.signals) names.push_back(s.signal->name);
  EXPECT_EQ(names, (std::vector<std::string>{"x", "Zeta", "_hidden", "m1", "M", "VAL_x9"}));
  EXPECT_EQ(db.messages[0].name, "lower_msg");
}

std::vector<std::string> PresentNames(const TDbcDatabase& db, uint32_t id,
                                      std::vector<uint8_t> data) {
  TDecodedFrame out;
  EXPECT_TRUE(DecodeFrame(db, id, false, data, out));
  std::vector<std::string> names;
  for (const auto& s : out.signals) names.push_back(s.signal->name);
  return names;
}

// A multiplexed signal shares its bits with others: decoded when its switch
// does not select it, it shows another signal's bits as its value.
TEST(DbcMultiplexing, PresentOnlyWhenTheSwitchMatches) {
  const auto db = MustParse(
      "BO_ 512 Mux: 8 X\n"
      " SG_ Sel M : 0|8@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Always : 8|8@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Temp m1 : 16|16@1- (0.1,0) [0|0] \"C\" X\n"
      " SG_ Press m2 : 16|16@1+ (1,0) [0|0] \"kPa\" X\n");
  using V = std::vector<std::string>;
  EXPECT_EQ(PresentNames(db, 512, {0, 5, 1, 0, 0, 0, 0, 0}), (V{"Sel", "Always"}));
  EXPECT_EQ(PresentNames(db, 512, {1, 5, 1, 0, 0, 0, 0, 0}), (V{"Sel", "Always", "Temp"}));
  EXPECT_EQ(PresentNames(db, 512, {2, 5, 1, 0, 0, 0, 0, 0}), (V{"Sel", "Always", "Press"}));
  // The switch itself beyond the DLC: nothing that depends on it.
  TDecodedFrame out;
  ASSERT_TRUE(DecodeFrame(db, 512, false, std::vector<uint8_t>{}, out));
  EXPECT_TRUE(out.signals.empty());
}

// Extended multiplexing: a switch that is itself multiplexed, and value
// ranges. Sub is there for Top 1 or 3; Deep for Sub 2-3 or 7, under Top 1/3.
TEST(DbcMultiplexing, ExtendedChainsFollowEveryLink) {
  const auto db = MustParse(
      "BO_ 513 Ext: 8 X\n"
      " SG_ Deep m2 : 16|8@1+ (1,0) [0|0] \"\" X\n"  // listed before its switch
      " SG_ Top M : 0|4@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Sub m1M : 8|4@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Other m0 : 8|8@1+ (1,0) [0|0] \"\" X\n"
      "SG_MUL_VAL_ 513 Sub Top 1-1, 3-3;\n"
      "SG_MUL_VAL_ 513 Deep Sub 2-3, 7-7;\n"
      "SG_MUL_VAL_ 513 Other Top 0-0;\n");
  using V = std::vector<std::string>;
  struct {
    uint8_t top, sub;
    V present;
  } const cases[] = {
      {0, 2, {"Top", "Other"}},
      {1, 0, {"Top", "Sub"}},
      {1, 2, {"Deep", "Top", "Sub"}},
      {1, 3, {"Deep", "Top", "Sub"}},
      {1, 4, {"Top", "Sub"}},
      {1, 7, {"Deep", "Top", "Sub"}},
      {2, 2, {"Top"}},  // Sub not selected: Deep's chain is broken above it
      {3, 7, {"Deep", "Top", "Sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.top) + "/" + std::to_string(c.sub));
    EXPECT_EQ(PresentNames(db, 513, {c.top, c.sub, 9, 0, 0, 0, 0, 0}), c.present);
  }
}

// One signal alone (the expression filter's way) agrees with the whole
// message's decoding: present in the same frames, with the same value, for
// multiplexer chains, signed and scaled signals and every length.
TEST(DbcDecodeOne, AgreesWithTheWholeMessage) {
  const auto db = MustParse(
      "BO_ 513 Ext: 8 X\n"
      " SG_ Deep m2 : 16|8@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Top M : 0|4@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Sub m1M : 8|4@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Other m0 : 8|8@1+ (1,0) [0|0] \"\" X\n"
      "SG_MUL_VAL_ 513 Sub Top 1-1, 3-3;\n"
      "SG_MUL_VAL_ 513 Deep Sub 2-3, 7-7;\n"
      "SG_MUL_VAL_ 513 Other Top 0-0;\n"
      "BO_ 768 Mixed: 8 X\n"
      " SG_ Speed : 0|16@1+ (0.01,0) [0|655.35] \"km/h\" X\n"
      " SG_ Temp : 23|10@0- (0.5,-40) [-296|215.5] \"degC\" X\n"
      " SG_ Torque : 33|12@1- (-0.25,10) [0|0] \"Nm\" X\n"
      " SG_ Ratio : 63|8@0- (1,0) [0|0] \"\" X\n");
  std::mt19937 rng(7);
  TDecodedFrame whole;
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> d(static_cast<size_t>(rng() % 9));
    for (auto& b : d) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 4 : rng());
    for (const auto& msg : db.messages) {
      DecodeMessage(msg, d, whole);
      for (const auto& sig : msg.signals) {
        double one = 0;
        const bool present = DecodeSignalValue(msg, sig, d, &one);
        const TDecodedSignal* want = nullptr;
        for (const auto& w : whole.signals)
          if (w.signal == &sig) want = &w;
        ASSERT_EQ(present, want != nullptr) << msg.name << "." << sig.name;
        if (want) {
          ASSERT_EQ(one, want->value) << msg.name << "." << sig.name;
        }
      }
    }
  }
}

// ----------------------------------------------------------- encoding ---

const char kMixed[] =
    "BO_ 768 Mixed: 8 X\n"
    " SG_ Speed : 0|16@1+ (0.01,0) [0|655.35] \"km/h\" X\n"
    " SG_ Temp : 23|10@0- (0.5,-40) [-296|215.5] \"degC\" X\n"
    " SG_ Flag : 29|1@1+ (1,0) [0|1] \"\" X\n"
    " SG_ Gear : 26|3@1+ (1,0) [0|7] \"\" X\n"
    " SG_ Torque : 33|12@1- (-0.25,10) [0|0] \"Nm\" X\n"
    " SG_ Level : 55|7@0+ (3,1) [0|0] \"\" X\n"
    " SG_ Ratio : 63|8@0- (1,0) [0|0] \"\" X\n"
    "VAL_ 768 Gear 0 \"Neutral\" 1 \"First\" 7 \"Reverse\";\n";

TEST(DbcEncode, RoundTripsWithinOneStepAndLeavesOtherBits) {
  const auto db = MustParse(kMixed);
  const TDbcMessage& msg = db.messages.at(0);
  std::mt19937_64 rng(7);
  TDecodedFrame out;
  for (int round = 0; round < 500; ++round) {
    for (const auto& s : msg.signals) {
      SCOPED_TRACE(s.name);
      std::vector<uint8_t> data(8);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      const std::vector<uint8_t> before = data;
      // A raw value drawn over the whole range, as a physical value with a
      // fraction of a step added.
      const double lo = s.kind == TValueKind::Signed ? -std::ldexp(1.0, s.length - 1) : 0;
      const double span = std::ldexp(1.0, s.length);
      const double raw = lo + std::floor(std::uniform_real_distribution<double>(0, span)(rng));
      const double phys =
          (raw + std::uniform_real_distribution<double>(-0.49, 0.49)(rng)) * s.factor + s.offset;
      std::string why;
      const TSignalSetting set[] = {{s.name, phys, ""}};
      ASSERT_TRUE(EncodeSignals(msg, set, data, &why)) << why;
      DecodeMessage(msg, data, out);
      const TDecodedSignal* d = Find(out, s.name);
      ASSERT_NE(d, nullptr);
      EXPECT_LE(std::fabs(d->value - phys), std::fabs(s.factor) / 2 * (1 + 1e-9));
      EXPECT_EQ(static_cast<double>(d->rawInt), raw);
      // Exactly the signal's own bits changed, as the reference walks them.
      const RefBits ref = RefWalk(s.startBit, s.length, s.order == TByteOrder::Motorola);
      std::vector<uint8_t> expect = before;
      for (size_t i = 0; i < ref.bits.size(); ++i) {
        const int bit = ref.bits[i];
        const int valueBit = s.length - 1 - static_cast<int>(i);
        const bool on = (static_cast<uint64_t>(d->rawInt) >> valueBit) & 1u;
        auto& byte = expect[static_cast<size_t>(bit / 8)];
        byte = on ? static_cast<uint8_t>(byte | (1u << (bit % 8)))
                  : static_cast<uint8_t>(byte & ~(1u << (bit % 8)));
      }
      EXPECT_EQ(data, expect);
    }
  }
}

TEST(DbcEncode, FloatsLabelsAndSeveralSignalsAtOnce) {
  const auto db = MustParse(std::string(kMixed) +
                            "BO_ 769 F: 8 X\n"
                            " SG_ F32 : 0|32@1+ (1,0) [0|0] \"\" X\n"
                            " SG_ F64 : 7|64@0+ (1,0) [0|0] \"\" X\n"
                            "SIG_VALTYPE_ 769 F32 : 1;\n"
                            "SIG_VALTYPE_ 769 F64 : 2;\n");
  std::string why;
  std::vector<uint8_t> data(8, 0);
  const TDbcMessage& mixed = db.messages.at(0);
  const TSignalSetting sets[] = {{"Gear", 0, "Reverse"}, {"Speed", 123.45, ""}, {"Flag", 1, ""}};
  ASSERT_TRUE(EncodeSignals(mixed, sets, data, &why)) << why;
  TDecodedFrame out;
  DecodeMessage(mixed, data, out);
  EXPECT_EQ(Find(out, "Gear")->label, "Reverse");
  EXPECT_EQ(Find(out, "Speed")->rawInt, 12345);
  EXPECT_EQ(Find(out, "Flag")->rawInt, 1);

  const TDbcMessage& f = db.messages.at(1);
  const TSignalSetting f32[] = {{"F32", 3.14159, ""}};
  ASSERT_TRUE(EncodeSignals(f, f32, data, &why)) << why;
  DecodeMessage(f, std::span<const uint8_t>(data.data(), 4), out);
  EXPECT_EQ(Find(out, "F32")->rawFloat, static_cast<double>(3.14159f));
  const TSignalSetting f64[] = {{"F64", -1e300, ""}};
  ASSERT_TRUE(EncodeSignals(f, f64, data, &why)) << why;
  DecodeMessage(f, data, out);
  EXPECT_EQ(Find(out, "F64")->value, -1e300);
}

TEST(DbcEncode, RefusesNamingTheSignalAndWritesNothing) {
  const auto db = MustParse(kMixed);
  const TDbcMessage& msg = db.messages.at(0);
  struct {
    TSignalSetting set;
    const char* says;
  } const cases[] = {
      {{"Speed", 655.36, ""}, "signal Speed: 655.36 is outside its range 0 to 655.35"},
      {{"Speed", -0.01, ""}, "signal Speed: -0.01 is outside its range 0 to 655.35"},
      {{"Temp", 216, ""}, "signal Temp: 216 is outside its range -296 to 215.5"},
      {{"Torque", 522.25, ""}, "signal Torque"},
      {{"Gear", 8, ""}, "signal Gear"},
      {{"Gear", 0, "Fifth"}, "signal Gear has no label \"Fifth\""},
      {{"Nope", 1, ""}, "message Mixed has no signal Nope"},
      {{"Speed", std::numeric_limits<double>::quiet_NaN(), ""}, "signal Speed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<uint8_t> data(8, 0x5A);
    // A valid setting first: a refusal must not leave it half-written.
    const TSignalSetting sets[] = {{"Flag", 0, ""}, c.set};
    std::string why;
    EXPECT_FALSE(EncodeSignals(msg, sets, data, &why));
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_EQ(data, std::vector<uint8_t>(8, 0x5A));
  }
  std::vector<uint8_t> shortData(2, 0);
  const TSignalSetting level[] = {{"Level", 4, ""}};
  std::string why;
  EXPECT_FALSE(EncodeSignals(msg, level, shortData, &why));
  EXPECT_NE(why.find("signal Level needs 7 data bytes"), std::string::npos) << why;
}

TEST(DbcText, NumbersInTheirShortestRoundTripForm) {
  const double values[] = {0.1, -45, 1e-7, 123456789.125, 0.30000000000000004, 6.02e23};
  for (double v : values) {
    std::string s;
    AppendDoubleText(v, s);
    EXPECT_EQ(std::stod(s), v) << s;
  }
  std::string s;
  AppendDoubleText(0.1, s);
  EXPECT_EQ(s, "0.1");
}

// Whole numbers and numbers of a few decimals take faster printers; their
// text must be the very one of the general shortest form: where fixed and
// scientific meet (10000 vs 100000 = "1e+05", 0.005 vs 0.0005 = "5e-04"),
// for -0, at 2^53, and for the values scaled signals give (raw * 0.1 - 40).
TEST(DbcText, FastPrintersWriteTheShortestFormsText) {
  const auto shortest = [](double v) {
    char buf[NumberTextMax];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  };
  const auto put = [](double v) {
    char buf[NumberTextMax];
    return std::string(buf, PutDoubleText(v, buf));
  };
  std::vector<double> values = {0.0,
                                -0.0,
                                1,
                                -1,
                                9999,
                                10000,
                                100000,
                                -100000,
                                123000000,
                                1234567,
                                1e15,
                                9007199254740991.0,
                                9007199254740992.0,
                                -9007199254740992.0,
                                9007199254740994.0,
                                1e20,
                                0.5,
                                -2.5};
  for (double p = 1; p < 1e17; p *= 10) {
    for (const double m : {1.0, 2.0, 12.0, 120.0, 123.0, 1001.0, 99999.0}) {
      values.push_back(m * p);
      values.push_back(-m * p);
      values.push_back(m * p + 1);
    }
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    const auto bits = static_cast<int>(rng() % 54);
    const auto n = static_cast<int64_t>(rng() >> (64 - std::max(bits, 1)));
    values.push_back(static_cast<double>(i % 2 ? -n : n));
  }
  const double factors[] = {0.1,  0.05,   0.01,      0.001, 0.25,     0.125, 0.0625, 1.0 / 3,
                            0.03, 0.0001, 0.0078125, 2.5,   0.000001, 1e-7,  0.2,    0.5};
  const double offsets[] = {0, -40, 100, -0.75, 0.5, 1e6, -273.15, 1e9};
  for (const double f : factors) {
    for (const double o : offsets) {
      for (int raw = -3000; raw <= 3000; ++raw) values.push_back(raw * f + o);
      for (int i = 0; i < 2000; ++i)
        values.push_back(static_cast<double>(rng() >> 32) * f + o);  // 32-bit raws
    }
  }
  for (int i = 0; i < 100000; ++i) {
    // Any double near the edges of the short-decimal printer's reach.
    const double mag = std::ldexp(1.0, static_cast<int>(rng() % 80) - 20);
    values.push_back(mag * (static_cast<double>(rng() >> 11) / 9007199254740992.0));
    values.push_back(std::round(values.back() * 1e3) / 1e3);
  }
  for (const double v : values) ASSERT_EQ(put(v), shortest(v)) << std::to_string(v);
}

// What people read in the Signals tab and below `zorvan monitor --dbc`'s
// frames: no scaling noise, no "-0", the unit and label only when given.
TEST(DbcText, ValuesAndMonitorLinesForPeople) {
  const struct {
    double v;
    const char* text;
  } values[] = {{0.1 * 3, "0.3"},
                {1500, "1500"},
                {-12.5, "-12.5"},
                {-0.0, "0"},
                {1e20, "1e+20"},
                {0.0001, "0.0001"},
                {4294967295.0, "4294967295"}};
  for (const auto& c : values) {
    std::string s;
    AppendDisplayValue(c.v, s);
    EXPECT_EQ(s, c.text);
  }

  const auto db = MustParse(
      "BO_ 192 Engine: 8 X\n"
      " SG_ Speed : 0|16@1+ (0.25,0) [0|0] \"rpm\" X\n"
      " SG_ Mode : 16|4@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Count : 20|4@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Temp : 31|8@0- (1,0) [0|0] \"\xC2\xB0"
      "C\" X\n"
      "VAL_ 192 Mode 2 \"Run\";\n"
      "VAL_ 192 Temp -1 \"Sensor fault\";\n");
  const uint8_t data[] = {0x70, 0x17, 0x72, 0xFF, 0, 0, 0, 0};
  TDecodedFrame f;
  ASSERT_TRUE(DecodeFrame(db, 192, false, data, f));
  std::vector<std::string> lines;
  for (const auto& d : f.signals) {
    std::string line;
    AppendSignalLine(*f.message, d, line);
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"  Engine.Speed = 1500 rpm", "  Engine.Mode = 2 (Run)",
                                             "  Engine.Count = 7",
                                             "  Engine.Temp = -1 \xC2\xB0"
                                             "C (Sensor fault)"}));
  EXPECT_EQ(RawBitsOf(f.signals[3]), 0xFFu);  // the frame's bits, not the sign-extended value
}

}  // namespace
