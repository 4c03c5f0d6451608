/*
 * Runs every frame through the start and optional stop expressions and turns the result into the
 * sink's round calls. While armed, frames of the last preUs_ wait in before_, and a frame where
 * start holds opens a round with them. While recording, each frame goes straight to the sink until
 * the first frame past endUs_ closes the round. A failed sink call sets failed_, and after that
 * Add does nothing.
 */
#include "expr/recording_trigger.h"

#include <utility>

TRecordingTrigger::TRecordingTrigger(FrameExpr start, std::optional<FrameExpr> stop, int64_t preUs,
                                     int64_t postUs, ITriggerSink& sink)
    : start_(std::move(start)),
      stop_(std::move(stop)),
      preUs_(preUs),
      postUs_(postUs),
      sink_(sink) {}

bool TRecordingTrigger::Add(const CanFrame& f) {
  if (failed_) return false;
  // Both expressions see every frame, so their dt and last() do.
  const bool startHolds = start_.Matches(f);
  const bool stopHolds = stop_ && stop_->Matches(f);

  // When the round closes here, control falls through to the armed path below, so the frame that
  // ended one round can start the next.
  if (recording_ && haveEnd_ && f.timeUs > endUs_ && !End()) return false;
  if (recording_) {
    if (!sink_.Record(f)) {
      failed_ = true;
      return false;
    }
    if (!haveEnd_ && stopHolds) {
      haveEnd_ = true;
      endUs_ = f.timeUs + postUs_;
      sink_.StopHeld(round_, f);
    }
    return true;
  }
  if (startHolds) return Start(f);
  before_.push_back(f);
  while (!before_.empty() && before_.front().timeUs < f.timeUs - preUs_) before_.pop_front();
  return true;
}

bool TRecordingTrigger::Start(const CanFrame& trigger) {
  ++round_;
  recording_ = true;
  // With no stop expression, the end is already fixed at the trigger time plus postUs_.
  haveEnd_ = !stop_;
  endUs_ = trigger.timeUs + postUs_;
  bool ok = sink_.BeginRound(round_, trigger.timeUs);
  for (const CanFrame& f : before_) {
    if (!ok) break;
    if (f.timeUs >= trigger.timeUs - preUs_) ok = sink_.Record(f);
  }
  before_.clear();
  ok = ok && sink_.Record(trigger);
  if (!ok) {
    failed_ = true;
    return false;
  }
  sink_.Fired(round_, trigger);
  return true;
}

bool TRecordingTrigger::End() {
  recording_ = false;
  haveEnd_ = false;
  if (!sink_.EndRound()) {
    failed_ = true;
    return false;
  }
  return true;
}

bool TRecordingTrigger::Finish() {
  if (!recording_ || failed_) return !failed_;
  return End();
}
