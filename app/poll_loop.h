// Timer1Timer: the 10 ms heartbeat while connected. Shows the rates once a
// second, drains every complete line from the receive buffer, decodes it,
// logs it, files it into the received table and writes its grid row.
// IdleProc fades the RX/TX indicators back to the menu colour.
#pragma once

#include <cstdint>
#include <string_view>

#include "can/can_msg.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "link/tx_sink.h"
#include "monitor/rx_table.h"

// The window's check boxes as one tick reads them.
struct PollSwitches {
  bool comMessages = true;  // "COM messages": log lines that are no frame
  bool canMessages = false; // "CAN messages": log frames
  bool canFormat = false;   // "CAN format": log frames formatted
  bool display = true;      // "Display": update grid rows
  bool timeStamp = true;    // "TimeStamp": decode time stamps
};

class IPollSink : public IRxGrid {
 public:
  virtual PollSwitches Switches() const = 0;
  virtual void ShowRates(int32_t rxLines, int32_t txLines) = 0;
  // One line for the receive console me1; the window may batch per tick.
  virtual void ConsoleLine(std::string_view line) = 0;
  // End of a tick's drain: flush batched console lines.
  virtual void TickDone() {}
  virtual void RxIndicator(IndicatorColour colour) = 0;
  virtual IndicatorColour RxIndicatorColour() const = 0;
  virtual IndicatorColour TxIndicatorColour() const = 0;
  virtual void TxIndicator(IndicatorColour colour) = 0;
};

// Stages that the transmit and loader subsystems add to the tick.
class IPollStages {
 public:
  virtual ~IPollStages() = default;
  virtual bool LockRunActive() const = 0;
  virtual void LockStep() = 0;
  virtual void CaptureReply(const T_CANMSG& row) = 0;
  virtual void RefreshTxCounts() = 0;
};

class TPollLoop {
 public:
  TPollLoop(t_RXCOM& rx, TComPort& port, TRxMonitor& monitor, IClock& clock, IPollSink& sink);

  void SetStages(IPollStages* stages) { stages_ = stages; }

  void Timer1Timer();
  void IdleProc();

  Tick NextRateTick = 0;
  int32_t IdFilter = 0;  // 0 = off; else only this identifier passes
  Tick RxFlashEnd = 0;

 private:
  t_RXCOM& rx_;
  TComPort& port_;
  TRxMonitor& monitor_;
  IClock& clock_;
  IPollSink& sink_;
  IPollStages* stages_ = nullptr;
  T_CANMSG work_{};
};
