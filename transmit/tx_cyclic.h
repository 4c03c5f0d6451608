// The cyclic sender apart from any thread: the phase rule as a function of a
// line and a tick, one pass over the table, and the one pass loop that both
// the worker thread TRxThread and `zorvan send --period` run.
//
//   period 100, due 2000: a pass at 2150 sends it and sets 2100 (on phase),
//   the next pass sends again and sets 2200; a pass at 2250 instead sends
//   it and restarts it at 2255.
#pragma once

#include <atomic>

#include "link/clock.h"
#include "transmit/tx_table.h"

// A line found more than two periods late starts again this far ahead.
inline constexpr int32_t TxRestartMs = 5;

enum class TxDue : uint8_t {
  NotDue,     // its tick has not passed yet
  OnPhase,    // due; next due tick one period on, keeping the phase
  Restarted,  // due but more than two periods late; next due TxRestartMs ahead
};

// The phase rule for one cyclic line at tick now: when due, moves its due
// tick on and says how; the caller then sends it. Ticks are compared by
// their signed difference, so the rule holds across the wrap of the counter.
TxDue TxPhaseStep(T_CANMSG& line, Tick now);

// One pass over the table at tick now: every cyclic line that is due gets
// its next due tick and is handed to send, in table order, at most once.
// True when a line it sent is due again already (it was more than a period
// late): the next pass should follow at once.
template <class Send>
bool TxDuePass(T_CANTBL& table, Tick now, Send&& send) {
  bool behind = false;
  for (int i = 0; i < table.L; ++i) {
    T_TXLINE& line = table.Lines[i];
    if (line.TxOn == 0) continue;
    const TxDue due = TxPhaseStep(line, now);
    if (due == TxDue::NotDue) continue;
    behind = behind || TickBefore(line.Time, now);
    send(line);
  }
  return behind;
}

// The passes of the cyclic sender over one transmit table.
class TTxPasses {
 public:
  // adapterBusy: XOFF from the adapter (t_RXCOM::AdapterBusy); txEnabled:
  // the "Enable Tx" mirror. Both are read by the passing thread only.
  TTxPasses(TTransmit& tx, IClock& clock, const std::atomic<bool>& adapterBusy,
            const std::atomic<bool>& txEnabled)
      : tx_(tx), clock_(clock), adapterBusy_(adapterBusy), txEnabled_(txEnabled) {}

  // One pass, holding TxLock: nothing while the adapter is busy; else every
  // due line is sent with SendMsg. The clock is read under the lock, so a
  // pass that waited for the window does not take its lines for less late
  // than they are. Any thread. True when a line it sent is due again.
  bool TxScan();
  // The same with the pass's tick given, for tests that walk the timing.
  bool TxScan(Tick now);

  // The pass loop. Before each pass beforePass() may wait and says whether
  // to go on; a pass runs while "Enable Tx" is ticked; afterPass() then says
  // whether to go on. A pass that left a line behind is followed at once,
  // any other one waits for the clock's next tick (SleepPastNextTick), so
  // every pass sees a tick of its own.
  template <class Before, class After>
  void Run(Before&& beforePass, After&& afterPass) {
    for (;;) {
      if (!beforePass()) return;
      const bool behind = txEnabled_.load(std::memory_order_relaxed) && TxScan();
      if (!afterPass()) return;
      if (!behind) clock_.SleepPastNextTick();
    }
  }

 private:
  TTransmit& tx_;
  IClock& clock_;
  const std::atomic<bool>& adapterBusy_;
  const std::atomic<bool>& txEnabled_;
};
