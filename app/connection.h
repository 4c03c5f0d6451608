// TConnection: the adapter as every front end reaches it, the window and the
// command line alike. Owns the serial port with its backend and clock, the
// receive ring, the received table, the poll loop (its stages and frame
// taps are added by the subsystems) and the bus-load gauge it shows; connects
// (open, then the Connect sequence) and disconnects, and keeps what the user
// is told of a stall.
// Construct on the user-interface thread: it becomes the port's owner.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/adapter_config.h"
#include "app/adapter_dialect.h"
#include "app/bus_load_gauge.h"
#include "app/poll_loop.h"
#include "app/tx_stall.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "link/serial_backend.h"
#include "loader/event_pump.h"
#include "monitor/rx_table.h"

class TConnection final {
 public:
  // The steady clock when none is given.
  explicit TConnection(std::unique_ptr<ISerialBackend> serial = MakeSystemSerialBackend(),
                       std::unique_ptr<IClock> clock = nullptr);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Where the poll tick shows. Without one (the command line) nothing is
  // shown, the received table is still kept (the reply capture reads its
  // rows) and time stamps are read as the last Connect switched them.
  void SetSink(IPollSink* sink);

  // Opens the port and sends the Connect sequence (with its waits); the
  // ring starts empty and no flow stop is left over; the rates, the bus load
  // and the count of dropped lines start again. False, with the text
  // for a port that will not open (it names the port and the reason) in
  // *why, when the port does not open; nothing is sent then.
  bool Connect(const std::string& portName, const AdapterSettings& settings, std::string* why);
  // Closes the port; nothing is sent. Safe when not connected.
  void Disconnect();
  bool Connected() const { return connected_; }
  // True once the device said it has gone (unplugged while connected).
  bool AdapterLost() const { return connected_ && port_.DeviceGone(); }
  // The port of the last Connect.
  const std::string& PortName() const { return portName_; }
  // Lines of the last Connect sequence whose answer (CR or BEL) is still
  // to come: with the base sequence every line it sent; with FD, bus
  // status or listen only those whose answer Connect did not read itself.
  int ConnectLines() const { return connectLines_; }
  // What the adapter speaks beyond the base commands, as the last Connect
  // found it (all off when the settings asked for none of it).
  const TAdapterDialect& Dialect() const { return dialect_; }
  // The status the adapter reports, polled once a second in the tick while
  // "CAN FD" or "bus status" is on and the adapter answers "F".
  const TStatusPoll& StatusPoll() const { return status_; }
  // The adapter speaks the FD extension and FD is on for this connection:
  // false for every classic adapter. Senders refuse an FD frame while it is
  // false rather than let the adapter refuse or mangle it.
  bool SpeaksFd() const { return dialect_.fd; }

  // The port's stall state changed (ITxSink::TxStall): the note to show,
  // once per change and only while connected.
  std::optional<TTxStallNote> TxStallChange(bool stalled);

  // The loader's waits without a window: an event pass runs the poll tick
  // when its 10 ms are up (never inside itself) while connected; a sleep
  // sleeps. On the steady clock a reply wait (SleepUnless) wakes when the
  // port has input and runs the tick then.
  TTickPump& Pump() { return pump_; }
  // Where a front end's pump learns that the port has input: null unless
  // the connection runs on the steady clock.
  IInputWake* InputWake();

  IClock& Clock() { return *clock_; }
  TComPort& Port() { return port_; }
  t_RXCOM& Rx() { return rx_; }
  TRxMonitor& Monitor() { return monitor_; }
  TPollLoop& PollLoop() { return poll_; }
  // Counts every frame filed and sent; the rate display shows its loads.
  TBusLoadGauge& BusLoad() { return gauge_; }

 private:
  class TQuietSink;
  class TPortWake;

  // The Connect sequence with FD, bus status or listen only asked for: the
  // base sequence with the version asked first, "Yn" before the rate and
  // "L" for "O", each answer read before the next step depends on it.
  // Returns the answers still to come.
  int ConfigureDialect(const AdapterSettings& settings);
  // Reads the adapter's lines until done(line) is true, or the answers
  // counted from answersAt reach `answers` (when above 0), or ms pass.
  // The lines read are answers of the sequence and are filed nowhere.
  template <typename Done>
  void AwaitAnswer(Done done, int64_t answersAt, int answers, int ms);

  std::unique_ptr<IClock> clock_;
  std::unique_ptr<ISerialBackend> backend_;
  TComPort port_;
  t_RXCOM rx_;
  TRxMonitor monitor_;
  std::unique_ptr<TQuietSink> quiet_;
  TPollLoop poll_;
  TBusLoadGauge gauge_;
  TTickPump pump_;
  std::unique_ptr<TPortWake> wake_;
  TTxStallNotes stall_;
  TStatusPoll status_;
  TAdapterDialect dialect_;
  std::string portName_;
  int connectLines_ = 0;
  bool connected_ = false;
};
