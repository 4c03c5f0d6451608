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
