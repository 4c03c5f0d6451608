#include "loader/event_pump.h"

TTickPump::TTickPump(IClock& clock, std::function<void()> tick, int intervalMs)
    : clock_(clock), tick_(std::move(tick)), intervalMs_(intervalMs), nextTick_(clock.Now()) {}

void TTickPump::EventPass() {
  Pass(false);
}

void TTickPump::Pass(bool force) {
  ++passes_;
  if (onPass_) onPass_();
  if (inTick_ || !tick_) return;
  const Tick now = clock_.Now();
  if (!force && TickBefore(now, nextTick_)) return;
  // Like a window timer: a late tick runs once, the next one an interval on.
  nextTick_ = TickAdd(now, intervalMs_);
  inTick_ = true;
  ++ticks_;
  tick_();
  inTick_ = false;
}

void TTickPump::SleepUnless(int ms, const std::function<bool()>& done) {
  // Inside the tick no pass could file anything: a plain sleep.
  if (!wake_ || inTick_) {
    SleepMs(ms);
    return;
  }
  const int64_t until = wake_->NowUs() + int64_t{ms} * 1000;
  while (wake_->WaitInput(until)) {
    Pass(true);
    if (done()) return;
  }
}
