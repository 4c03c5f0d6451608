// The bits a CAN frame occupies on the wire, counted exactly (start of frame
// to the end of the interframe space, with the stuff bits its own bits and
// CRC give), the bus load they make per channel over fixed windows, and the
// one rule that turns bits into a load: the window's gauge, `zorvan
// monitor`'s summary and `zorvan stats` all read through LoadPercent.
#pragma once

#include <array>
#include <cstdint>

#include "trace/trace_frame.h"

// The three recessive bits after the end of frame before the next frame may
// start; counted with every frame so that a full bus reads 100 %.
inline constexpr int InterframeBits = 3;

// Bits of the frame on the wire: start of frame, arbitration, control, data
// (none for a remote frame), CRC, with a stuff bit after every five equal
// bits from the start of frame to the end of the CRC; then CRC delimiter,
// acknowledge slot and delimiter, end of frame and interframe space.
// Worked through tables, the stuffing state a byte at a time and the CRC two
// bytes at a time; it runs once per frame on the window's thread. A CAN FD
// frame: the sum of FdFrameBits' two phases (all at one rate).
int FrameBits(const CanFrame& f);

// A CAN FD frame's bits by the rate they go at. The arbitration phase, at
// the nominal rate: start of frame to the bit-rate switch bit (identifier,
// RRS, IDE, FDF, res; SRR and the second identifier part when extended)
// with their stuff bits, and from the CRC delimiter on (acknowledge slot and
// delimiter, end of frame, interframe space). The data phase, at the data
// rate when the switch is set: error-state indicator, DLC, data and their
// stuff bits (a run that ends on the last data bit gets none: the CRC
// field's first fixed stuff bit follows), the stuff count (4 bits), the CRC
// (17 bits up to 16 data bytes, else 21) and the CRC field's fixed stuff
// bits (one before it and one after every fourth bit).
struct FdPhaseBits {
  int arbitration = 0;
  int data = 0;
};
FdPhaseBits FdFrameBits(const CanFrame& f);

// The frame's time on the wire in bits of the nominal rate: a classic
// frame's FrameBits; an FD frame with the bit-rate switch counts its data
// phase at dataBitsPerSecond (rounded to the nearest nominal bit); without
// the switch, or with either rate unknown (0), both phases at one rate.
int FrameBitsAt(const CanFrame& f, uint32_t nominalBitsPerSecond, uint32_t dataBitsPerSecond);

// The bounds over every identifier and data: no stuff bit at all, and a stuff
// bit after the first five bits and after every four from then on.
int FrameBitsMin(bool extended, bool remote, int len);
int FrameBitsMax(bool extended, bool remote, int len);

// The bus load: bits as percent of what bitsPerSecond carries in spanUs.
// Never above 100 %: time stamps leave part of the first or last frame's
// own time on the wire out of a span, and frames filed late bunch up, so a
// span can hold more bits than the wire carried in it; such a span was
// full. 0 for an empty span (one frame, or none: no time to measure over),
// for no bits and for an unknown rate (0).
double LoadPercent(int64_t bits, int64_t spanUs, uint32_t bitsPerSecond);

// The load of a run's busiest window: peakBits in a window of windowUs, in
// a run of runUs that carried runBits in all. A run shorter than the window
// is its own busiest window and is measured over the run itself, so it reads
// its average: over the whole window, a 20 ms run would read a fifth of it.
double PeakWindowPercent(int64_t peakBits, int64_t windowUs, int64_t runBits, int64_t runUs,
                         uint32_t bitsPerSecond);

// Bits per channel in fixed windows of time that start at the first frame.
// A frame's bits count in the window of its time stamp; times that go back
// count in the window that is open. The rate is applied when a load is
// asked for, so a rate learnt late (from the file) still applies.
class BusLoadMeter {
 public:
  static constexpr int Channels = 2;

  explicit BusLoadMeter(int64_t windowUs) : windowUs_(windowUs) {}

  void Add(uint8_t chan, int bits, int64_t timeUs);
  // Closes the windows that ended by nowUs: live use, once a second by the
  // clock, so a silent bus reads 0.
  void Advance(int64_t nowUs);

  int64_t WindowUs() const { return windowUs_; }
  int64_t TotalBits(uint8_t chan) const { return ch_[chan].total; }
  // The last closed window's bits; the busiest window's bits (the open one
  // included) and where it starts.
  int64_t LastBits(uint8_t chan) const { return ch_[chan].last; }
  int64_t PeakBits(uint8_t chan) const;
  int64_t PeakStartUs(uint8_t chan) const;

  // The channel's average over a run of runUs and its busiest window's
  // load (LoadPercent, PeakWindowPercent).
  double AveragePercent(uint8_t chan, int64_t runUs, uint32_t bitsPerSecond) const;
  double PeakPercent(uint8_t chan, int64_t runUs, uint32_t bitsPerSecond) const;

 private:
  struct Channel {
    int64_t total = 0;
    int64_t window = -1;  // index of the open window, -1 before the first frame
    int64_t open = 0;     // bits in it
    int64_t last = 0;
    int64_t peak = 0;
    int64_t peakWindow = 0;
  };
  void CloseUpTo(Channel& c, int64_t window);

  int64_t windowUs_;
  bool started_ = false;
  int64_t originUs_ = 0;
  std::array<Channel, Channels> ch_{};
};
