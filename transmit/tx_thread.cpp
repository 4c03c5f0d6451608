#include "transmit/tx_thread.h"

#ifdef __linux__
#include <pthread.h>
#include <sys/prctl.h>
#endif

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
  // The default 50 us of timer slack would be added to every pass's wake-up.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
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
    const bool behind = txEnabled_.load(std::memory_order_relaxed) && TxScan();
    {
      std::lock_guard lock(runMu_);
      inPass_ = false;
    }
    runCv_.notify_all();
    // A wait on the next tick rather than a plain 1 ms: every pass then sees
    // a tick of its own, and a line due every millisecond is not held back
    // by the pass's own time at each round.
    if (!behind) clock_.SleepPastNextTick();
  }
}

bool TRxThread::TxScan() {
  TxLockGuard lock(tx_.TxLock);
  if (adapterBusy_.load(std::memory_order_acquire)) return false;
  // Read under the lock: a pass that waited for the window must not take
  // its lines for less late than they are.
  return ScanLocked(clock_.Now());
}

bool TRxThread::TxScan(Tick now) {
  TxLockGuard lock(tx_.TxLock);
  if (adapterBusy_.load(std::memory_order_acquire)) return false;
  return ScanLocked(now);
}

// Ticks are compared by their signed difference, so the rule holds across
// the wrap of the counter.
bool TRxThread::ScanLocked(Tick now) {
  bool behind = false;
  T_CANTBL& t = tx_.TxTable;
  for (int i = 0; i < t.L; ++i) {
    T_CANMSG& line = t.Lines[i];
    if (line.TxOn == 0) continue;
    if (TickDiff(line.Time, now) >= 0) continue;  // due only once its tick has passed
    const int64_t late = TickDiff(now, line.Time);
    if (2 * static_cast<int64_t>(line.Period) >= late) {
      line.Time = TickAdd(line.Time, line.Period);  // keeps the phase
      behind = behind || TickBefore(line.Time, now);
    } else {
      line.Time = TickAdd(now, TxRestartMs);
    }
    tx_.SendMsg(line);
  }
  return behind;
}
