// Timer1Timer: the 10 ms heartbeat while connected. Shows the rates once a
// second, drains every complete line from the receive buffer, decodes it,
// logs it, files it into the received table and writes its grid row.
// IdleProc fades the RX/TX lamps back to the menu colour.
//
// Core code: what a tick shows goes to an IPollSink, which the main window
// implements; the later stages (lock step, reply capture, transmit counts)
// come in through IPollStages.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "can/can_msg.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "link/tx_sink.h"
#include "monitor/rx_table.h"

inline constexpr int PollIntervalMs = 10;  // Timer1
inline constexpr int RateIntervalMs = 1000;
inline constexpr int RxFlashMs = 10;
// Longest a tick keeps draining; a source that outruns the window leaves the
// rest in the ring and the driver for the next tick instead of freezing it.
inline constexpr int MaxDrainMs = 20;
// Console lines one tick hands over at most; appending them is the dearest
// part of a logged line, so the same rule keeps logging ticks short.
inline constexpr int MaxConsoleLinesPerTick = 1000;
// The loader's reply identifier, for IdFilter during a load.
inline constexpr int32_t BootReplyId = 0x7FE;

// The window's check boxes as one tick reads them (read once at its start:
// nothing inside a tick lets the user change them).
struct PollSwitches {
  bool comMessages = true;   // "COM messages": log lines that are no frame
  bool canMessages = false;  // "CAN messages": log frames
  bool canFormat = false;    // "CAN format": log frames formatted
  bool display = true;       // "Display": update grid rows
  bool timeStamp = true;     // "TimeStamp": decode time stamps
};

// Cells written through IRxGrid are UTF-8 and valid only during the call.
class IPollSink : public IRxGrid {
 public:
  virtual PollSwitches Switches() const = 0;
  // lb_RxSpeed and lb_TxSpeed.
  virtual void ShowRates(int32_t rxLines, int32_t txLines) = 0;
  // One line for the receive console me1; valid only during the call. The
  // window batches them and appends once per tick, at TickDone.
  virtual void ConsoleLine(std::string_view line) = 0;
  // End of a tick's drain: flush batched console lines.
  virtual void TickDone() {}
  // The RX lamp changed colour. (The TX lamp is the port's, shown through
  // its ITxSink.)
  virtual void RxIndicator(IndicatorColour colour) = 0;
};

// Stages that the transmit and loader subsystems add to the tick. Until they
// are set, the tick skips their places.
class IPollStages {
 public:
  virtual ~IPollStages() = default;
  // btLock disabled: a lock run is active.
  virtual bool LockRunActive() const = 0;
  virtual void LockStep() = 0;
  // The received-table row a frame was just filed into.
  virtual void CaptureReply(const T_CANMSG& row) = 0;
  virtual void RefreshTxCounts() = 0;
};

class TPollLoop {
 public:
  // NextRateTick starts at the clock's present tick.
  TPollLoop(t_RXCOM& rx, TComPort& port, TRxMonitor& monitor, IClock& clock, IPollSink& sink);

  void SetStages(IPollStages* stages) { stages_ = stages; }

  void Timer1Timer();
  // Run when the event queue has run empty. Fades lime only: the red that
  // XOFF gives the TX lamp stays until XON or the next send.
  void IdleProc();

  const TLamp& RxLamp() const { return rxLamp_; }

  Tick NextRateTick = 0;
  // Empty: every identifier passes; else only this one.
  std::optional<uint32_t> IdFilter;

 private:
  // Steps 5 to 10 of a tick for one decoded frame.
  void FileFrame(std::string_view line, const PollSwitches& sw);
  void Log(std::string_view line);

  t_RXCOM& rx_;
  TComPort& port_;
  TRxMonitor& monitor_;
  IClock& clock_;
  IPollSink& sink_;
  IPollStages* stages_ = nullptr;
  TLamp rxLamp_;
  T_CANMSG work_{};
  int consoleLines_ = 0;
};
