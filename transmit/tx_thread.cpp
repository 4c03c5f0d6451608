#include "transmit/tx_thread.h"

#ifdef __linux__
#include <pthread.h>
#include <sys/prctl.h>
#endif

TRxThread::TRxThread(TTransmit& tx, IClock& clock, const std::atomic<bool>& adapterBusy,
                     const std::atomic<bool>& txEnabled)
    : passes_(tx, clock, adapterBusy, txEnabled) {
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
  passes_.Run(
      [this] {
        std::unique_lock lock(runMu_);
        runCv_.wait(lock, [this] { return running_ || ending_; });
        if (ending_) return false;
        // Marked under the same lock that Suspend takes, so a pass either
        // starts before Suspend and is waited for, or does not start.
        inPass_ = true;
        return true;
      },
      [this] {
        {
          std::lock_guard lock(runMu_);
          inPass_ = false;
        }
        passCount_.fetch_add(1);
        runCv_.notify_all();
        return true;
      });
}
