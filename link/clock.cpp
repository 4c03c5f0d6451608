#include "link/clock.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono;

// A sleeping thread wakes some tens of microseconds after its time (more on
// a busy machine). So a pause ends early by about what the thread's recent
// wake-ups typically came late, plus a little, and spins the rest: the
// loader's 1 ms pauses, 32 to a page, last 1 ms and not 1.1. The cyclic
// sender's wait for the next millisecond does not spin: it wakes every
// millisecond for as long as the window is connected, and its spins took
// the core the adapter's reader and the window's tick need (the received
// lines a second fell from over a million to some tens of thousands).
constexpr auto SpinMargin = microseconds(5);
constexpr auto SpinMax = microseconds(200);
// How late this thread's wake-ups come, at about the median: a step up for
// a later wake-up, one down for an earlier one, so one long stall (the
// thread not run for a while) barely moves it and the spin stays short.
thread_local nanoseconds wakeLate = microseconds(50);
constexpr auto WakeLateStep = microseconds(1);
#ifdef __linux__
// The system may wake a sleeper up to its timer slack late (50 us by
// default) to batch wake-ups; 1 us for the sleep.
constexpr unsigned long SleepSlackNs = 1000;
#endif

// Returns at until or just after, never before; with spin, closer after.
void SleepUntil(steady_clock::time_point until, bool spin) {
  const auto wake = spin ? until - std::min<nanoseconds>(wakeLate + SpinMargin, SpinMax) : until;
  if (steady_clock::now() < wake) {
#ifdef __linux__
    const int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    const bool lower = slack > static_cast<int>(SleepSlackNs);
    if (lower) prctl(PR_SET_TIMERSLACK, SleepSlackNs, 0UL, 0UL, 0UL);
#endif
    std::this_thread::sleep_until(wake);
    // Only the spinning pauses learn how late wake-ups come.
    const nanoseconds late = steady_clock::now() - wake;
    if (spin && late > wakeLate) {
      wakeLate = std::min<nanoseconds>(wakeLate + WakeLateStep, SpinMax);
    } else if (spin && wakeLate >= WakeLateStep) {
      wakeLate -= WakeLateStep;
    }
#ifdef __linux__
    // The thread's own slack again, for its other timers.
    if (lower) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0UL, 0UL, 0UL);
#endif
  }
  while (steady_clock::now() < until) {
  }
}

}  // namespace

Tick SteadyClock::Now() const {
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<Tick>(static_cast<uint32_t>(ms));
}

void SteadyClock::SleepMs(int ms) {
  SleepUntil(steady_clock::now() + milliseconds(ms), true);
}

void SteadyClock::SleepPastNextTick() {
  // Ends on the new millisecond itself (the sleep never ends early), so the
  // caller's Now() is the new tick.
  SleepUntil(time_point_cast<milliseconds>(steady_clock::now()) + milliseconds(1), false);
}
