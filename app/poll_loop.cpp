#include "app/poll_loop.h"

#include <algorithm>

#include "can/cell_text.h"
#include "can/line_codec.h"
#include "monitor/display_mask.h"

namespace {

// The "CAN format" console line: identifier, length digit, data, time stamp.
//   "     123 2 01 AB   1000"
CellText FormattedFrame(const T_CANMSG& m) {
  CellText t = IdCell(m);
  t.Put(' ');
  t.Put(static_cast<char>('0' + m.DLC));
  t.Put(DataCell(m));
  t.PutDec(m.Time, 7);
  return t;
}

}  // namespace

TPollLoop::TPollLoop(t_RXCOM& rx, TComPort& port, TRxMonitor& monitor, IClock& clock,
                     IPollSink& sink)
    : NextRateTick(clock.Now()),
      rx_(rx),
      port_(port),
      monitor_(monitor),
      clock_(clock),
      sink_(&sink) {}

void TPollLoop::AddStages(IPollStages* stages) {
  if (std::find(stages_.begin(), stages_.end(), stages) == stages_.end()) stages_.push_back(stages);
}

void TPollLoop::RemoveStages(IPollStages* stages) {
  std::erase(stages_, stages);
}

void TPollLoop::AddFrameTap(IFrameTap* tap) {
  if (std::find(taps_.begin(), taps_.end(), tap) == taps_.end()) taps_.push_back(tap);
}

void TPollLoop::RemoveFrameTap(IFrameTap* tap) {
  std::erase(taps_, tap);
}

void TPollLoop::Timer1Timer() {
  // 1. Rates. The next display moves on by exactly one second, so after a
  // pause the rates show on every tick until the schedule has caught up.
  const Tick now = clock_.Now();
  if (TickBefore(NextRateTick, now)) {
    const int32_t rx = rx_.RxLines;
    rx_.RxLines = 0;
    // The sender thread raises TxLines too; take and clear it in one step.
    const int32_t tx = port_.TxLines.exchange(0);
    sink_->ShowRates(rx, tx);
    NextRateTick = TickAdd(NextRateTick, RateIntervalMs);
  }

  // 2. No port: nothing to read, nothing else to refresh.
  if (!port_.IsOpen()) return;

  // 3. Lock step of the loader, while a lock run is active.
  for (IPollStages* s : stages_) {
    if (s->LockRunActive()) s->LockStep();
  }

  // 4. Drain. The working record is cleared once per tick: a line without a
  // channel prefix or time stamp keeps those of the line before it.
  const PollSwitches sw = sink_->Switches();
  work_ = T_CANMSG{};
  const Tick drainEnd = TickAdd(clock_.Now(), MaxDrainMs);
  consoleLines_ = 0;
  for (;;) {
    if (TickBefore(drainEnd, clock_.Now()) || consoleLines_ >= MaxConsoleLinesPerTick) break;
    const std::string_view line = rx_.GetStr();
    if (line.empty()) break;
    DecodeLine(line, work_, sw.timeStamp);
    if (work_.Ext == ExtNotAFrame) {
      if (sw.comMessages) Log(line);
      continue;
    }
    if (IdFilter && work_.ID != *IdFilter) continue;
    FileFrame(line, sw);
  }
  sink_->TickDone();

  // 5. The transmit grid's count column.
  for (IPollStages* s : stages_) s->RefreshTxCounts();
}

void TPollLoop::Log(std::string_view line) {
  sink_->ConsoleLine(line);
  ++consoleLines_;
}

void TPollLoop::FileFrame(std::string_view line, const PollSwitches& sw) {
  if (sw.canMessages) {
    if (sw.canFormat) {
      Log(FormattedFrame(work_));
    } else {
      Log(line);
    }
  }

  const Tick now = clock_.Now();
  if (rxLamp_.Flash(TickAdd(now, RxFlashMs))) sink_->RxIndicator(IndicatorColour::Lime);

  const int i = monitor_.RxFindOrAdd(work_);
  for (IPollStages* s : stages_) s->CaptureReply(monitor_.RxTable[i]);
  // A new row shows its identifier even while "Display" is off.
  if (monitor_.RxNew == 1) monitor_.ShowRxNewRow(i, *sink_);
  if (sw.display) {
    monitor_.ShowRxRow(i, *sink_);
    ShowDecoded(monitor_, i, *sink_);
  }
  for (IFrameTap* t : taps_) t->FrameFiled(work_, monitor_.RxTable[i], now);
}

void TPollLoop::IdleProc() {
  const Tick now = clock_.Now();
  port_.FadeTxLamp(now);
  if (rxLamp_.Fade(now)) sink_->RxIndicator(IndicatorColour::Menu);
}
