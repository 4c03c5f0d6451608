// The window's event pump for the loader's waits: an event pass processes the
// pending Qt events (Timer1 and clicks run inside it), a sleep blocks the
// user-interface thread for the few milliseconds asked. A reply wait wakes
// when the port has input and runs the window's tick at once, so a reply
// that comes in a millisecond is seen then and not at the next 10 ms timer.
#pragma once

#include <QCoreApplication>
#include <functional>

#include "link/clock.h"
#include "loader/event_pump.h"

class TWindowPump final : public IEventPump {
 public:
  // tick runs the window's poll tick and says whether it ran (it does not
  // run inside itself); wake may be null, and then a reply wait just sleeps.
  TWindowPump(IClock& clock, IInputWake* wake, std::function<bool()> tick)
      : clock_(clock), wake_(wake), tick_(std::move(tick)) {}
  void EventPass() override { QCoreApplication::processEvents(); }
  void SleepMs(int ms) override { clock_.SleepMs(ms); }
  void SleepUnless(int ms, const std::function<bool()>& done) override {
    if (!wake_ || !tick_) {
      SleepMs(ms);
      return;
    }
    const int64_t until = wake_->NowUs() + int64_t{ms} * 1000;
    while (wake_->WaitInput(until)) {
      // Inside the tick nothing can file the input: wait the rest out.
      if (!tick_()) {
        const int64_t left = until - wake_->NowUs();
        if (left > 0) clock_.SleepMs(static_cast<int>((left + 999) / 1000));
        return;
      }
      if (done()) return;
    }
  }
  Tick Now() const override { return clock_.Now(); }

 private:
  IClock& clock_;
  IInputWake* wake_;
  std::function<bool()> tick_;
};
