#include "transmit/tx_table.h"

#include <cstring>

#include "link/com_port.h"

void T_CANTBL::Create() {
  for (auto& line : Lines) line = T_CANMSG{};
  L = 0;
  cuLine = -1;
}

TTransmit::TTransmit(TComPort& port, IClock& clock, const std::atomic<bool>& twoChannels)
    : port_(port), clock_(clock), twoChannels_(twoChannels) {}

void TTransmit::LoadEditor() {}
void TTransmit::RefreshTxGrid() {}
void TTransmit::RefreshTxCounts() {}
void TTransmit::StoreLine(int) {}
void TTransmit::SelectLine(int) {}
void TTransmit::btCopyTxClick() {}
void TTransmit::btUpdClick() {}
void TTransmit::btDelTxClick() {}
void TTransmit::bt_TXClick() {}
void TTransmit::ToggleTxOn(int) {}
void TTransmit::StartUp() {}
bool TTransmit::CanCopy() const {
  return true;
}
void TTransmit::SendMsg(T_CANMSG&) {}
