// The window's event pump for the loader's waits: an event pass processes the
// pending Qt events (Timer1 and clicks run inside it), a sleep blocks the
// user-interface thread for the few milliseconds asked.
#pragma once

#include <QCoreApplication>

#include "link/clock.h"
#include "loader/event_pump.h"

class TWindowPump final : public IEventPump {
 public:
  explicit TWindowPump(IClock& clock) : clock_(clock) {}
  void EventPass() override { QCoreApplication::processEvents(); }
  void SleepMs(int ms) override { clock_.SleepMs(ms); }
  Tick Now() const override { return clock_.Now(); }

 private:
  IClock& clock_;
};
