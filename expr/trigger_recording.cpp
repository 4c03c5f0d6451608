/*
 * Checks a recording choice and runs a triggered recording. Open compiles the "Start when" and
 * optional "Stop when" expressions, opens round 1's file and hands both expressions to a trigger
 * that uses this object as its sink. The trigger then drives the rounds through BeginRound, Record
 * and EndRound, and reports through Fired and StopHeld. Each round writes its own file, named by
 * RoundFileName. Bytes are summed across closed and open writers. Marks go to the shared inbox,
 * which may be posted from any thread.
 */
#include "expr/trigger_recording.h"

#include <filesystem>
#include <utility>

namespace {

// The expression of one field, or its mistake under "Start when:".
std::optional<FrameExpr> CompileField(const char* field, const std::string& text,
                                      const TDbcDatabase* db, std::string* why) {
  ExprError error;
  auto e = FrameExpr::Compile(text, db, &error);
  // The message is only built when the caller asked for one; a failed compile returns an empty
  // optional either way.
  if (!e && why) *why = std::string(field) + ":\n" + FormatExprError(text, error);
  return e;
}

bool Exists(const std::string& path) {
  // The error_code overload does not throw: a path that cannot be checked counts as absent.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string ReplacedText(const std::string& path) {
  return path + " exists: a later round would replace it (choose another name, or move it away)";
}

}  // namespace

// Returns an empty string when the choice is usable, otherwise the first problem found, in the
// order checked.
std::string CheckRecordChoice(const TRecordChoice& c, const TDbcDatabase* db) {
  if (c.path.empty()) return "No file chosen";
  if (!TraceFormatFor(c.path))
    return c.path + ": the name must end in " + std::string(TraceEndings);
  if (!c.Triggered()) {
    if (!c.stopWhen.empty() || c.preS > 0 || c.postS > 0)
      return "\"Stop when\", the time before and the time after need \"Start when\"";
    return {};
  }
  // Written as a negated comparison so that NaN fails too.
  if (!(c.preS >= 0) || !(c.postS >= 0)) return "The times before and after cannot be negative";
  std::string why;
  if (!CompileField("Start when", c.startWhen, db, &why)) return why;
  if (!c.stopWhen.empty() && !CompileField("Stop when", c.stopWhen, db, &why)) return why;
  // Only round 2's name is checked here; each later round's name is checked when BeginRound
  // reaches it.
  if (const std::string second = RoundFileName(c.path, 2); Exists(second))
    return ReplacedText(second);
  return {};
}

std::unique_ptr<TTriggerRecording> TTriggerRecording::Open(const TRecordChoice& choice,
                                                           std::shared_ptr<const TDbcDatabase> db,
                                                           uint32_t bitsPerSecond,
                                                           std::shared_ptr<TTraceMarkInbox> marks,
                                                           std::string* why) {
  std::string wrong = CheckRecordChoice(choice, db.get());
  // Unlike CheckRecordChoice, Open refuses a recording with no trigger.
  if (wrong.empty() && !choice.Triggered()) wrong = "No \"Start when\" expression";
  if (!wrong.empty()) {
    if (why) *why = wrong;
    return nullptr;
  }
  auto start = CompileField("Start when", choice.startWhen, db.get(), why);
  std::optional<FrameExpr> stop;
  if (!choice.stopWhen.empty()) stop = CompileField("Stop when", choice.stopWhen, db.get(), why);
  // The expressions are compiled again because CheckRecordChoice keeps none of them.
  if (!start || (!choice.stopWhen.empty() && !stop)) return nullptr;

  std::unique_ptr<TTriggerRecording> r(new TTriggerRecording);
  r->format_ = *TraceFormatFor(choice.path);
  r->writer_ = TraceWriter::Open(choice.path, r->format_, why, bitsPerSecond);
  if (!r->writer_) return nullptr;
  r->round_ = 1;
  r->db_ = std::move(db);
  r->marks_ = std::move(marks);
  r->path_ = choice.path;
  r->bitsPerSecond_ = bitsPerSecond;
  // Seconds become microseconds, for example a preS of 1.5 becomes 1500000.
  r->trigger_.emplace(std::move(*start), std::move(stop), static_cast<int64_t>(choice.preS * 1e6),
                      static_cast<int64_t>(choice.postS * 1e6), static_cast<ITriggerSink&>(*r));
  return r;
}

TTriggerRecording::~TTriggerRecording() {
  // The trigger refers to this sink: it goes first.
  trigger_.reset();
}

bool TTriggerRecording::Write(const CanFrame& f) {
  return trigger_->Add(f);
}

bool TTriggerRecording::FlushIfDue(int64_t nowUs) {
  // With no writer open, as between rounds, there is nothing to flush, and that counts as success.
  return !writer_ || writer_->FlushIfDue(nowUs);
}

uint64_t TTriggerRecording::Bytes() const {
  return closedBytes_ + (writer_ ? writer_->Bytes() : 0);
}

bool TTriggerRecording::Close(std::string* why) {
  // A round still open is closed as it stands (and marked as ended).
  bool ok = trigger_->Finish();
  if (writer_) {
    // Round 1's file when no trigger fired, or a round whose writing failed.
    std::string reason;
    if (!writer_->Close(&reason)) {
      ok = false;
      // Keeps the earliest reason, for example one set earlier by BeginRound or Record.
      if (why_.empty()) why_ = reason;
    }
    closedBytes_ += writer_->Bytes();
    writer_.reset();
  }
  if (!ok && why) *why = why_.empty() ? path_ + ": the recording could not be written" : why_;
  return ok;
}

bool TTriggerRecording::BeginRound(int round, int64_t) {
  // Round 1's writer was opened by Open, so only later rounds open a new file here.
  if (round != round_) {
    const std::string name = RoundFileName(path_, round);
    // The name is new to the user: a file there is not replaced.
    if (Exists(name)) {
      why_ = ReplacedText(name);
      return false;
    }
    writer_ = TraceWriter::Open(name, format_, &why_, bitsPerSecond_);
    if (!writer_) return false;
    round_ = round;
  }
  // Makes the round's first Record set the clamping base anew.
  roundStarted_ = false;
  return true;
}

bool TTriggerRecording::Record(const CanFrame& f) {
  if (!writer_) return false;
  // A frame stamped a little before the round's first (a send and a
  // reception crossing) takes its time: the formats count from the start.
  CanFrame w = f;
  if (!roundStarted_) {
    roundStarted_ = true;
    roundFirstUs_ = f.timeUs;
  } else if (w.timeUs < roundFirstUs_) {
    w.timeUs = roundFirstUs_;
  }
  if (!writer_->Write(w)) {
    // The writer says why when it is closed; what it wrote stays readable.
    writer_->Close(&why_);
    closedBytes_ += writer_->Bytes();
    writer_.reset();
    return false;
  }
  ++frames_;
  // The unclamped frame is kept, and EndRound's mark uses it.
  last_ = f;
  return true;
}

bool TTriggerRecording::EndRound() {
  if (!writer_) return false;
  std::string reason;
  const bool ok = writer_->Close(&reason);
  if (!ok) why_ = reason;
  closedBytes_ += writer_->Bytes();
  writer_.reset();
  // The Ended mark is posted even when the close failed.
  Mark(TraceMarkKind::Ended, round_, last_);
  return ok;
}

void TTriggerRecording::Fired(int round, const CanFrame& trigger) {
  Mark(TraceMarkKind::Fired, round, trigger);
}

void TTriggerRecording::StopHeld(int round, const CanFrame& stop) {
  Mark(TraceMarkKind::StopHeld, round, stop);
}

void TTriggerRecording::Mark(TraceMarkKind kind, int round, const CanFrame& f) {
  // Without an inbox, marks are dropped.
  if (marks_) marks_->Post({kind, round, f});
}
