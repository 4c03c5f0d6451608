// What lives for the whole process and exists before any window: the serial
// port with its backend and clock, the receive buffer, the received table,
// the transmit table, and the atomic mirrors of the switches the sender
// thread reads.
#pragma once

#include <atomic>
#include <memory>

#include "link/clock.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "link/serial_backend.h"
#include "monitor/rx_table.h"
#include "transmit/tx_table.h"

struct TAppState {
  // Construct on the user-interface thread: it becomes the port's owner.
  explicit TAppState(std::unique_ptr<ISerialBackend> serial = MakeSystemSerialBackend())
      : backend(std::move(serial)), port(*backend, clock) {
    rx.Attach(&port);
  }
  TAppState(const TAppState&) = delete;
  TAppState& operator=(const TAppState&) = delete;

  SteadyClock clock;
  std::unique_ptr<ISerialBackend> backend;
  TComPort port;
  t_RXCOM rx;
  TRxMonitor monitor;

  // Mirrors kept by the user-interface thread for the sender thread.
  std::atomic<bool> TwoChannels{false};  // "2 channels" format selected
  std::atomic<bool> TxEnabled{true};     // "Enable Tx" ticked

  // TxTable, EditMsg and TxLock; after the mirror it reads.
  TTransmit tx{port, clock, TwoChannels};
};
