// How a loader operation waits: one pass of pending events (the poll tick
// runs inside it and captures replies), a millisecond sleep, a sleep that
// may end early once what it waits for has come, and the clock that
// deadlines are taken on. The window processes its Qt events; the command
// line and the tests use TTickPump, which runs the tick itself.
#pragma once

#include <cstdint>
#include <functional>

#include "link/clock.h"

class IEventPump {
 public:
  virtual ~IEventPump() = default;
  virtual void EventPass() = 0;
  virtual void SleepMs(int ms) = 0;
  // Sleeps ms, or less once done() holds. A pump that can tell when input
  // arrives makes a pass then (the poll tick files what came), so a reply
  // ends the wait at once instead of at the next pass; done() is asked only
  // after such a pass. This default cannot tell, and sleeps ms.
  virtual void SleepUnless(int ms, const std::function<bool()>& done) {
    (void)done;
    SleepMs(ms);
  }
  virtual Tick Now() const = 0;
};

// What lets TTickPump wake when input arrives: a fine steady time and a wait
// for input on it.
class IInputWake {
 public:
  virtual ~IInputWake() = default;
  virtual int64_t NowUs() const = 0;
  // Blocks until input is waiting (true) or untilUs has come (false).
  virtual bool WaitInput(int64_t untilUs) = 0;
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
  // With an input wake set: each time input arrives, a pass that runs the
  // tick at once (due or not; never inside itself), then done() is asked.
  // Without one it sleeps ms. Either way it lasts ms unless done() holds.
  void SleepUnless(int ms, const std::function<bool()>& done) override;
  Tick Now() const override { return clock_.Now(); }

  // Where SleepUnless learns of input; null (the start): nowhere. Its time
  // must run with the clock's.
  void SetInputWake(IInputWake* wake) { wake_ = wake; }

  // Called on every pass before the tick is considered (a test's script).
  void SetOnPass(std::function<void()> onPass) { onPass_ = std::move(onPass); }
  int Passes() const { return passes_; }
  int Ticks() const { return ticks_; }

 private:
  IClock& clock_;
  std::function<void()> tick_;
  std::function<void()> onPass_;
  IInputWake* wake_ = nullptr;
  int intervalMs_;
  Tick nextTick_;
  bool inTick_ = false;
  int passes_ = 0;
  int ticks_ = 0;

  // One pass; the tick runs when due, or whenever it may with force.
  void Pass(bool force);
};
