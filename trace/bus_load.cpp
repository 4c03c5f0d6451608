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
constexpr double FullLoadPercent = 100.0;

int StuffedBits(bool extended, bool remote, int len) {
  return (extended ? ExtHeaderBits : StdHeaderBits) + (remote ? 0 : 8 * len) + CrcBits;
}

// The CRC-15 register after a byte more (most significant bit first), kept
// one bit up in 16 so that a byte shifts in without masking: the update is
// linear, so the register's top eight bits and the byte meet in one table of
// what eight bits do to a register of 0.
struct CrcTable {
  uint16_t t[256];
  constexpr CrcTable() : t() {
    for (int b = 0; b < 256; ++b) {
      uint16_t crc = 0;
      for (int i = 7; i >= 0; --i) {
        const bool next = (((b >> i) & 1) != 0) != (((crc >> (CrcBits - 1)) & 1) != 0);
        crc = static_cast<uint16_t>((crc << 1) & CrcMask);
        if (next) crc = static_cast<uint16_t>(crc ^ CrcPolynomial);
      }
      t[b] = static_cast<uint16_t>(crc << 1);
    }
  }
};
constexpr CrcTable Crc8;

inline uint16_t CrcByte(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(crc << 8 ^ Crc8.t[(crc >> 8 ^ byte) & 0xFF]);
}

// The register after two bytes more in one step: the first byte's part is
// its one-byte part carried over eight more bits, the second's the one-byte
// table. Each step waits for the one before, so halving the steps is what
// makes the count faster; the stuffing's steps run beside them.
struct CrcTable2 {
  uint16_t t[256];
  constexpr CrcTable2() : t() {
    for (int b = 0; b < 256; ++b)
      t[b] = static_cast<uint16_t>(Crc8.t[b] << 8 ^ Crc8.t[Crc8.t[b] >> 8]);
  }
};
constexpr CrcTable2 Crc16;

inline uint16_t CrcPair(uint16_t crc, uint16_t twoBytes) {
  const auto x = static_cast<uint16_t>(crc ^ twoBytes);
  return static_cast<uint16_t>(Crc16.t[x >> 8] ^ Crc8.t[x & 0xFF]);
}

// The run of equal bits the stuffing rule counts: its level and length (0
// before the first bit). A stuff bit is the opposite of the run it ends and
// starts a run itself, so the run never reaches five between bits.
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
  static constexpr int States = 2 * StuffRun;
  constexpr int Index() const { return level * StuffRun + run; }
  static constexpr StuffRunState At(int index) { return {index / StuffRun, index % StuffRun}; }
};

// The stuffing of eight bits at a time: by the state before and the byte,
// the state after (times four) plus the stuff bits inserted (at most two).
struct StuffTable {
  uint8_t step[StuffRunState::States][256];
  constexpr StuffTable() : step() {
    for (int s = 0; s < StuffRunState::States; ++s) {
      for (int b = 0; b < 256; ++b) {
        StuffRunState state = StuffRunState::At(s);
        int count = 0;
        for (int i = 7; i >= 0; --i) count += state.Add((b >> i) & 1) ? 1 : 0;
        step[s][b] = static_cast<uint8_t>(state.Index() << 2 | count);
      }
    }
  }
};
constexpr StuffTable Stuff8;

// Both walks over the frame's bytes: the CRC register (one bit up) and the
// stuffing state with the stuff bits so far.
struct ByteWalk {
  uint16_t crc = 0;
  uint8_t state = 0;
  int stuff = 0;
  void Stuff(uint8_t byte) {
    const uint8_t s = Stuff8.step[state][byte];
    stuff += s & 3;
    state = static_cast<uint8_t>(s >> 2);
  }
  void Both(uint8_t byte) {
    crc = CrcByte(crc, byte);
    Stuff(byte);
  }
};

}  // namespace

// The fields ahead of the data are laid out right-aligned in a word, the
// start of frame at bit 18 (standard) or 38 (extended), and walked as three
// or five whole bytes (the CRC two at a time). The bits above the start of
// frame are padding: zeros for the CRC (its register starts at 0, so
// leading zeros leave it 0) and ones and zeros alternating, ending in a
// one, for the stuffing (never five equal, and the dominant start of frame
// starts a run of its own). The CRC's 15 bits go to the stuffing as two
// bytes with a last bit that differs from the CRC's own last bit, which no
// run of five can end on.
//
//   standard  pppppS iiiiiiiiiii R I r DDDD            24 bits
//   extended  pS iiiiiiiiiii S I iiiiiiiiiiiiiiiiii R r r DDDD   40 bits
FdPhaseBits FdFrameBits(const CanFrame& f) {
  constexpr int FdTrailerBits = 1 + 1 + 1 + 7;  // CRC delimiter, ACK slot and delimiter, EOF
  constexpr int StuffCountBits = 4;
  constexpr int FixedStuffEvery = 4;
  const int code = FdCodeOfLen(f.len);
  const int len = FdLenOfCode[code];
  FdPhaseBits out;
  StuffRunState run;
  int stuff = 0;
  int bits = 0;
  auto put = [&](uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      stuff += run.Add(static_cast<int>((value >> i) & 1)) ? 1 : 0;
      ++bits;
    }
  };
  // Up to the bit-rate switch: a stuff bit that its run ends on the switch
  // bit itself goes at the data rate.
  put(0, 1);  // start of frame
  if (f.extended) {
    put((f.id >> ExtIdLowBits) & StdIdMax, StdIdBits);
    put(0b11, 2);  // SRR, IDE
    put(f.id & ((1u << ExtIdLowBits) - 1), ExtIdLowBits);
    put(0b010, 3);  // RRS, FDF, res
  } else {
    put(f.id & StdIdMax, StdIdBits);
    put(0b0010, 4);  // RRS, IDE, FDF, res
  }
  out.arbitration = bits + stuff;
  const int switchStuff = run.Add(f.brs ? 1 : 0) ? 1 : 0;
  out.arbitration += 1;
  stuff = switchStuff;
  bits = 0;
  put(f.esi ? 1 : 0, 1);
  put(static_cast<uint32_t>(code), DlcBits);
  int last = code & 1;
  ByteWalk w;
  w.state = static_cast<uint8_t>(run.Index());
  for (int i = 0; i < len; ++i) w.Stuff(i < f.len ? f.data[i] : 0);
  if (len > 0) last = (len <= f.len ? f.data[len - 1] : 0) & 1;
  int dataStuff = stuff + w.stuff;
  // A run completed by the last bit: its stuff bit is the fixed one.
  if (StuffRunState::At(len > 0 ? w.state : run.Index()).level != last) --dataStuff;
  const int crcBits = len <= 16 ? 17 : 21;
  const int crcField = StuffCountBits + crcBits;
  const int fixedStuff = 1 + (crcField - 1) / FixedStuffEvery;
  out.data = 1 + DlcBits + 8 * len + dataStuff + crcField + fixedStuff;
  out.arbitration += FdTrailerBits + InterframeBits;
  return out;
}

int FrameBitsAt(const CanFrame& f, uint32_t nominalBitsPerSecond, uint32_t dataBitsPerSecond) {
  if (!f.fd) return FrameBits(f);
  const FdPhaseBits b = FdFrameBits(f);
  if (!f.brs || nominalBitsPerSecond == 0 || dataBitsPerSecond == 0) return b.arbitration + b.data;
  const uint64_t scaled =
      (static_cast<uint64_t>(b.data) * nominalBitsPerSecond + dataBitsPerSecond / 2) /
      dataBitsPerSecond;
  return b.arbitration + static_cast<int>(scaled);
}

int FrameBits(const CanFrame& f) {
  if (f.fd) {
    const FdPhaseBits b = FdFrameBits(f);
    return b.arbitration + b.data;
  }
  const uint32_t len = f.len > MaxDlc ? static_cast<uint32_t>(MaxDlc) : f.len;
  const uint32_t rtr = f.remote ? 1 : 0;
  ByteWalk w;
  int header = 0;
  if (f.extended) {
    constexpr uint8_t Pad = 0x80;  // the one bit above the start of frame
    const uint64_t h = (static_cast<uint64_t>((f.id >> ExtIdLowBits) & StdIdMax) << 27) |
                       (uint64_t{0b11} << 25) |  // SRR, IDE (recessive: extended)
                       (static_cast<uint64_t>(f.id & ((1u << ExtIdLowBits) - 1)) << 7) | rtr << 6 |
                       len;  // RTR, r1, r0, DLC
    w.crc = CrcPair(w.crc, static_cast<uint16_t>(h >> 24));
    w.crc = CrcPair(w.crc, static_cast<uint16_t>(h >> 8));
    w.crc = CrcByte(w.crc, static_cast<uint8_t>(h));
    w.Stuff(static_cast<uint8_t>(h >> 32 | Pad));
    w.Stuff(static_cast<uint8_t>(h >> 24));
    w.Stuff(static_cast<uint8_t>(h >> 16));
    w.Stuff(static_cast<uint8_t>(h >> 8));
    w.Stuff(static_cast<uint8_t>(h));
    header = ExtHeaderBits;
  } else {
    constexpr uint8_t Pad = 0b10101000;  // the five bits above the start of frame
    const uint32_t h = (f.id & StdIdMax) << 7 | rtr << 6 | len;  // RTR, IDE, r0 (dominant), DLC
    w.crc = CrcPair(w.crc, static_cast<uint16_t>(h >> 8));
    w.crc = CrcByte(w.crc, static_cast<uint8_t>(h));
    w.Stuff(static_cast<uint8_t>(h >> 16 | Pad));
    w.Stuff(static_cast<uint8_t>(h >> 8));
    w.Stuff(static_cast<uint8_t>(h));
    header = StdHeaderBits;
  }
  const int data = f.remote ? 0 : static_cast<int>(len);
  int i = 0;
  for (; i + 1 < data; i += 2) {
    w.crc = CrcPair(w.crc, static_cast<uint16_t>(f.data[i] << 8 | f.data[i + 1]));
    w.Stuff(f.data[i]);
    w.Stuff(f.data[i + 1]);
  }
  if (i < data) w.Both(f.data[i]);
  const auto tail = static_cast<uint16_t>(w.crc | (~w.crc >> 1 & 1));
  w.Stuff(static_cast<uint8_t>(tail >> 8));
  w.Stuff(static_cast<uint8_t>(tail));
  return header + 8 * data + CrcBits + w.stuff + TrailerBits + InterframeBits;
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

double LoadPercent(int64_t bits, int64_t spanUs, uint32_t bitsPerSecond) {
  if (bitsPerSecond == 0 || spanUs <= 0 || bits <= 0) return 0;
  const double carried = static_cast<double>(bitsPerSecond) * static_cast<double>(spanUs) / 1e6;
  return std::min(FullLoadPercent, FullLoadPercent * static_cast<double>(bits) / carried);
}

double PeakWindowPercent(int64_t peakBits, int64_t windowUs, int64_t runBits, int64_t runUs,
                         uint32_t bitsPerSecond) {
  if (runUs < windowUs) return LoadPercent(runBits, runUs, bitsPerSecond);
  return LoadPercent(peakBits, windowUs, bitsPerSecond);
}

double BusLoadMeter::AveragePercent(uint8_t chan, int64_t runUs, uint32_t bitsPerSecond) const {
  return LoadPercent(TotalBits(chan), runUs, bitsPerSecond);
}

double BusLoadMeter::PeakPercent(uint8_t chan, int64_t runUs, uint32_t bitsPerSecond) const {
  return PeakWindowPercent(PeakBits(chan), windowUs_, TotalBits(chan), runUs, bitsPerSecond);
}
