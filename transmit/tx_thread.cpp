#include "transmit/tx_thread.h"

TRxThread::TRxThread(TTransmit& tx, IClock& clock, const std::atomic<bool>& adapterBusy,
                     const std::atomic<bool>& txEnabled)
    : tx_(tx), clock_(clock), adapterBusy_(adapterBusy), txEnabled_(txEnabled) {}
TRxThread::~TRxThread() = default;
void TRxThread::Resume() {}
void TRxThread::Suspend() {}
bool TRxThread::Suspended() const {
  return true;
}
void TRxThread::TxScan() {}
void TRxThread::TxScan(Tick) {}
