// TraceStats: a recording summarised as it streams by: duration, frames and
// bus load per channel, and per message (channel, identifier, frame type) the
// count, the mean period, the jitter of the period and the lengths seen.
// Memory grows with the number of messages only, never with the frames.
//
// Jitter of a period is |interval - mean period|. Its p50 and p99 come from a
// histogram per message of each interval's distance from a reference period
// (the median of the message's first 16 intervals): exact to the
// microsecond below 128 us of distance, within 1/128 of the distance above;
// the maximum is exact, and so is everything for a message of at most 17
// frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "trace/bus_load.h"
#include "trace/trace_frame.h"

struct MessageStats {
  uint8_t chan = 0;
  bool extended = false;
  bool remote = false;
  bool fd = false;  // CAN FD frames (the identifier's classic ones count with them)
  uint32_t id = 0;
  int64_t count = 0;
  uint16_t dlcSeen = 0;  // bit n: a frame of length code n (FdLenOfCode[n] bytes) was seen
  // With two frames or more.
  std::optional<double> meanPeriodUs;
  // With three frames or more.
  struct Jitter {
    double p50Us = 0, p99Us = 0, maxUs = 0;
  };
  std::optional<Jitter> jitter;
};

struct ChannelStats {
  int64_t frames = 0;
  int64_t bits = 0;
  int64_t peakWindowBits = 0;
  int64_t peakWindowStartUs = 0;
};

struct TraceSummary {
  int64_t frames = 0;               // error frames included
  int64_t errorFrames = 0;          // of the frames; no message of their own
  int64_t fdFrames = 0;             // of the frames
  int64_t firstUs = 0, lastUs = 0;  // the earliest and the latest time
  int64_t windowUs = 0;             // of the highest-load figure
  std::array<ChannelStats, BusLoadMeter::Channels> channels{};
  std::vector<MessageStats> messages;  // by channel, then identifier

  int64_t DurationUs() const { return lastUs - firstUs; }
  // Average load of a channel over the recording's duration; the highest
  // window's load (a recording shorter than the window: its average). The
  // one rule of trace/bus_load.h: never above 100 %.
  double AveragePercent(uint8_t chan, uint32_t bitsPerSecond) const;
  double PeakPercent(uint8_t chan, uint32_t bitsPerSecond) const;
};

class TraceStats {
 public:
  // The window of the highest-load figure.
  static constexpr int64_t LoadWindowUs = 100'000;

  TraceStats();
  ~TraceStats();
  // The rates an FD frame's two phases go at on a channel (bit/s), for its
  // time on the wire in nominal bits (FrameBitsAt); set before the frames
  // come. Unset (0): both phases at one rate.
  void SetBitRates(uint8_t chan, uint32_t nominal, uint32_t data);
  void Add(const CanFrame& f);
  TraceSummary Summary() const;

 private:
  struct Message;
  BusLoadMeter load_{LoadWindowUs};
  std::array<int64_t, BusLoadMeter::Channels> frames_{};
  int64_t total_ = 0, errors_ = 0, fd_ = 0;
  std::array<uint32_t, BusLoadMeter::Channels> nominal_{}, data_{};
  int64_t firstUs_ = 0, lastUs_ = 0;
  std::unordered_map<uint32_t, std::unique_ptr<Message>> messages_;
};
