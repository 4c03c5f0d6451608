// Bits on the wire, worked by hand, their bounds, and the bus load over
// windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "trace/bus_load.h"

namespace {

CanFrame Frame(uint32_t id, bool extended, bool remote, std::initializer_list<uint8_t> data,
               int len = -1) {
  CanFrame f;
  f.id = id;
  f.extended = extended;
  f.remote = remote;
  for (uint8_t b : data) f.data[f.len++] = b;
  if (len >= 0) f.len = static_cast<uint8_t>(len);
  return f;
}

// The rule one bit at a time: the reference the byte-wise count is held to.
// The CAN CRC-15 (polynomial 0x4599, start value 0) of bits[] (one bit a
// byte, the first sent first).
uint16_t CanCrc15(const std::vector<uint8_t>& bits) {
  uint16_t crc = 0;
  for (uint8_t b : bits) {
    const bool next = (b != 0) != (((crc >> 14) & 1) != 0);
    crc = static_cast<uint16_t>((crc << 1) & 0x7FFF);
    if (next) crc = static_cast<uint16_t>(crc ^ 0x4599);
  }
  return crc;
}

// The frame's bits from the start of frame to the end of the CRC, unstuffed;
// an FD frame as a classic one of its first eight bytes.
std::vector<uint8_t> UnstuffedBits(const CanFrame& f) {
  const int len = std::min<int>(f.len, 8);
  std::vector<uint8_t> bits;
  auto put = [&](uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
  };
  put(0, 1);
  if (f.extended) {
    put(f.id >> 18, 11);
    put(3, 2);
    put(f.id, 18);
  } else {
    put(f.id, 11);
  }
  put(f.remote, 1);
  put(0, 2);
  put(static_cast<uint32_t>(len), 4);
  if (!f.remote)
    for (int i = 0; i < len; ++i) put(f.data[i], 8);
  put(CanCrc15(bits), 15);
  return bits;
}

// A stuff bit after five equal bits; it is the opposite of them and the
// first bit of the next run. 13 unstuffed bits follow the CRC.
int BitByBit(const CanFrame& f) {
  const std::vector<uint8_t> bits = UnstuffedBits(f);
  int stuff = 0, run = 0, level = -1;
  for (uint8_t b : bits) {
    run = b == level ? run + 1 : 1;
    level = b;
    if (run == 5) {
      ++stuff;
      level = 1 - level;
      run = 1;
    }
  }
  return static_cast<int>(bits.size()) + stuff + 13;
}

// Frames worked out by hand. Fields in wire order; [s] is a stuff bit, the
// opposite of the five equal bits before it, and itself the first bit of
// the next run. After the CRC: delimiter, ACK slot, ACK delimiter, 7 bits of
// end of frame and 3 of interframe space = 13 bits that are never stuffed.
TEST(FrameBits, HandWorkedFrames) {
  // Standard 0x000, DLC 0, data frame: SOF 0, identifier 00000000000, RTR 0,
  // IDE 0, r0 0, DLC 0000: 19 zero bits; the CRC of all-zero bits is 0, so
  // 15 more. 34 zeros stuff as
  //   00000[1]00000[1]00000[1]00000[1]00000[1]00000[1]0000
  // 6 stuff bits: 34 + 6 + 13 = 53.
  EXPECT_EQ(CanCrc15(std::vector<uint8_t>(19, 0)), 0);
  EXPECT_EQ(FrameBits(Frame(0x000, false, false, {})), 53);

  // Standard 0x7FF, DLC 8, eight bytes FF: SOF 0, 11 ones, RTR IDE r0 000,
  // DLC 1000, 64 ones, CRC 100110010001001 (0x4C89):
  //   011111[0]11111[0]1000100011111[0]11111[0]... (64 ones: a stuff bit
  //   after every five, the CRC's first 1 ends the last run)
  //   ...11111[0]00110010001001
  // 98 bits before stuffing, 15 stuff bits: 98 + 15 + 13 = 126.
  const CanFrame ff = Frame(0x7FF, false, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(FrameBits(ff), 126);
  EXPECT_EQ(BitByBit(ff), 126);

  // Extended 0x18FF1302, DLC 2, 01 02: SOF 0, identifier A 11000111111,
  // SRR 1, IDE 1, identifier B 110001001100000010, RTR 0, r1 r0 00, DLC
  // 0010, 00000001 00000010, CRC 101111010110010 (0x5EB2):
  //   01100011111[0]11111[0]0001001100000[1]0100000[1]0100000[1]000100000[1]
  //   010101111010110010
  // 70 bits, 6 stuff bits: 70 + 6 + 13 = 89.
  EXPECT_EQ(FrameBits(Frame(0x18FF1302, true, false, {0x01, 0x02})), 89);

  // Remote frames carry their DLC but no data: standard 0x000 remote DLC 0
  // is 0 00000000000 1 00 0000 with CRC 111001111000101 (0x73C5):
  //   000000[1]0000001000000[1]0111001111000101 -> 34 + 3 + 13 = 50 bits.
  EXPECT_EQ(FrameBits(Frame(0x000, false, true, {})), 50);
  // A remote request with DLC 8 still has no data field.
  EXPECT_EQ(FrameBitsMin(false, true, 8), FrameBitsMin(false, true, 0));
}

// No frame has fewer bits than its fields, nor more than a stuff bit after
// the first five bits and every four after: 47 + 8n to 47 + 8n + (33 + 8n)
// / 4 for standard frames (135 at most for eight bytes), 67 + 8n to 67 + 8n
// + (53 + 8n) / 4 for extended ones (160 at most).
TEST(FrameBits, StayWithinTheBoundsForEveryLength) {
  EXPECT_EQ(FrameBitsMin(false, false, 0), 47);
  EXPECT_EQ(FrameBitsMax(false, false, 8), 135);
  EXPECT_EQ(FrameBitsMin(true, false, 8), 131);
  EXPECT_EQ(FrameBitsMax(true, false, 8), 160);
  std::mt19937 rng(7);
  for (int len = 0; len <= 8; ++len) {
    for (int ext = 0; ext <= 1; ++ext) {
      for (int remote = 0; remote <= 1; ++remote) {
        int lo = 1 << 30, hi = 0;
        for (int i = 0; i < 3000; ++i) {
          CanFrame f;
          f.extended = ext;
          f.remote = remote;
          f.len = static_cast<uint8_t>(len);
          f.id = rng() & (ext ? ExtIdMax : StdIdMax);
          // Bytes of all-equal bits now and then: long runs stuff the most.
          for (auto& b : f.data) b = rng() % 4 == 0 ? (rng() & 1 ? 0xFF : 0x00) : rng() & 0xFF;
          const int bits = FrameBits(f);
          lo = std::min(lo, bits);
          hi = std::max(hi, bits);
        }
        SCOPED_TRACE(testing::Message() << "len " << len << " ext " << ext << " rtr " << remote);
        EXPECT_GE(lo, FrameBitsMin(ext, remote, len));
        EXPECT_LE(hi, FrameBitsMax(ext, remote, len));
        EXPECT_GT(hi, lo);  // the data and identifier change the count
      }
    }
  }
}

// The count goes a byte at a time through tables (CRC and stuffing state,
// the bits above the start of frame and after the CRC padded); against the
// rule one bit at a time, on random frames and on those whose runs of equal
// bits cross every byte edge: identifiers and data all ones or all zeros.
TEST(FrameBits, AgreeWithTheRuleBitByBit) {
  std::mt19937 rng(3);
  auto byte = [&] { return rng() % 3 == 0 ? (rng() & 1 ? 0xFF : 0x00) : rng() & 0xFF; };
  for (int i = 0; i < 50000; ++i) {
    CanFrame f;
    f.extended = rng() & 1;
    f.remote = rng() % 8 == 0;
    f.len = static_cast<uint8_t>(rng() % 9);
    switch (rng() % 4) {
      case 0:
        f.id = 0;
        break;
      case 1:
        f.id = ExtIdMax;
        break;
      default:
        f.id = rng();
        break;
    }
    f.id &= f.extended ? ExtIdMax : StdIdMax;
    for (auto& b : f.data) b = static_cast<uint8_t>(byte());
    ASSERT_EQ(FrameBits(f), BitByBit(f)) << i;
  }
}

// An FD frame one bit at a time: the fields in order, a stuff bit after
// every five equal bits up to the last data bit (none after that bit
// itself), each phase's share, then the CRC field by its fixed rule.
FdPhaseBits FdBitByBit(const CanFrame& f) {
  std::vector<uint8_t> bits;
  auto put = [&](uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bits.push_back(static_cast<uint8_t>((v >> i) & 1));
  };
  const int code = FdCodeOfLen(f.len);
  put(0, 1);
  if (f.extended) {
    put(f.id >> 18, 11);
    put(0b11, 2);
    put(f.id & 0x3FFFF, 18);
    put(0b010, 3);
  } else {
    put(f.id, 11);
    put(0b0010, 4);
  }
  const size_t brsAt = bits.size();
  put(f.brs, 1);
  put(f.esi, 1);
  put(static_cast<uint64_t>(code), 4);
  for (int i = 0; i < FdLenOfCode[code]; ++i) put(i < f.len ? f.data[i] : 0, 8);
  FdPhaseBits out;
  int level = -1, run = 0;
  for (size_t i = 0; i < bits.size(); ++i) {
    int& phase = i <= brsAt ? out.arbitration : out.data;  // the switch bit itself nominal
    ++phase;
    run = bits[i] == level ? run + 1 : 1;
    level = bits[i];
    if (run == 5 && i + 1 < bits.size()) {
      // The stuff bit goes after bit i: at the data rate from the switch on.
      ++(i + 1 <= brsAt ? out.arbitration : out.data);
      level = 1 - level;
      run = 1;
    }
  }
  const int crcField = 4 + (FdLenOfCode[code] <= 16 ? 17 : 21);
  int fixed = 1;
  for (int k = 1; k < crcField; ++k)
    if (k % 4 == 0) ++fixed;
  out.data += crcField + fixed;
  out.arbitration += 10 + 3;
  return out;
}

// FD frames, hand-worked: the fields, the stuff bits of each phase, the CRC
// field's fixed stuff bits; then the nominal-rate time with the switch.
TEST(FdFrameBits, HandWorkedFrames) {
  auto fd = [](CanFrame f, bool brs) {
    f.fd = true;
    f.brs = brs;
    return f;
  };
  const struct {
    const char* what;
    CanFrame f;
    int arbitration, data;
  } cases[] = {
      // SOF and the identifier: twelve zeros, two stuff bits; RRS, IDE,
      // FDF, res, BRS: 17 bits, 19 stuffed, and 13 after the CRC. ESI and
      // DLC: five zeros whose run ends on the last bit (no stuff: the fixed
      // one follows); stuff count 4, CRC-17, six fixed stuff bits.
      {"000, no data", fd(Frame(0x000, false, false, {}), true), 19 + 13, 5 + 4 + 17 + 6},
      // 0x555 alternates; DLC 9 (1001) then 96 zero bits: a stuff bit after
      // every five, 19, the last zero left over.
      {"555, 12 zero bytes",
       fd(Frame(0x555, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false), 17 + 13,
       5 + 96 + 19 + 4 + 17 + 6},
      // One byte 0xE0 after DLC 0001: four ones, then five zeros ending on
      // the last data bit: no stuff bit.
      {"000, E0", fd(Frame(0x000, false, false, {0xE0}), true), 19 + 13, 5 + 8 + 4 + 17 + 6},
      // 20 bytes: CRC-21 and seven fixed stuff bits; 0x55 never stuffs.
      {"555, 20 bytes of 55",
       fd(Frame(0x555, false, false, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
                                      0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}),
          true),
       17 + 13, 5 + 160 + 4 + 21 + 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FdPhaseBits b = FdFrameBits(c.f);
    EXPECT_EQ(b.arbitration, c.arbitration);
    EXPECT_EQ(b.data, c.data);
    EXPECT_EQ(FrameBits(c.f), c.arbitration + c.data);
  }
  // 32 bits at 500 kbit/s and 32 at 2 Mbit/s take as long as 40 at 500.
  const CanFrame f = fd(Frame(0x000, false, false, {}), true);
  EXPECT_EQ(FrameBitsAt(f, 500'000, 2'000'000), 32 + 8);
  EXPECT_EQ(FrameBitsAt(f, 500'000, 0), 64);  // no data rate: one rate
  CanFrame noSwitch = f;
  noSwitch.brs = false;
  EXPECT_EQ(FrameBitsAt(noSwitch, 500'000, 2'000'000), FrameBits(noSwitch));
  const CanFrame classic = Frame(0x123, false, false, {1, 2});
  EXPECT_EQ(FrameBitsAt(classic, 500'000, 2'000'000), FrameBits(classic));
}

// Random FD frames and ones whose runs cross every byte edge, against the
// rule one bit at a time.
TEST(FdFrameBits, AgreeWithTheRuleBitByBit) {
  std::mt19937 rng(5);
  auto byte = [&] { return rng() % 3 == 0 ? (rng() & 1 ? 0xFF : 0x00) : rng() & 0xFF; };
  for (int i = 0; i < 50000; ++i) {
    CanFrame f;
    f.fd = true;
    f.extended = rng() & 1;
    f.brs = rng() & 1;
    f.esi = rng() % 4 == 0;
    f.len = FdLenOfCode[rng() % 16];
    f.id = rng() % 4 == 0 ? (rng() & 1 ? 0 : ExtIdMax) : rng();
    f.id &= f.extended ? ExtIdMax : StdIdMax;
    for (auto& b : f.data) b = static_cast<uint8_t>(byte());
    const FdPhaseBits got = FdFrameBits(f);
    const FdPhaseBits want = FdBitByBit(f);
    ASSERT_EQ(got.arbitration, want.arbitration) << i;
    ASSERT_EQ(got.data, want.data) << i;
  }
}

// The CRCs of the hand-worked frames, from the reference's bits.
TEST(FrameBits, ReferenceCrcOfTheHandWorkedFrames) {
  auto crcOf = [](const CanFrame& f) {
    std::vector<uint8_t> bits = UnstuffedBits(f);
    uint16_t crc = 0;
    for (size_t i = bits.size() - 15; i < bits.size(); ++i)
      crc = static_cast<uint16_t>(crc << 1 | bits[i]);
    return crc;
  };
  EXPECT_EQ(crcOf(Frame(0x7FF, false, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
            0x4C89);
  EXPECT_EQ(crcOf(Frame(0x18FF1302, true, false, {0x01, 0x02})), 0x5EB2);
  EXPECT_EQ(crcOf(Frame(0x000, false, true, {})), 0x73C5);
}

TEST(BusLoadMeter, WindowsPeakAndSilence) {
  BusLoadMeter m(100'000);
  // 500 kbit/s carries 50,000 bits in 100 ms.
  const int64_t t0 = 1'000'000'000;
  for (int i = 0; i < 100; ++i) m.Add(0, 125, t0 + i * 1000);           // 12,500 bits in window 0
  for (int i = 0; i < 50; ++i) m.Add(0, 500, t0 + 150'000 + i * 1000);  // 25,000 in window 1
  m.Add(1, 100, t0 + 20'000);
  EXPECT_EQ(m.TotalBits(0), 37'500);
  EXPECT_EQ(m.PeakBits(0), 25'000);  // the open window counts
  EXPECT_EQ(m.PeakStartUs(0), t0 + 100'000);
  // Over a run of half a second: 37,500 bits of 250,000 carried.
  EXPECT_DOUBLE_EQ(m.AveragePercent(0, 500'000, 500'000), 15.0);
  EXPECT_DOUBLE_EQ(m.PeakPercent(0, 500'000, 500'000), 50.0);
  EXPECT_EQ(m.LastBits(0), 12'500);
  m.Advance(t0 + 250'000);
  EXPECT_EQ(m.LastBits(0), 25'000);
  m.Advance(t0 + 450'000);  // two silent windows went by
  EXPECT_EQ(m.LastBits(0), 0);
  EXPECT_EQ(m.LastBits(1), 0);
  EXPECT_EQ(m.PeakBits(1), 100);
  EXPECT_EQ(m.PeakStartUs(1), t0);
  // A time before the open window counts in it.
  m.Add(0, 10, t0);
  EXPECT_EQ(m.TotalBits(0), 37'510);
}

// The one rule (LoadPercent) for the average over a run and for its
// busiest 100 ms, at the edges: frames stamped closer together than their
// time on the wire, an empty span, one frame, a run shorter than the window
// (its busiest window is the run itself, never below its average), no rate.
TEST(LoadPercent, AverageAndBusiestWindowAtTheEdges) {
  struct Case {
    const char* name;
    int frames;  // of `bits` each, `stepUs` apart from t = 0
    int bits;
    int64_t stepUs;
    int64_t runUs;
    uint32_t rate;
    double average, peak;
  } cases[] = {
      // 400 frames of 125 bits in a second at 500 kbit/s; 40 in each window.
      {"steady", 400, 125, 2500, 1'000'000, 500'000, 10.0, 10.0},
      // Four 130-bit frames take 2,080 us at 250 kbit/s but are stamped
      // within 1,500 us: the wire was full, not 139 % full.
      {"a burst shorter than its own bits", 4, 130, 500, 1500, 250'000, 100.0, 100.0},
      // 125 bits a millisecond at 100 kbit/s (12,500 in each window that
      // carries 10,000): frames filed late; full, never more.
      {"every window over-full", 1000, 125, 1000, 1'000'000, 100'000, 100.0, 100.0},
      {"one frame: no span", 1, 125, 0, 0, 500'000, 0.0, 0.0},
      {"no frames", 0, 125, 0, 1'000'000, 500'000, 0.0, 0.0},
      {"no frames, no time", 0, 125, 0, 0, 500'000, 0.0, 0.0},
      // 20 frames over a 20 ms run: 2,500 bits of the 10,000 it carries.
      // Over the whole 100 ms window it would read 5 %.
      {"a run shorter than the window", 20, 125, 1000, 20'000, 500'000, 25.0, 25.0},
      {"two frames stamped together", 2, 125, 0, 0, 500'000, 0.0, 0.0},
      {"no rate known", 400, 125, 2500, 1'000'000, 0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusLoadMeter m(100'000);
    const int64_t t0 = 7'000'000;
    for (int i = 0; i < c.frames; ++i) m.Add(0, c.bits, t0 + i * c.stepUs);
    EXPECT_DOUBLE_EQ(m.AveragePercent(0, c.runUs, c.rate), c.average);
    EXPECT_DOUBLE_EQ(m.PeakPercent(0, c.runUs, c.rate), c.peak);
    EXPECT_EQ(m.AveragePercent(0, c.runUs, c.rate),
              LoadPercent(m.TotalBits(0), c.runUs, c.rate));  // the one rule
    if (c.runUs < m.WindowUs()) {
      EXPECT_GE(m.PeakPercent(0, c.runUs, c.rate), c.average);
    }
  }
}

}  // namespace
