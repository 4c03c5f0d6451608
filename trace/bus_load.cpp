#include "trace/bus_load.h"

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

int FrameBits(const TraceFrame& f) {
  uint8_t bits[MaxStuffedBits];
  int n = 0;
  auto put = [&](uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bits[n++] = static_cast<uint8_t>((v >> i) & 1);
  };
  const int len = f.len > MaxDlc ? MaxDlc : f.len;
  put(0, 1);  // start of frame (dominant)
  if (f.extended) {
    put(f.id >> ExtIdLowBits, StdIdBits);
    put(1, 1);  // SRR (recessive)
    put(1, 1);  // IDE (recessive: extended)
    put(f.id, ExtIdLowBits);
    put(f.remote ? 1 : 0, 1);  // RTR
    put(0, 2);                 // r1, r0
  } else {
    put(f.id, StdIdBits);
    put(f.remote ? 1 : 0, 1);  // RTR
    put(0, 2);                 // IDE (dominant: standard), r0
  }
  put(len, DlcBits);
  if (!f.remote)
    for (int i = 0; i < len; ++i) put(f.data[i], 8);
  put(CanCrc15(bits, n), CrcBits);

  // A stuff bit is the opposite of the run it ends and starts a run itself.
  int stuff = 0;
  int run = 0;
  uint8_t level = 2;
  for (int i = 0; i < n; ++i) {
    if (bits[i] == level) {
      ++run;
    } else {
      level = bits[i];
      run = 1;
    }
    if (run == StuffRun) {
      ++stuff;
      level = static_cast<uint8_t>(1 - level);
      run = 1;
    }
  }
  return n + stuff + TrailerBits + InterframeBits;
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

double BusLoadMeter::Percent(int64_t bits, uint32_t bitsPerSecond) const {
  if (bitsPerSecond == 0 || windowUs_ <= 0) return 0;
  return 100.0 * static_cast<double>(bits) * 1e6 /
         (static_cast<double>(bitsPerSecond) * static_cast<double>(windowUs_));
}
