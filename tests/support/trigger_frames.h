// Frames for trigger rounds, with their own times: a background frame
// (0x100) every 500 ms from 0 to 12 s plus the events (time in ms,
// identifier), in time order; and the times a round should hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "can/can_frame.h"

inline std::vector<CanFrame> TriggerFrames(std::vector<std::pair<int64_t, uint32_t>> events,
                                           int64_t baseUs = 0) {
  for (int64_t ms = 0; ms <= 12000; ms += 500) events.emplace_back(ms, 0x100);
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CanFrame> out;
  for (const auto& [ms, id] : events) {
    CanFrame f;
    f.timeUs = baseUs + ms * 1000;
    f.id = id;
    f.len = 1;
    f.data[0] = static_cast<uint8_t>(out.size());
    out.push_back(f);
  }
  return out;
}

// The times (ms after baseUs) of the frames in [from, to] ms, both included.
inline std::vector<int64_t> TimesBetween(const std::vector<CanFrame>& frames, int64_t from,
                                         int64_t to, int64_t baseUs = 0) {
  std::vector<int64_t> out;
  for (const auto& f : frames) {
    const int64_t us = f.timeUs - baseUs;
    if (us >= from * 1000 && us <= to * 1000) out.push_back(us / 1000);
  }
  return out;
}
