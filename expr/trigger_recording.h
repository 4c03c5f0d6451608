// The window's recording in trigger rounds ("Record…" with "start when"):
// the command line's TRecordingTrigger over every frame the recorder takes,
// in the recorder's order and on its writer thread, each round into its
// numbered file (round 1 into the file chosen, round n into FILE-n.ext),
// and where each trigger fired, its stop held and its round ended posted
// to the trace as marks. No Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "expr/recording_trigger.h"
#include "trace/trace_log.h"
#include "trace/trace_marks.h"
#include "trace/trace_recorder.h"

// The DBC is named only: its header clashes with Qt's keywords in the window.
struct TDbcDatabase;

// What is wrong with choice before anything is recorded, or "" when
// nothing: a name that no format ends in, an expression with a mistake (the
// expression, a caret under its column and what was expected there, named
// by its field: "Start when:"), a stop, time before or time after without a
// start, and a later round's file that exists already (it would be
// replaced). db: the DBC for message and signal names (null: none).
std::string CheckRecordChoice(const TRecordChoice& choice, const TDbcDatabase* db);

class TTriggerRecording final : public IRecordingOutput, private ITriggerSink {
 public:
  // Compiles choice's expressions against db (kept while the recording
  // runs) and creates round 1's file, so a file that cannot be written is
  // said at once; it holds no frame until the trigger fires. Null with the
  // reason in *why (CheckRecordChoice's, or "FILE: reason"). marks (may be
  // null) receives the marks.
  static std::unique_ptr<TTriggerRecording> Open(const TRecordChoice& choice,
                                                 std::shared_ptr<const TDbcDatabase> db,
                                                 uint32_t bitsPerSecond,
                                                 std::shared_ptr<TTraceMarkInbox> marks,
                                                 std::string* why);
  ~TTriggerRecording() override;

  // IRecordingOutput (the recorder's writer thread).
  bool Write(const CanFrame& f) override;
  bool FlushIfDue(int64_t nowUs) override;
  bool Close(std::string* why) override;
  int64_t Frames() const override { return frames_; }
  uint64_t Bytes() const override;
  int Round() const override { return trigger_->Rounds(); }
  bool InRound() const override { return trigger_->Recording(); }

 private:
  TTriggerRecording() = default;

  // ITriggerSink
  bool BeginRound(int round, int64_t triggerUs) override;
  bool Record(const CanFrame& f) override;
  bool EndRound() override;
  void Fired(int round, const CanFrame& trigger) override;
  void StopHeld(int round, const CanFrame& stop) override;

  void Mark(TraceMarkKind kind, int round, const CanFrame& f);

  std::shared_ptr<const TDbcDatabase> db_;  // the expressions point into it
  std::optional<TRecordingTrigger> trigger_;
  std::shared_ptr<TTraceMarkInbox> marks_;
  std::string path_;
  TraceFormat format_ = TraceFormat::VectorBlf;
  uint32_t bitsPerSecond_ = 0;
  std::unique_ptr<TraceWriter> writer_;  // the open round's (round 1's from the start)
  int round_ = 0;                        // of writer_
  bool roundStarted_ = false;            // writer_ has taken its first frame
  int64_t roundFirstUs_ = 0;
  CanFrame last_;  // the round's last frame so far
  int64_t frames_ = 0;
  uint64_t closedBytes_ = 0;  // of the rounds closed
  std::string why_;
};
