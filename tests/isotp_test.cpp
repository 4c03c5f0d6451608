// The transport against frames worked by hand: segmentation in both
// directions, flow control with block size and STmin, wait frames, overflow,
// the two time-outs, padding, the 29-bit and FD forms.
#include "diag/isotp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string HexOf(const CanFrame& f) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < f.len; ++i) {
    if (i) s += ' ';
    s += digits[f.data[i] >> 4];
    s += digits[f.data[i] & 15];
  }
  return s;
}

CanFrame Frame(uint32_t id, const std::string& hex, bool ext = false) {
  CanFrame f;
  f.id = id;
  f.extended = ext;
  const Bytes b = Hex(hex);
  f.len = static_cast<uint8_t>(b.size());
  std::copy(b.begin(), b.end(), f.data);
  if (f.len > 8) f.fd = true;
  return f;
}

std::vector<std::string> Sent(TIsoTp& tp) {
  std::vector<std::string> out;
  CanFrame f;
  while (tp.TakeFrame(f)) out.push_back(HexOf(f));
  return out;
}

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST(IsoTpSend, FramesOfEachLengthWorkedByHand) {
  struct Case {
    const char* name;
    size_t len;
    std::optional<uint8_t> padding;
    std::vector<std::string> frames;  // before any flow control
  };
  const Case cases[] = {
      {"one byte, padded", 1, 0xCC, {"01 00 CC CC CC CC CC CC"}},
      {"one byte, no padding", 1, std::nullopt, {"01 00"}},
      {"seven bytes fill a single frame", 7, 0x55, {"07 00 01 02 03 04 05 06"}},
      {"eight bytes need a first frame", 8, 0xCC, {"10 08 00 01 02 03 04 05"}},
      {"4095 bytes: the longest short first frame", 4095, 0xCC, {"1F FF 00 01 02 03 04 05"}},
      {"4096 bytes take the 32-bit escape", 4096, 0xCC, {"10 00 00 00 10 00 00 01"}},
  };
  for (const Case& c : cases) {
    IsoTpParams p;
    p.padding = c.padding;
    TIsoTp tp(IsoTpAddress{}, p);
    ASSERT_TRUE(tp.Send(Counting(c.len), 0)) << c.name;
    EXPECT_EQ(Sent(tp), c.frames) << c.name;
    EXPECT_EQ(tp.Sending(), c.len > 7) << c.name;
  }
}

TEST(IsoTpSend, BlockSizeAndWrappingSequence) {
  TIsoTp tp(IsoTpAddress{}, IsoTpParams{});
  // 6 + 7 * 17 = 125 bytes: 17 consecutive frames, sequence 1..F then 0, 1.
  ASSERT_TRUE(tp.Send(Counting(125), 0));
  EXPECT_EQ(Sent(tp), std::vector<std::string>{"10 7D 00 01 02 03 04 05"});
  // Nothing before the flow control.
  tp.Advance(500000);
  EXPECT_TRUE(Sent(tp).empty());
  tp.OnFrame(Frame(0x7E8, "30 02 00 00 00 00 00 00"), 500000);
  EXPECT_EQ(Sent(tp),
            (std::vector<std::string>{"21 06 07 08 09 0A 0B 0C", "22 0D 0E 0F 10 11 12 13"}));
  // The block is done: the next one waits for its flow control.
  tp.Advance(900000);
  EXPECT_TRUE(Sent(tp).empty());
  tp.OnFrame(Frame(0x7E8, "30 00 00"), 900000);
  const std::vector<std::string> rest = Sent(tp);
  ASSERT_EQ(rest.size(), 15u);
  EXPECT_EQ(rest[12], "2F 68 69 6A 6B 6C 6D 6E");
  EXPECT_EQ(rest[13], "20 6F 70 71 72 73 74 75");
  EXPECT_EQ(rest[14], "21 76 77 78 79 7A 7B 7C");
  EXPECT_FALSE(tp.Sending());
  EXPECT_EQ(tp.TakeError(), IsoTpError::None);
}

TEST(IsoTpSend, StMinSpacesTheConsecutiveFrames) {
  struct Case {
    uint8_t stMin;
    int64_t gapUs;
  };
  const Case cases[] = {{0x00, 0},   {0x01, 1000},   {0x14, 20000},  {0x7F, 127000}, {0xF1, 100},
                        {0xF9, 900}, {0x80, 127000}, {0xF0, 127000}, {0xFA, 127000}};
  for (const Case& c : cases) {
    EXPECT_EQ(StMinUs(c.stMin), c.gapUs) << int{c.stMin};
    if (c.gapUs == 0) continue;
    TIsoTp tp(IsoTpAddress{}, IsoTpParams{});
    ASSERT_TRUE(tp.Send(Counting(20), 0));  // first frame and two consecutive ones
    Sent(tp);
    CanFrame f = Frame(0x7E8, "30 00 00");
    f.data[2] = c.stMin;
    tp.OnFrame(f, 1000);
    EXPECT_EQ(Sent(tp).size(), 1u) << int{c.stMin};
    EXPECT_EQ(tp.NextDueUs(), 1000 + c.gapUs);
    tp.Advance(1000 + c.gapUs - 1);
    EXPECT_TRUE(Sent(tp).empty()) << int{c.stMin};
    tp.Advance(1000 + c.gapUs);
    EXPECT_EQ(Sent(tp), std::vector<std::string>{"22 0D 0E 0F 10 11 12 13"});
    EXPECT_FALSE(tp.Sending());
  }
}

TEST(IsoTpSend, FlowControlAnswersOtherThanGoOn) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // flow control frames, 100 ms apart
    int maxWaits;
    IsoTpError error;
    bool stillSending;
  };
  const Case cases[] = {
      {"overflow ends it", {"32 00 00"}, 10, IsoTpError::Overflow, false},
      {"unknown status ends it", {"33 00 00"}, 10, IsoTpError::BadFlowStatus, false},
      {"waits within the limit", {"31 00 00", "31 00 00"}, 2, IsoTpError::None, true},
      {"one wait too many",
       {"31", "31 00 00", "31 00 00", "31 00 00"},
       2,
       IsoTpError::TooManyWaits,
       false},
      {"waits then go on", {"31 00 00", "31 00 00", "30 00 00"}, 2, IsoTpError::None, false},
  };
  for (const Case& c : cases) {
    IsoTpParams p;
    p.maxWaits = c.maxWaits;
    TIsoTp tp(IsoTpAddress{}, p);
    ASSERT_TRUE(tp.Send(Counting(20), 0));
    int64_t t = 0;
    for (const std::string& a : c.answers) {
      t += 100000;
      tp.Advance(t);
      tp.OnFrame(Frame(0x7E8, a), t);
    }
    EXPECT_EQ(tp.TakeError(), c.error) << c.name;
    EXPECT_EQ(tp.Sending(), c.stillSending) << c.name;
  }
}

TEST(IsoTpSend, WaitFramesRestartTheFlowControlTimeout) {
  TIsoTp tp(IsoTpAddress{}, IsoTpParams{});
  ASSERT_TRUE(tp.Send(Counting(20), 0));
  tp.OnFrame(Frame(0x7E8, "31 00 00"), 900000);
  tp.Advance(1500000);  // 1.5 s after the first frame, 0.6 s after the wait
  EXPECT_EQ(tp.TakeError(), IsoTpError::None);
  tp.Advance(1900000);
  EXPECT_EQ(tp.TakeError(), IsoTpError::TimeoutBs);
  EXPECT_FALSE(tp.Sending());
}

TEST(IsoTpSend, NoFlowControlIsTheBsTimeoutNamedInItsText) {
  IsoTpParams p;
  TIsoTp tp(IsoTpAddress{}, p);
  ASSERT_TRUE(tp.Send(Counting(20), 0));
  EXPECT_EQ(tp.NextDueUs(), 1000000);
  tp.Advance(999999);
  EXPECT_EQ(tp.TakeError(), IsoTpError::None);
  tp.Advance(1000000);
  EXPECT_EQ(tp.TakeError(), IsoTpError::TimeoutBs);
  EXPECT_EQ(IsoTpErrorText(IsoTpError::TimeoutBs, p),
            "N_Bs time-out: no flow control within 1000 ms");
  EXPECT_EQ(IsoTpErrorText(IsoTpError::TimeoutCr, p),
            "N_Cr time-out: no consecutive frame within 1000 ms");
  // The sender is free again.
  EXPECT_TRUE(tp.Send(Counting(3), 1000000));
}

TEST(IsoTpReceive, ReassemblesAndOffersItsFlowControl) {
  IsoTpParams p;
  p.blockSize = 2;
  p.stMin = 0xF3;
  TIsoTp tp(IsoTpAddress{}, p);
  tp.OnFrame(Frame(0x7E8, "10 1B 62 F1 90 57 30 4C"), 0);
  EXPECT_EQ(Sent(tp), std::vector<std::string>{"30 02 F3 CC CC CC CC CC"});
  EXPECT_TRUE(tp.Receiving());
  tp.OnFrame(Frame(0x7E8, "21 30 30 30 30 34 35 36"), 1000);
  EXPECT_TRUE(Sent(tp).empty());
  tp.OnFrame(Frame(0x7E8, "22 37 38 39 41 42 43 44"), 2000);
  // The block of two is in: the next flow control.
  EXPECT_EQ(Sent(tp), std::vector<std::string>{"30 02 F3 CC CC CC CC CC"});
  Bytes m;
  EXPECT_FALSE(tp.TakeMessage(m));
  // The last frame's padding is not part of the message.
  tp.OnFrame(Frame(0x7E8, "23 45 46 47 48 49 4A 4B"), 3000);
  ASSERT_TRUE(tp.TakeMessage(m));
  EXPECT_EQ(m, Hex("62 F1 90 57 30 4C 30 30 30 30 34 35 36 37 38 39 41 42 43 44 45 46 47 48 49 4A"
                   " 4B"));
  EXPECT_FALSE(tp.Receiving());
  EXPECT_EQ(tp.TakeError(), IsoTpError::None);
}

TEST(IsoTpReceive, FramesThatAreNotTaken) {
  struct Case {
    const char* name;
    CanFrame frame;
  };
  const Case cases[] = {
      {"another identifier", Frame(0x7E9, "03 62 F1 90")},
      {"extended with the same number", Frame(0x7E8, "03 62 F1 90", true)},
      {"length 0", Frame(0x7E8, "00 62 F1 90")},
      {"length beyond the frame", Frame(0x7E8, "05 62 F1 90")},
      {"first frame not filling its frame", Frame(0x7E8, "10 14 62 F1")},
      {"first frame that would fit a single frame", Frame(0x7E8, "10 05 62 F1 90 57 30 4C")},
      {"consecutive frame with nothing in reception", Frame(0x7E8, "21 00 00 00 00 00 00 00")},
      {"escape on a classic frame", Frame(0x7E8, "00 03 62 F1 90 00 00 00")},
  };
  for (const Case& c : cases) {
    TIsoTp tp(IsoTpAddress{}, IsoTpParams{});
    tp.OnFrame(c.frame, 0);
    Bytes m;
    EXPECT_FALSE(tp.TakeMessage(m)) << c.name;
    EXPECT_TRUE(Sent(tp).empty()) << c.name;
    EXPECT_FALSE(tp.Receiving()) << c.name;
  }
}

TEST(IsoTpReceive, OutOfSequenceTooLongAndTooLate) {
  {
    TIsoTp tp(IsoTpAddress{}, IsoTpParams{});
    tp.OnFrame(Frame(0x7E8, "10 14 62 F1 90 57 30 4C"), 0);
    Sent(tp);
    tp.OnFrame(Frame(0x7E8, "22 30 30 30 30 34 35 36"), 1000);
    EXPECT_EQ(tp.TakeError(), IsoTpError::WrongSequence);
    EXPECT_FALSE(tp.Receiving());
  }
  {
    IsoTpParams p;
    p.maxReceive = 100;
    TIsoTp tp(IsoTpAddress{}, p);
    tp.OnFrame(Frame(0x7E8, "10 65 62 F1 90 57 30 4C"), 0);
    EXPECT_EQ(Sent(tp), std::vector<std::string>{"32 00 00 CC CC CC CC CC"});
    EXPECT_EQ(tp.TakeError(), IsoTpError::TooLongToTake);
    EXPECT_FALSE(tp.Receiving());
  }
  {
    TIsoTp tp(IsoTpAddress{}, IsoTpParams{});
    tp.OnFrame(Frame(0x7E8, "10 14 62 F1 90 57 30 4C"), 0);
    tp.OnFrame(Frame(0x7E8, "21 30 30 30 30 34 35 36"), 600000);
    tp.Advance(1599999);
    EXPECT_EQ(tp.TakeError(), IsoTpError::None);
    tp.Advance(1600000);
    EXPECT_EQ(tp.TakeError(), IsoTpError::TimeoutCr);
    EXPECT_FALSE(tp.Receiving());
  }
}

TEST(IsoTpAddressing, NormalFixedAndFunctional) {
  const IsoTpAddress a = NormalFixedAddress(0x10, 0xF1);
  EXPECT_EQ(a.txId, 0x18DA10F1u);
  EXPECT_EQ(a.rxId, 0x18DAF110u);
  EXPECT_EQ(a.functionalId, 0x18DB33F1u);
  TIsoTp tp(a, IsoTpParams{});
  ASSERT_TRUE(tp.Send(Hex("3E 00"), 0, true));
  CanFrame f;
  ASSERT_TRUE(tp.TakeFrame(f));
  EXPECT_EQ(f.id, 0x18DB33F1u);
  EXPECT_TRUE(f.extended);
  // A functional request is one frame.
  EXPECT_FALSE(tp.Send(Counting(8), 0, true));
  tp.OnFrame(Frame(0x18DAF110, "02 7E 00", true), 0);
  Bytes m;
  ASSERT_TRUE(tp.TakeMessage(m));
  EXPECT_EQ(m, Hex("7E 00"));

  TIsoTp classic(IsoTpAddress{}, IsoTpParams{});
  ASSERT_TRUE(classic.Send(Hex("22 F1 90"), 0, true));
  ASSERT_TRUE(classic.TakeFrame(f));
  EXPECT_EQ(f.id, 0x7DFu);
  EXPECT_FALSE(f.extended);
}

TEST(IsoTpFd, LengthEscapesAndFrameLengths) {
  IsoTpParams p;
  p.frameLen = 64;
  p.padding = std::nullopt;
  struct Case {
    size_t len;
    int frameLen;
    const char* head;  // the frame's first bytes
  };
  const Case cases[] = {
      {7, 8, "07 00 01"},       // the classic form while it fits
      {8, 12, "00 08 00 01"},   // escape: 10 bytes, sent as 12
      {62, 64, "00 3E 00 01"},  // the longest single frame
      {63, 64, "10 3F 00 01"},  // first frame: 62 bytes in it
      {5000, 64, "10 00 00 00 13 88 00 01"},
  };
  for (const Case& c : cases) {
    TIsoTp tp(IsoTpAddress{}, p);
    ASSERT_TRUE(tp.Send(Counting(c.len), 0)) << c.len;
    CanFrame f;
    ASSERT_TRUE(tp.TakeFrame(f)) << c.len;
    EXPECT_EQ(f.len, c.frameLen) << c.len;
    EXPECT_EQ(f.fd, c.frameLen > 8) << c.len;
    EXPECT_EQ(HexOf(f).substr(0, std::string(c.head).size()), c.head) << c.len;
  }
  // And taken in: an escaped single frame, and a long first frame reassembled.
  IsoTpParams r;
  r.frameLen = 64;
  r.maxReceive = 100000;
  TIsoTp rx(IsoTpAddress{}, r);
  CanFrame sf = Frame(0x7E8, "00 0A 62 F1 90 01 02 03 04 05 06 07");
  rx.OnFrame(sf, 0);
  Bytes m;
  ASSERT_TRUE(rx.TakeMessage(m));
  EXPECT_EQ(m.size(), 10u);

  TIsoTp tx(IsoTpAddress{0x7E8, 0x7E0, 0x7DF, false}, p);
  const Bytes big = Counting(5000);
  ASSERT_TRUE(tx.Send(big, 0));
  CanFrame f;
  ASSERT_TRUE(tx.TakeFrame(f));
  f.id = 0x7E8;
  rx.OnFrame(f, 0);
  CanFrame fc;
  ASSERT_TRUE(rx.TakeFrame(fc));
  fc.id = 0x7E0;
  tx.OnFrame(fc, 0);
  while (tx.TakeFrame(f)) {
    f.id = 0x7E8;
    rx.OnFrame(f, 0);
  }
  ASSERT_TRUE(rx.TakeMessage(m));
  EXPECT_EQ(m, big);
}

}  // namespace
