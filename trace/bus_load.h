// The bits a CAN frame occupies on the wire, counted exactly (start of frame
// to the end of the interframe space, with the stuff bits its own bits and
// CRC give), and the bus load they make per channel over fixed windows.
#pragma once

#include <array>
#include <cstdint>

#include "trace/trace_frame.h"

// The three recessive bits after the end of frame before the next frame may
// start; counted with every frame so that a full bus reads 100 %.
inline constexpr int InterframeBits = 3;

// The CAN CRC-15 (polynomial 0x4599, start value 0) of `count` bits, the
// most significant first, taken from bits[] (one bit a byte, 0 or 1).
uint16_t CanCrc15(const uint8_t* bits, int count);

// Bits of the frame on the wire: start of frame, arbitration, control, data
// (none for a remote frame), CRC, with a stuff bit after every five equal
// bits from the start of frame to the end of the CRC; then CRC delimiter,
// acknowledge slot and delimiter, end of frame and interframe space.
int FrameBits(const CanFrame& f);

// The bounds over every identifier and data: no stuff bit at all, and a stuff
// bit after the first five bits and after every four from then on.
int FrameBitsMin(bool extended, bool remote, int len);
int FrameBitsMax(bool extended, bool remote, int len);

// Bits carried over a span of time stamps as percent of what the rate carries
// in it. Time stamps leave part of the first or last frame's own time on the
// wire out of the span, so the span is taken as at least the time the bits
// themselves take: a short burst reads at most 100 %. 0 for an empty span.
double AverageLoadPercent(int64_t bits, int64_t spanUs, uint32_t bitsPerSecond);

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

  // Bits in a window of the meter's length as percent of what the rate
  // carries in it.
  double Percent(int64_t bits, uint32_t bitsPerSecond) const;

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
