// How a loader operation waits: one pass of pending events (the poll tick
// runs inside it and captures replies), a millisecond sleep, and the clock
// that deadlines are taken on. The window processes its Qt events; the
// command line and the tests use TTickPump, which runs the tick itself.
#pragma once

#include <functional>

#include "link/clock.h"

class IEventPump {
 public:
  virtual ~IEventPump() = default;
  virtual void EventPass() = 0;
  virtual void SleepMs(int ms) = 0;
  virtual Tick Now() const = 0;
};

// Runs tick whenever it is due, every intervalMs on clock, at an event pass.
// A tick never re-enters itself: a pass made from inside the tick (a command
// sent by the lock step) runs no second one. With a FakeClock it is a
// scripted pump: time moves only by the sleeps (and by what tick or
// the optional extra pass work do to the clock).
class TTickPump final : public IEventPump {
 public:
  TTickPump(IClock& clock, std::function<void()> tick, int intervalMs = 10);

  void EventPass() override;
  void SleepMs(int ms) override { clock_.SleepMs(ms); }
  Tick Now() const override { return clock_.Now(); }

  // Called on every pass before the tick is considered (a test's script).
  void SetOnPass(std::function<void()> onPass) { onPass_ = std::move(onPass); }
  int Passes() const { return passes_; }
  int Ticks() const { return ticks_; }

 private:
  IClock& clock_;
  std::function<void()> tick_;
  std::function<void()> onPass_;
  int intervalMs_;
  Tick nextTick_;
  bool inTick_ = false;
  int passes_ = 0;
  int ticks_ = 0;
};
