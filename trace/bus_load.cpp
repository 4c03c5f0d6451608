#include "trace/bus_load.h"

#include <algorithm>

namespace {

// Field widths of the frame on the wire.
constexpr int StdIdBits = 11;
constexpr int ExtIdLowBits = 18;
constexpr int DlcBits = 4;
constexpr int CrcBits = 15;
constexpr uint16_t CrcPolynomial = 0x4599;
constexpr uint16_t CrcMask = 0x7FFF;
// CRC delimiter, ACK slot, ACK delimiter, seven bits of end of frame.
constexpr int TrailerBits = 1 + 1 + 1 + 7;
// Equal bits after which a stuff bit follows.
constexpr int StuffRun = 5;
// SOF, identifier, RTR, IDE, r0, DLC of a standard frame; SOF, identifier A,
// SRR, IDE, identifier B, RTR, r1, r0, DLC of an extended one.
constexpr int StdHeaderBits = 1 + StdIdBits + 1 + 1 + 1 + DlcBits;
constexpr int ExtHeaderBits = 1 + StdIdBits + 1 + 1 + ExtIdLowBits + 1 + 1 + 1 + DlcBits;
constexpr int MaxStuffedBits = ExtHeaderBits + 8 * MaxDlc + CrcBits;

int StuffedBits(bool extended, bool remote, int len) {
  return (extended ? ExtHeaderBits : StdHeaderBits) + (remote ? 0 : 8 * len) + CrcBits;
}

}  // namespace

uint16_t CanCrc15(const uint8_t* bits, int count) {
  uint16_t crc = 0;
  for (int i = 0; i < count; ++i) {
    const bool next = (bits[i] != 0) != ((crc >> (CrcBits - 1)) & 1);
    crc = static_cast<uint16_t>((crc << 1) & CrcMask);
    if (next) crc ^= CrcPolynomial;
  }
  return crc;
}

namespace {

// The CRC-15 register after eight more bits (a byte, most significant bit
// first), by the byte's value and the register's top bits.
struct CrcTable {
  uint16_t t[256];
  constexpr CrcTable() : t() {
    for (int b = 0; b < 256; ++b) {
      uint8_t bits[8] = {};
      for (int i = 0; i < 8; ++i) bits[i] = static_cast<uint8_t>((b >> (7 - i)) & 1);
      // The register shifted by 8 with the byte fed in: the update is
      // linear, so the byte's part is the CRC of the byte alone.
      uint16_t crc = 0;
      for (int i = 0; i < 8; ++i) {
        const bool next = (bits[i] != 0) != ((crc >> (CrcBits - 1)) & 1);
        crc = static_cast<uint16_t>((crc << 1) & CrcMask);
        if (next) crc ^= CrcPolynomial;
      }
      t[b] = crc;
    }
  }
};
constexpr CrcTable Crc8;

uint16_t CrcByte(uint16_t crc, uint8_t byte) {
  // The register's top 8 bits meet the byte; the rest shifts up.
  return static_cast<uint16_t>(((crc << 8) & CrcMask) ^ Crc8.t[(crc >> (CrcBits - 8)) ^ byte]);
}

uint16_t CrcBit(uint16_t crc, int bit) {
  const bool next = (bit != 0) != ((crc >> (CrcBits - 1)) & 1);
  crc = static_cast<uint16_t>((crc << 1) & CrcMask);
  return next ? static_cast<uint16_t>(crc ^ CrcPolynomial) : crc;
}

// The run of equal bits the stuffing rule counts: its level and length (0
// before the first bit). A stuff bit is the opposite of the run it ends and
// starts a run itself.
struct StuffRunState {
  int level = 0;
  int run = 0;
  // True when this bit completes a run, so a stuff bit follows it.
  constexpr bool Add(int bit) {
    if (run > 0 && bit == level) {
      ++run;
    } else {
      level = bit;
      run = 1;
    }
    if (run < StuffRun) return false;
    level = 1 - level;
    run = 1;
    return true;
  }
  // The state as one number below RunStates, and back.
  static constexpr int RunStates = 2 * StuffRun;
  constexpr int Index() const { return level * StuffRun + run; }
  static constexpr StuffRunState At(int index) { return {index / StuffRun, index % StuffRun}; }
};

// The stuffing over eight bits at a time: by the state before and the
// byte, the stuff bits inserted and the state after.
struct StuffTable {
  static constexpr int States = StuffRunState::RunStates;
  uint8_t stuff[States][256];
  uint8_t next[States][256];
  constexpr StuffTable() : stuff(), next() {
    for (int s = 0; s < States; ++s) {
      for (int b = 0; b < 256; ++b) {
        StuffRunState state = StuffRunState::At(s);
        int count = 0;
        for (int i = 7; i >= 0; --i) count += state.Add((b >> i) & 1) ? 1 : 0;
        stuff[s][b] = static_cast<uint8_t>(count);
        next[s][b] = static_cast<uint8_t>(state.Index());
      }
    }
  }
};
constexpr StuffTable Stuff8;

// Bits packed most significant first into bytes as fields arrive.
struct BitPacker {
  uint8_t bytes[(MaxStuffedBits + 7) / 8 + 1] = {};
  int full = 0;  // whole bytes
  uint32_t acc = 0;
  int pending = 0;  // bits in acc, below 8 after each Put
  void Put(uint32_t v, int width) {
    while (width > 0) {
      const int take = width > 16 ? 16 : width;
      width -= take;
      acc = acc << take | ((v >> width) & ((1u << take) - 1));
      pending += take;
      while (pending >= 8) {
        pending -= 8;
        bytes[full++] = static_cast<uint8_t>(acc >> pending);
      }
      acc &= (1u << pending) - 1;
    }
  }
};

}  // namespace

int FrameBits(const CanFrame& f) {
  const int len = f.len > MaxDlc ? MaxDlc : f.len;
  BitPacker p;
  p.Put(0, 1);  // start of frame (dominant)
  if (f.extended) {
    p.Put(f.id >> ExtIdLowBits, StdIdBits);
    p.Put(0b11, 2);  // SRR, IDE (recessive: extended)
    p.Put(f.id & ((1u << ExtIdLowBits) - 1), ExtIdLowBits);
    p.Put(f.remote ? 0b100 : 0, 3);  // RTR, r1, r0
  } else {
    p.Put(f.id & StdIdMax, StdIdBits);
    p.Put(f.remote ? 0b100 : 0, 3);  // RTR, IDE (dominant: standard), r0
  }
  p.Put(static_cast<uint32_t>(len), DlcBits);
  if (!f.remote)
    for (int i = 0; i < len; ++i) p.Put(f.data[i], 8);

  uint16_t crc = 0;
  for (int i = 0; i < p.full; ++i) crc = CrcByte(crc, p.bytes[i]);
  for (int i = p.pending - 1; i >= 0; --i) crc = CrcBit(crc, (p.acc >> i) & 1);
  const int unstuffed = p.full * 8 + p.pending + CrcBits;
  p.Put(crc, CrcBits);

  int stuff = 0;
  int state = 0;
  for (int i = 0; i < p.full; ++i) {
    stuff += Stuff8.stuff[state][p.bytes[i]];
    state = Stuff8.next[state][p.bytes[i]];
  }
  StuffRunState last = StuffRunState::At(state);
  for (int i = p.pending - 1; i >= 0; --i)
    stuff += last.Add(static_cast<int>((p.acc >> i) & 1)) ? 1 : 0;
  return unstuffed + stuff + TrailerBits + InterframeBits;
}

int FrameBitsMin(bool extended, bool remote, int len) {
  return StuffedBits(extended, remote, len) + TrailerBits + InterframeBits;
}

int FrameBitsMax(bool extended, bool remote, int len) {
  const int stuffed = StuffedBits(extended, remote, len);
  return stuffed + (stuffed - 1) / (StuffRun - 1) + TrailerBits + InterframeBits;
}

void BusLoadMeter::CloseUpTo(Channel& c, int64_t window) {
  if (window <= c.window) return;
  if (c.window >= 0) {
    c.last = window == c.window + 1 ? c.open : 0;
    if (c.open > c.peak) {
      c.peak = c.open;
      c.peakWindow = c.window;
    }
  }
  c.window = window;
  c.open = 0;
}

void BusLoadMeter::Add(uint8_t chan, int bits, int64_t timeUs) {
  if (chan >= Channels) return;
  if (!started_) {
    started_ = true;
    originUs_ = timeUs;
  }
  Channel& c = ch_[chan];
  const int64_t w = timeUs >= originUs_ ? (timeUs - originUs_) / windowUs_ : 0;
  if (c.window < 0) c.window = w;
  CloseUpTo(c, w);
  c.open += bits;
  c.total += bits;
}

void BusLoadMeter::Advance(int64_t nowUs) {
  if (!started_) {
    started_ = true;
    originUs_ = nowUs;
    return;
  }
  const int64_t w = nowUs >= originUs_ ? (nowUs - originUs_) / windowUs_ : 0;
  for (Channel& c : ch_) {
    if (c.window < 0) c.window = w;
    CloseUpTo(c, w);
  }
}

int64_t BusLoadMeter::PeakBits(uint8_t chan) const {
  const Channel& c = ch_[chan];
  return c.open > c.peak ? c.open : c.peak;
}

int64_t BusLoadMeter::PeakStartUs(uint8_t chan) const {
  const Channel& c = ch_[chan];
  return originUs_ + (c.open > c.peak ? c.window : c.peakWindow) * windowUs_;
}

double AverageLoadPercent(int64_t bits, int64_t spanUs, uint32_t bitsPerSecond) {
  if (bitsPerSecond == 0 || spanUs <= 0) return 0;
  const double span = static_cast<double>(spanUs) / 1e6;
  const double busy = static_cast<double>(bits) / static_cast<double>(bitsPerSecond);
  return 100.0 * busy / std::max(span, busy);
}

double BusLoadMeter::Percent(int64_t bits, uint32_t bitsPerSecond) const {
  if (bitsPerSecond == 0 || windowUs_ <= 0) return 0;
  return 100.0 * static_cast<double>(bits) * 1e6 /
         (static_cast<double>(bitsPerSecond) * static_cast<double>(windowUs_));
}
