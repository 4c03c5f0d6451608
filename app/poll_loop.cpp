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
      sink_(&sink),
      loadShownAt_(clock.Now()) {}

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

void TPollLoop::SetFrameSource(IFrameSource* source) {
  source_ = source;
  RestartLoad();
}

void TPollLoop::RestartLoad() {
  loadShownAt_ = clock_.Now();
  loadShownUs_ = source_ ? source_->PositionUs() : 0;
  if (load_) load_->Take(0);
}

void TPollLoop::ShowLoad(Tick now) {
  int64_t spanUs;
  if (source_) {
    const int64_t at = source_->PositionUs();
    spanUs = at - loadShownUs_;
    loadShownUs_ = at;
  } else {
    // While the display catches up after a pause, a tick's span says
    // nothing: the bits wait for a span of at least half a display interval.
    const int32_t spanMs = TickDiff(now, loadShownAt_);
    if (spanMs < RateIntervalMs / 2) return;
    spanUs = static_cast<int64_t>(spanMs) * 1000;
    loadShownAt_ = now;
  }
  sink_->ShowLoad(load_->Take(spanUs));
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
    if (load_) ShowLoad(now);
    NextRateTick = TickAdd(NextRateTick, RateIntervalMs);
  }

  // 2. No port: nothing to read, nothing else to refresh; a recording played
  // offline stands in for the port.
  if (!port_.IsOpen()) {
    if (!source_) return;
    const PollSwitches sw = sink_->Switches();
    work_ = T_CANMSG{};
    consoleLines_ = 0;
    DrainSource(sw, TickAdd(clock_.Now(), MaxDrainMs));
    sink_->TickDone();
    return;
  }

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
      if (!taps_.empty()) {
        const Tick at = clock_.Now();
        for (IFrameTap* t : taps_) t->OtherLine(line, at);
      }
      continue;
    }
    if (IdFilter && work_.ID != *IdFilter) {
      FilteredOut();
      continue;
    }
    FileFrame(line, sw);
  }
  sink_->TickDone();

  // 5. The transmit grid's count column.
  for (IPollStages* s : stages_) s->RefreshTxCounts();
}

void TPollLoop::DrainSource(const PollSwitches& sw, Tick drainEnd) {
  source_->BeginDrain(clock_.Now());
  std::string_view line;
  // The clock is read once per batch: a frame from memory costs less than
  // reading it.
  constexpr int FramesPerClockRead = 64;
  for (int n = 0;; ++n) {
    if (n % FramesPerClockRead == 0 && TickBefore(drainEnd, clock_.Now())) break;
    if (consoleLines_ >= MaxConsoleLinesPerTick) break;
    if (!source_->NextFrame(work_, line)) break;
    ++rx_.RxLines;
    if (IdFilter && work_.ID != *IdFilter) {
      FilteredOut();
      continue;
    }
    FileFrame(line, sw);
  }
}

void TPollLoop::FilteredOut() {
  if (taps_.empty()) return;
  const Tick now = clock_.Now();
  for (IFrameTap* t : taps_) t->FrameFilteredOut(work_, now);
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
