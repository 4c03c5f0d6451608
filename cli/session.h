// THeadlessSession: the adapter brought up as the window's Connect does it,
// without a window. Owns the port, the receive buffer, the received table,
// the poll loop and the event pump that runs the 10 ms tick when it is due.
#pragma once

#include <memory>
#include <string>

#include "app/adapter_config.h"
#include "app/poll_loop.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "link/serial_backend.h"
#include "loader/boot_proto.h"
#include "loader/event_pump.h"
#include "loader/loader_ops.h"
#include "monitor/rx_table.h"

class THeadlessSession final : public IPollSink {
 public:
  explicit THeadlessSession(std::unique_ptr<ISerialBackend> serial = MakeSystemSerialBackend());
  ~THeadlessSession() override;
  THeadlessSession(const THeadlessSession&) = delete;
  THeadlessSession& operator=(const THeadlessSession&) = delete;

  // Opens the port and sends the Connect sequence (with its waits); the poll
  // tick is due from then on. False, with the window's text for a port that
  // will not open in *why, when the port does not open.
  bool Connect(const std::string& portName, const AdapterSettings& settings, std::string* why);
  // Closes the port; nothing is sent. Safe to call twice.
  void Disconnect();
  bool Connected() const { return connected_; }
  // True once the device said it has gone (unplugged while connected).
  bool AdapterLost() const { return connected_ && port_.DeviceGone(); }

  // The loader's waits: an event pass runs Timer1Timer when its 10 ms are up
  // (never inside itself), a sleep sleeps.
  TTickPump& Pump() { return pump_; }

  IClock& Clock() { return clock_; }
  TComPort& Port() { return port_; }
  t_RXCOM& Rx() { return rx_; }
  TRxMonitor& Monitor() { return monitor_; }
  TPollLoop& PollLoop() { return poll_; }

  // IPollSink: nothing is shown; the received table is still kept, as the
  // reply capture reads its rows.
  PollSwitches Switches() const override;
  void ShowRates(int32_t, int32_t) override {}
  void ConsoleLine(std::string_view) override {}
  void RxIndicator(IndicatorColour) override {}
  void SetRowCount(int) override {}
  void SetCell(int, int, std::string_view) override {}

 private:
  SteadyClock clock_;
  std::unique_ptr<ISerialBackend> backend_;
  TComPort port_;
  t_RXCOM rx_;
  TRxMonitor monitor_;
  TPollLoop poll_;
  bool timeStamps_ = true;
  bool connected_ = false;
  TTickPump pump_;
};

// The poll loop's lock and reply-capture stages, joined to the loader.
class TLoaderStages final : public IPollStages {
 public:
  TLoaderStages(TLoaderOps& ops, TBootClient& boot) : ops_(ops), boot_(boot) {}
  bool LockRunActive() const override { return ops_.LockRunActive(); }
  void LockStep() override { ops_.LockStep(); }
  void CaptureReply(const T_CANMSG& row) override { boot_.CaptureReply(row); }
  void RefreshTxCounts() override {}

 private:
  TLoaderOps& ops_;
  TBootClient& boot_;
};
