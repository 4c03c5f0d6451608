// What lives for the whole process and exists before any window: the
// connection to the adapter (port, clock, receive ring, received table, poll
// loop), the transmit table, and the atomic mirrors of the switches the
// sender thread reads. The references name the connection's parts as the
// window and its tests reach them.
#pragma once

#include <atomic>
#include <memory>

#include "app/connection.h"
#include "transmit/tx_table.h"

struct TAppState {
  // Construct on the user-interface thread: it becomes the port's owner.
  explicit TAppState(std::unique_ptr<ISerialBackend> serial = MakeSystemSerialBackend())
      : conn(std::move(serial)) {}
  TAppState(const TAppState&) = delete;
  TAppState& operator=(const TAppState&) = delete;

  TConnection conn;
  IClock& clock = conn.Clock();
  TComPort& port = conn.Port();
  t_RXCOM& rx = conn.Rx();
  TRxMonitor& monitor = conn.Monitor();

  // Mirrors kept by the user-interface thread for the sender thread.
  std::atomic<bool> TwoChannels{false};  // "2 channels" format selected
  std::atomic<bool> TxEnabled{true};     // "Enable Tx" ticked

  // TxTable, EditMsg and TxLock; after the mirror it reads.
  TTransmit tx{port, clock, TwoChannels};
};
