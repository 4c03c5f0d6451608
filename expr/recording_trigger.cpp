#include "expr/recording_trigger.h"

#include <utility>

std::string RoundFileName(const std::string& path, int round) {
  if (round <= 1) return path;
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const bool hasExt = dot != std::string::npos && dot > nameStart;
  const std::string tag = "-" + std::to_string(round);
  if (!hasExt) return path + tag;
  return path.substr(0, dot) + tag + path.substr(dot);
}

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

  if (recording_ && haveEnd_ && f.timeUs > endUs_ && !End()) return false;
  if (recording_) {
    if (!sink_.Record(f)) {
      failed_ = true;
      return false;
    }
    if (!haveEnd_ && stopHolds) {
      haveEnd_ = true;
      endUs_ = f.timeUs + postUs_;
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
  haveEnd_ = !stop_;
  endUs_ = trigger.timeUs + postUs_;
  bool ok = sink_.BeginRound(round_, trigger.timeUs);
  for (const CanFrame& f : before_) {
    if (!ok) break;
    if (f.timeUs >= trigger.timeUs - preUs_) ok = sink_.Record(f);
  }
  before_.clear();
  ok = ok && sink_.Record(trigger);
  if (!ok) failed_ = true;
  return ok;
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
