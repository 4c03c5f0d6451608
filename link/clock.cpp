#include "link/clock.h"

#include <chrono>
#include <thread>

Tick SteadyClock::Now() const {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<Tick>(static_cast<uint32_t>(ms));
}

void SteadyClock::SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SteadyClock::SleepPastNextTick() {
  using namespace std::chrono;
  // Wakes this far into the new millisecond, so that the tick has moved on
  // even with the wake-up a little early.
  constexpr auto margin = microseconds(20);
  const auto next = time_point_cast<milliseconds>(steady_clock::now()) + milliseconds(1);
  std::this_thread::sleep_until(next + margin);
}
