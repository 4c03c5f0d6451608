/*
 * Applies the phase rule to one cyclic line and runs the passes that, holding TxLock, send every
 * due line unless the adapter is busy.
 */
#include "transmit/tx_cyclic.h"

TxDue TxPhaseStep(T_CANMSG& line, Tick now) {
  if (TickDiff(line.Time, now) >= 0) return TxDue::NotDue;  // due only once its tick has passed
  const int64_t late = TickDiff(now, line.Time);
  // Up to two periods late keeps the phase: period 100, due 2000, now 2150 gives due 2100.
  if (2 * static_cast<int64_t>(line.Period) >= late) {
    line.Time = TickAdd(line.Time, line.Period);
    return TxDue::OnPhase;
  }
  line.Time = TickAdd(now, TxRestartMs);
  return TxDue::Restarted;
}

bool TTxPasses::TxScan() {
  TxLockGuard lock(tx_.TxLock);
  if (adapterBusy_.load(std::memory_order_acquire)) return false;
  return TxDuePass(tx_.TxTable, clock_.Now(), [this](T_TXLINE& m) { tx_.SendMsg(m); });
}

bool TTxPasses::TxScan(Tick now) {
  TxLockGuard lock(tx_.TxLock);
  if (adapterBusy_.load(std::memory_order_acquire)) return false;
  return TxDuePass(tx_.TxTable, now, [this](T_TXLINE& m) { tx_.SendMsg(m); });
}
