// TRxThread: the one worker thread, which sends the cyclic lines of the
// transmit table. Created suspended; Resume after Connect, Suspend before
// Disconnect closes the port; ended and joined when it is destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "link/clock.h"
#include "transmit/tx_table.h"

// A line found more than two periods late starts again this far ahead.
inline constexpr int32_t TxRestartMs = 5;
// The worker's name in the system's thread list (at most 15 characters).
inline constexpr char TxThreadName[] = "zorvan-tx";

class TRxThread {
 public:
  // adapterBusy: XOFF from the adapter (t_RXCOM::AdapterBusy); txEnabled:
  // the "Enable Tx" mirror. Both are read on the worker only.
  TRxThread(TTransmit& tx, IClock& clock, const std::atomic<bool>& adapterBusy,
            const std::atomic<bool>& txEnabled);
  // Ends the thread without a further pass and joins it.
  ~TRxThread();
  TRxThread(const TRxThread&) = delete;
  TRxThread& operator=(const TRxThread&) = delete;

  // Lets passes run; nothing when already running.
  void Resume();
  // Stops further passes and returns once no pass is in progress; nothing
  // when already suspended. Not from the worker itself.
  void Suspend();
  bool Suspended() const;

  // One pass over the table, holding TxLock: reads the clock under the lock
  // and sends every cyclic line that is due. Any thread. True when a line
  // it sent is due again already (it was more than a period late): the next
  // pass then follows without the sleep, so that the line catches up on its
  // phase instead of staying late until the restart rule drops its sends.
  bool TxScan();
  // The same with the pass's tick given, for tests that walk the timing.
  bool TxScan(Tick now);

 private:
  void Execute();
  bool ScanLocked(Tick now);

  TTransmit& tx_;
  IClock& clock_;
  const std::atomic<bool>& adapterBusy_;
  const std::atomic<bool>& txEnabled_;

  mutable std::mutex runMu_;
  std::condition_variable runCv_;
  bool running_ = false;  // under runMu_
  bool inPass_ = false;   // under runMu_
  bool ending_ = false;   // under runMu_
  std::thread thread_;
};
