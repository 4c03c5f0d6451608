#include "transmit/tx_thread.h"

#include <chrono>

#ifdef __linux__
#include <pthread.h>
#endif

namespace {

// A pass after a wake-up this long past the start of a millisecond finds
// the new tick for certain.
constexpr auto TickMargin = std::chrono::microseconds(20);

// Sleeps about TxPassSleepMs. On the steady clock it wakes just after the
// next millisecond begins, as a wait on the system's millisecond timer does:
// every pass then sees a tick of its own, and a line due every millisecond
// goes out every millisecond instead of falling behind by the pass's own
// time at each round.
void PassSleep(IClock& clock) {
  if (dynamic_cast<SteadyClock*>(&clock) == nullptr) {
    clock.SleepMs(TxPassSleepMs);
    return;
  }
  using namespace std::chrono;
  const auto now = steady_clock::now();
  const auto next = time_point_cast<milliseconds>(now) + milliseconds(TxPassSleepMs);
  std::this_thread::sleep_until(next + TickMargin);
}

}  // namespace

TRxThread::TRxThread(TTransmit& tx, IClock& clock, const std::atomic<bool>& adapterBusy,
                     const std::atomic<bool>& txEnabled)
    : tx_(tx), clock_(clock), adapterBusy_(adapterBusy), txEnabled_(txEnabled) {
  thread_ = std::thread([this] { Execute(); });
}

TRxThread::~TRxThread() {
  {
    std::lock_guard lock(runMu_);
    ending_ = true;
  }
  runCv_.notify_all();
  thread_.join();
}

void TRxThread::Resume() {
  {
    std::lock_guard lock(runMu_);
    running_ = true;
  }
  runCv_.notify_all();
}

void TRxThread::Suspend() {
  std::unique_lock lock(runMu_);
  running_ = false;
  runCv_.wait(lock, [this] { return !inPass_; });
}

bool TRxThread::Suspended() const {
  std::lock_guard lock(runMu_);
  return !running_;
}

void TRxThread::Execute() {
#ifdef __linux__
  pthread_setname_np(pthread_self(), TxThreadName);
#endif
  for (;;) {
    {
      std::unique_lock lock(runMu_);
      runCv_.wait(lock, [this] { return running_ || ending_; });
      if (ending_) return;
      // Marked under the same lock that Suspend takes, so a pass either
      // starts before Suspend and is waited for, or does not start.
      inPass_ = true;
    }
    if (txEnabled_.load(std::memory_order_relaxed)) TxScan();
    {
      std::lock_guard lock(runMu_);
      inPass_ = false;
    }
    runCv_.notify_all();
    PassSleep(clock_);
  }
}

void TRxThread::TxScan() {
  TxLockGuard lock(tx_.TxLock);
  if (adapterBusy_.load(std::memory_order_acquire)) return;
  // Read under the lock: a pass that waited for the window must not take
  // its lines for less late than they are.
  ScanLocked(clock_.Now());
}

void TRxThread::TxScan(Tick now) {
  TxLockGuard lock(tx_.TxLock);
  if (adapterBusy_.load(std::memory_order_acquire)) return;
  ScanLocked(now);
}

// Ticks are compared by their signed difference, so the rule holds across
// the wrap of the counter.
void TRxThread::ScanLocked(Tick now) {
  T_CANTBL& t = tx_.TxTable;
  for (int i = 0; i < t.L; ++i) {
    T_CANMSG& line = t.Lines[i];
    if (line.TxOn == 0) continue;
    if (TickDiff(line.Time, now) >= 0) continue;  // due only once its tick has passed
    const int64_t late = TickDiff(now, line.Time);
    if (2 * static_cast<int64_t>(line.Period) >= late) {
      line.Time = TickAdd(line.Time, line.Period);  // keeps the phase
    } else {
      line.Time = TickAdd(now, TxRestartMs);
    }
    tx_.SendMsg(line);
  }
}
