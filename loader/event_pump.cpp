#include "loader/event_pump.h"

TTickPump::TTickPump(IClock& clock, std::function<void()> tick, int intervalMs)
    : clock_(clock), tick_(std::move(tick)), intervalMs_(intervalMs), nextTick_(clock.Now()) {}

void TTickPump::EventPass() {
  ++passes_;
  if (onPass_) onPass_();
  if (inTick_ || !tick_) return;
  const Tick now = clock_.Now();
  if (TickBefore(now, nextTick_)) return;
  // Like a window timer: a late tick runs once, the next one an interval on.
  nextTick_ = TickAdd(now, intervalMs_);
  inTick_ = true;
  ++ticks_;
  tick_();
  inTick_ = false;
}
