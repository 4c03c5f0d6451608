#include "can/frame_time.h"

#include <chrono>

int64_t SteadyNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

THostClock::THostClock()
    : originUs_(std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count()),
      steadyOriginUs_(SteadyNowUs()) {}

int64_t THostClock::NowUs() const {
  return originUs_ + (SteadyNowUs() - steadyOriginUs_);
}

int64_t TimeUnwrap::Next(std::optional<int32_t> stamp, int64_t hostUs) {
  if (!started_) {
    started_ = true;
    originUs_ = hostUs;
    lastHostUs_ = hostUs;
    stampMs_ = 0;
    lastHadStamp_ = stamp.has_value();
    if (stamp) lastStamp_ = *stamp;
    return hostUs;
  }
  const int64_t hostDeltaMs = (hostUs - lastHostUs_) / 1000;
  lastHostUs_ = hostUs;
  if (!stamp || !lastHadStamp_) {
    // No stamp to follow: the host's clock is the time, and the next stamp
    // starts counting from here.
    lastHadStamp_ = stamp.has_value();
    if (stamp) lastStamp_ = *stamp;
    stampMs_ = (hostUs - originUs_) / 1000;
    return hostUs;
  }
  int64_t delta = ((*stamp - lastStamp_) % StampRoundMs + StampRoundMs) % StampRoundMs;
  // Whole rounds the stamp cannot show: as many as the host's clock says
  // passed beyond the stamp's own step, to the nearest round.
  const int64_t missing = hostDeltaMs - delta;
  if (missing > StampRoundMs / 2)
    delta += (missing + StampRoundMs / 2) / StampRoundMs * StampRoundMs;
  stampMs_ += delta;
  lastStamp_ = *stamp;
  return originUs_ + stampMs_ * 1000;
}
