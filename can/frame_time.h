// The frame's own time: the host's clock that files frames, and the unwrap
// of the adapter's time stamps that gives a run one continuous time.
#pragma once

#include <cstdint>
#include <optional>

// The steady clock in microseconds (from an unspecified start): for
// intervals and deadlines, never for a frame's time.
int64_t SteadyNowUs();

// Microseconds since the Unix epoch from the system clock, then counted on
// the steady clock, so a clock step during a run never moves time back.
// NowUs may be called from any thread.
class THostClock {
 public:
  THostClock();
  int64_t NowUs() const;

 private:
  int64_t originUs_;
  int64_t steadyOriginUs_;
};

// The adapter's time stamp counts milliseconds and starts again every
// 60,000 ms. A recording needs one continuous time: it starts at the host's
// clock at the first frame and then follows the adapter's stamps, with the
// host's clock telling how many whole rounds passed in a long silence.
class TimeUnwrap {
 public:
  static constexpr int32_t StampRoundMs = 60000;

  // hostUs: the host's receive time (monotonic, microseconds since the
  // epoch). stamp: the adapter's time stamp, when time stamps are on.
  int64_t Next(std::optional<int32_t> stamp, int64_t hostUs);

 private:
  bool started_ = false;
  int64_t originUs_ = 0;  // host time of the first frame
  int64_t stampMs_ = 0;   // unwrapped stamp time since the first frame
  int32_t lastStamp_ = 0;
  int64_t lastHostUs_ = 0;
  bool lastHadStamp_ = false;
};
