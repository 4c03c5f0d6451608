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

// Rows while no grid shows them.
class TNoGrid final : public IRxGrid {
 public:
  void SetRowCount(int) override {}
  void SetCell(int, int, std::string_view) override {}
};
TNoGrid noGrid;

}  // namespace

TPollLoop::TPollLoop(t_RXCOM& rx, TComPort& port, TRxMonitor& monitor, IClock& clock,
                     IPollSink& sink)
    : NextRateTick(clock.Now()),
      rx_(rx),
      port_(port),
      monitor_(monitor),
      clock_(clock),
      sink_(&sink),
      grid_(&noGrid),
      loadShownAt_(clock.Now()) {}

void TPollLoop::SetGrid(IRxGrid* grid) {
  grid_ = grid ? grid : &noGrid;
}

void TPollLoop::ClearReceived() {
  monitor_.btClearSgRxClick(*grid_);
}

void TPollLoop::AddStages(IPollStages* stages) {
  if (std::find(stages_.begin(), stages_.end(), stages) == stages_.end()) stages_.push_back(stages);
}

void TPollLoop::RemoveStages(IPollStages* stages) {
  std::erase(stages_, stages);
}

void TPollLoop::AddFrameTap(IFrameTap* tap) {
  if (std::find(taps_.begin(), taps_.end(), tap) != taps_.end()) return;
  if (inTick_) {
    if (std::find(tapsToAdd_.begin(), tapsToAdd_.end(), tap) == tapsToAdd_.end())
      tapsToAdd_.push_back(tap);
    return;
  }
  taps_.push_back(tap);
}

void TPollLoop::RemoveFrameTap(IFrameTap* tap) {
  std::erase(tapsToAdd_, tap);
  if (inTick_) {
    std::replace(taps_.begin(), taps_.end(), tap, static_cast<IFrameTap*>(nullptr));
    return;
  }
  std::erase(taps_, tap);
}

void TPollLoop::SettleTaps() {
  std::erase(taps_, nullptr);
  for (IFrameTap* t : tapsToAdd_)
    if (std::find(taps_.begin(), taps_.end(), t) == taps_.end()) taps_.push_back(t);
  tapsToAdd_.clear();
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

void TPollLoop::RestartRates() {
  NextRateTick = TickAdd(clock_.Now(), RateIntervalMs);
  rx_.RxLines = 0;
  port_.TxLines.store(0);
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
    sink_->ShowDropped(port_.IsOpen() ? rx_.DroppedSinceReset() : 0);
    if (load_) ShowLoad(now);
    NextRateTick = TickAdd(NextRateTick, RateIntervalMs);
  }

  // 2. No port: nothing to read, nothing else to refresh; a recording played
  // offline stands in for the port.
  if (!port_.IsOpen()) {
    if (!source_) return;
    const PollSwitches sw = sink_->Switches();
    inTick_ = true;
    consoleLines_ = 0;
    DrainSource(sw, TickAdd(clock_.Now(), MaxDrainMs));
    ShowPendingRows();
    inTick_ = false;
    SettleTaps();
    sink_->TickDone();
    return;
  }

  // 3. Lock step of the loader, while a lock run is active.
  inTick_ = true;
  for (IPollStages* s : stages_) {
    if (s->LockRunActive()) s->LockStep();
  }

  // 4. Drain. The working frame is cleared once per tick: a line without a
  // channel prefix or time stamp keeps those of the line before it.
  const PollSwitches sw = sink_->Switches();
  frame_ = CanFrame{};
  stamp_ = 0;
  bool stamped = false;  // a line of this tick carried a stamp
  const Tick drainEnd = TickAdd(clock_.Now(), MaxDrainMs);
  consoleLines_ = 0;
  // The clock is read once per few lines (a read costs about what a short
  // line's decoding does); its time also lights the RX lamp and dates the
  // rows' writes.
  Tick lineAt = 0;
  size_t bytes = 0;  // drained this tick, line ends included
  for (int n = 0;; ++n) {
    if (n % LinesPerClockRead == 0) lineAt = clock_.Now();
    if (TickBefore(drainEnd, lineAt) || consoleLines_ >= MaxConsoleLinesPerTick) break;
    std::string_view line = rx_.GetStr();
    if (line.empty()) {
      const bool stream = n >= StreamLinesPerTick || bytes >= StreamBytesPerTick;
      if (!stream || !port_.WaitInput(StreamWaitUs)) break;
      lineAt = clock_.Now();
      if (TickBefore(drainEnd, lineAt)) break;
      line = rx_.GetStr();
      if (line.empty()) break;
    }
    bytes += line.size() + 1;
    constexpr int32_t NoStamp = -1;
    int32_t stamp = NoStamp;
    if (!DecodeFrameLine(line, sw.timeStamp, frame_, &stamp)) {
      if (sw.comMessages) Log(line);
      TellOtherLine(line);
      continue;
    }
    if (stamp != NoStamp) {
      stamp_ = stamp;
      stamped = true;
    }
    frame_.hostUs = host_.NowUs();
    frame_.timeUs =
        unwrap_.Next(stamped ? std::optional<int32_t>(stamp_) : std::nullopt, frame_.hostUs);
    if (frame_.remote || frame_.fd) {
      // The line goes to the console as it came: an FD frame's with the
      // frames ("CAN messages"), a remote request's with the lines the
      // adapter's family never read as frames. An FD frame has a row of its
      // own, a remote request goes to the taps that watch the whole bus.
      if (frame_.fd ? sw.canMessages : sw.comMessages) Log(line);
      if (frame_.fd && !frame_.remote && (!IdFilter || frame_.id == *IdFilter)) {
        FileFdRow(sw, lineAt);
      } else {
        Seen();
      }
      continue;
    }
    if (IdFilter && frame_.id != *IdFilter) {
      Seen();
      continue;
    }
    FileFrame(line, sw, lineAt);
  }
  ShowPendingRows();
  inTick_ = false;
  SettleTaps();
  sink_->TickDone();

  // 5. The transmit grid's count column, then what stages send on their own.
  for (IPollStages* s : stages_) s->RefreshTxCounts();
  for (IPollStages* s : stages_) s->TickEnd();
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
    if (!source_->NextFrame(frame_, line)) break;
    ++rx_.RxLines;
    frame_.hostUs = host_.NowUs();
    // The row's stamp is the adapter's: milliseconds within a 60 s round.
    const int64_t ms = frame_.timeUs >= 0 ? frame_.timeUs / 1000 : (frame_.timeUs - 999) / 1000;
    stamp_ = static_cast<int32_t>(((ms % TimeUnwrap::StampRoundMs) + TimeUnwrap::StampRoundMs) %
                                  TimeUnwrap::StampRoundMs);
    if (frame_.error) {
      // A recording's error frame: a row of its channel, and every tap.
      if (!IdFilter) FileErrorRow(sw, clock_.Now());
      Seen();
      continue;
    }
    if (frame_.remote || frame_.fd || (IdFilter && frame_.id != *IdFilter)) {
      if (frame_.fd && !frame_.remote && (!IdFilter || frame_.id == *IdFilter)) {
        FileFdRow(sw, clock_.Now());
      } else {
        Seen();
      }
      continue;
    }
    FileFrame(line, sw, clock_.Now());
  }
}

void TPollLoop::Seen() {
  for (IFrameTap* t : taps_)
    if (t) t->FrameSeen(frame_);
}

void TPollLoop::TellOtherLine(std::string_view line) {
  for (IFrameTap* t : taps_)
    if (t) t->OtherLine(line);
}

void TPollLoop::Log(std::string_view line) {
  sink_->ConsoleLine(line);
  ++consoleLines_;
}

void TPollLoop::FileFrame(std::string_view line, const PollSwitches& sw, Tick now) {
  FillRow(frame_, stamp_, work_);
  if (sw.canMessages) {
    if (sw.canFormat) {
      Log(FormattedFrame(work_));
    } else {
      Log(line);
    }
  }

  if (rxLamp_.Flash(TickAdd(now, RxFlashMs))) sink_->RxIndicator(IndicatorColour::Lime);

  const int i = monitor_.RxFindOrAdd(work_);
  for (IPollStages* s : stages_) s->CaptureReply(monitor_.RxTable[i]);
  // Without a grid the table is kept (for the reply capture and the taps)
  // and nothing is formatted. A new row shows its identifier even while
  // "Display" is off.
  if (sw.grid) {
    if (monitor_.RxNew == 1) monitor_.ShowRxNewRow(i, *grid_);
    if (sw.display) ShowRow(i, now);
  }
  for (IFrameTap* t : taps_)
    if (t) t->FrameFiled(frame_, monitor_.RxTable[i]);
}

void TPollLoop::ShowRow(int i, Tick now) {
  RowMark& m = rowMarks_[i];
  if (m.tick == tickSeq_ && m.shownAt == now) {
    m.pending = true;
    if (!m.listed) {
      m.listed = true;
      pendingRows_[pendingCount_++] = i;
    }
    return;
  }
  m.tick = tickSeq_;
  m.shownAt = now;
  m.pending = false;
  monitor_.ShowRxRow(i, *grid_);
  ShowDecoded(monitor_, i, *grid_);
}

void TPollLoop::ShowPendingRows() {
  for (int k = 0; k < pendingCount_; ++k) {
    const int i = pendingRows_[k];
    RowMark& m = rowMarks_[i];
    m.listed = false;
    if (!m.pending) continue;
    m.pending = false;
    // A "Clear" during the tick (a loader wait runs window events) may have
    // taken the row away.
    if (i >= monitor_.RxCount) continue;
    monitor_.ShowRxRow(i, *grid_);
    ShowDecoded(monitor_, i, *grid_);
  }
  pendingCount_ = 0;
  ++tickSeq_;
}

void TPollLoop::FileFdRow(const PollSwitches& sw, Tick now) {
  FillRow(frame_, stamp_, work_);
  if (rxLamp_.Flash(TickAdd(now, RxFlashMs))) sink_->RxIndicator(IndicatorColour::Lime);
  const uint8_t fd = static_cast<uint8_t>(RxFdFd | (frame_.brs ? RxFdBrs : 0));
  const int i = monitor_.RxFindOrAddFd(work_, fd, frame_.len, frame_.data);
  if (sw.grid) {
    if (monitor_.RxNew == 1) monitor_.ShowRxNewRow(i, *grid_);
    if (sw.display) ShowRow(i, now);
  }
  for (IFrameTap* t : taps_)
    if (t) t->FrameFiled(frame_, monitor_.RxTable[i]);
}

void TPollLoop::FileErrorRow(const PollSwitches& sw, Tick now) {
  FillRow(frame_, stamp_, work_);
  if (rxLamp_.Flash(TickAdd(now, RxFlashMs))) sink_->RxIndicator(IndicatorColour::Lime);
  const int i = monitor_.RxFindOrAddError(work_);
  if (sw.grid) {
    if (monitor_.RxNew == 1) monitor_.ShowRxNewRow(i, *grid_);
    if (sw.display) ShowRow(i, now);
  }
}

void TPollLoop::IdleProc() {
  const Tick now = clock_.Now();
  port_.FadeTxLamp(now);
  if (rxLamp_.Fade(now)) sink_->RxIndicator(IndicatorColour::Menu);
}
