// Recording in trigger rounds: a round starts when the start expression
// holds, with the frames of the last `pre` seconds (kept in memory) written
// first; it ends `post` seconds after its trigger, or, with a stop
// expression, `post` seconds after the stop first holds (a stop before the
// trigger does not count). Then the trigger is armed again. Times are the
// frames' own, so a recording played back gives the same rounds as the bus
// did. A frame tap, for the command line's monitor and the window alike;
// where the rounds go (numbered files) is the sink's business. No Qt.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "can/can_frame.h"
#include "expr/frame_expr.h"
#include "link/poll_hooks.h"
#include "trace/trace_format.h"  // RoundFileName

// Where the rounds' frames go.
class ITriggerSink {
 public:
  virtual ~ITriggerSink() = default;
  // Round n (1, 2, ...) starts with its trigger frame at triggerUs; false
  // when its file cannot be opened (the run should end).
  virtual bool BeginRound(int round, int64_t triggerUs) = 0;
  // A frame of the current round; false when it could not be written.
  virtual bool Record(const CanFrame& f) = 0;
  // The round is complete; false when closing its file failed.
  virtual bool EndRound() = 0;
  // Where a round's trigger fired and where its stop expression first held
  // (after the trigger), once each frame is recorded: for a view that marks
  // them. Nothing by default.
  virtual void Fired(int round, const CanFrame& trigger) {
    (void)round;
    (void)trigger;
  }
  virtual void StopHeld(int round, const CanFrame& stop) {
    (void)round;
    (void)stop;
  }
};

class TRecordingTrigger final : public IFrameTap {
 public:
  // start: when a round begins; stop (optional): when it may end. preUs and
  // postUs: microseconds (>= 0).
  TRecordingTrigger(FrameExpr start, std::optional<FrameExpr> stop, int64_t preUs, int64_t postUs,
                    ITriggerSink& sink);

  // Every frame, in order. False once the sink failed (nothing more is
  // recorded then).
  bool Add(const CanFrame& f);
  // The run is over: a round in progress is closed as it stands. False when
  // closing failed.
  bool Finish();

  // IFrameTap: every frame the poll tick drains.
  void FrameFiled(const CanFrame& f, const T_CANMSG&) override { Add(f); }
  void FrameSeen(const CanFrame& f) override { Add(f); }

  bool Recording() const { return recording_; }
  int Rounds() const { return round_; }
  bool Failed() const { return failed_; }

 private:
  bool Start(const CanFrame& trigger);
  bool End();

  FrameExpr start_;
  std::optional<FrameExpr> stop_;
  int64_t preUs_;
  int64_t postUs_;
  ITriggerSink& sink_;

  // Armed: the frames of the last preUs_, oldest first.
  std::deque<CanFrame> before_;
  bool recording_ = false;
  bool haveEnd_ = false;
  int64_t endUs_ = 0;  // the round takes frames up to and including this time
  int round_ = 0;
  bool failed_ = false;
};
