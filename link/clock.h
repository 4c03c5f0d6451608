// The millisecond tick every deadline is taken on: a signed 32-bit value,
// compared by signed difference so that a wrap of the counter is harmless.
#pragma once

#include <atomic>
#include <cstdint>

using Tick = int32_t;

// a - b as the signed distance between two ticks, wrap included.
inline constexpr int32_t TickDiff(Tick a, Tick b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// True when a lies before b ("the deadline a is passed at b").
inline constexpr bool TickBefore(Tick a, Tick b) {
  return TickDiff(a, b) < 0;
}
inline constexpr Tick TickAdd(Tick a, int32_t ms) {
  return static_cast<Tick>(static_cast<uint32_t>(a) + static_cast<uint32_t>(ms));
}

class IClock {
 public:
  virtual ~IClock() = default;
  virtual Tick Now() const = 0;
  virtual void SleepMs(int ms) = 0;
  // Sleeps until just after the next tick begins, so that the caller's next
  // Now() is a new tick: a loop of these runs once per tick without falling
  // behind by its own running time. A clock without finer time sleeps 1 ms.
  virtual void SleepPastNextTick() { SleepMs(1); }
};

// The process's steady clock in milliseconds.
class SteadyClock final : public IClock {
 public:
  Tick Now() const override;
  void SleepMs(int ms) override;
  void SleepPastNextTick() override;
};

// A clock for tests: time moves only when told; SleepMs advances it.
class FakeClock final : public IClock {
 public:
  explicit FakeClock(Tick start = 0) : now_(start) {}
  Tick Now() const override { return now_.load(); }
  void SleepMs(int ms) override { Advance(ms); }
  void Set(Tick t) { now_.store(t); }
  // Atomic read-modify-write: sleeps on several threads all count. Signed
  // atomic arithmetic wraps, as the tick does.
  void Advance(int32_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<Tick> now_;
};
