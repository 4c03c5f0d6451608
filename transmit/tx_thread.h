// TRxThread: the cyclic sender's thread, which runs its pass loop
// (transmit/tx_cyclic.h) over the transmit table. It is one of several
// threads of the window (docs/design.md lists them and their locks); it
// shares the transmit table under TxLock and the port under SendLock.
// Created suspended; Resume after Connect, Suspend before Disconnect closes
// the port; ended and joined when it is destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "link/clock.h"
#include "transmit/tx_cyclic.h"
#include "transmit/tx_table.h"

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
  // Passes run since the thread started (a pass with "Enable Tx" unticked
  // counts too), so a test can wait for passes instead of for time.
  int64_t PassCount() const { return passCount_.load(); }

  // One pass of the worker's own kind (TTxPasses::TxScan), from any thread.
  bool TxScan() { return passes_.TxScan(); }
  bool TxScan(Tick now) { return passes_.TxScan(now); }

 private:
  void Execute();

  TTxPasses passes_;

  mutable std::mutex runMu_;
  std::condition_variable runCv_;
  bool running_ = false;  // under runMu_
  bool inPass_ = false;   // under runMu_
  bool ending_ = false;   // under runMu_
  std::atomic<int64_t> passCount_{0};
  std::thread thread_;
};
