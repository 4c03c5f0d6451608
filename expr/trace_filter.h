// The trace's filter and its find, in the frame expression language, over a
// snapshot of the trace (trace/trace_store.h). The filter runs in steps of
// a bounded number of frames, so a worker thread can run it with progress
// and stop it between steps; it can go on later from where it stopped, with
// the expression's state (dt, last(...)) carried along. No Qt.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "expr/frame_expr.h"
#include "trace/trace_store.h"

class TTraceFilterRun {
 public:
  // Looks at frames [from, snapshot.End()) (from below the snapshot's
  // first: from its first).
  TTraceFilterRun(FrameExpr expr, TTraceSnapshot snapshot, uint64_t from);

  // Looks at up to maxFrames more frames; true when every frame was seen.
  bool Step(uint64_t maxFrames);
  bool Done() const { return next_ >= snapshot_.End(); }
  // Share of the frames seen, 0..1.
  double Progress() const;
  // The numbers of the matching frames so far, ascending.
  const std::vector<uint64_t>& Matches() const { return matches_; }
  std::vector<uint64_t> TakeMatches() { return std::move(matches_); }
  // The first frame number not seen yet: where a later run goes on.
  uint64_t Next() const { return next_; }
  // The expression with what the frames seen left in it.
  FrameExpr& Expr() { return expr_; }

 private:
  FrameExpr expr_;
  TTraceSnapshot snapshot_;
  uint64_t begin_ = 0;
  uint64_t next_ = 0;
  std::vector<uint64_t> matches_;
};

// Frames a worker looks at between looks at its stop flag.
inline constexpr uint64_t FilterStepFrames = 1u << 16;

// Runs run to its end on the calling thread, looking at cancel between
// steps and storing the progress in permille; false when cancelled.
bool RunTraceFilter(TTraceFilterRun& run, const std::atomic<bool>& cancel,
                    std::atomic<int>* permille);

// The next (forward) or previous frame after / before frame number `from`
// that matches expr and is among shown (ascending numbers; null: every
// frame). With no from: the first (forward) or last (backward) match. The expression sees every
// frame of the snapshot from its first, so dt and last(...) mean what they mean in the filter.
std::optional<uint64_t> FindTraceFrame(FrameExpr& expr, const TTraceSnapshot& snapshot,
                                       std::optional<uint64_t> from, bool forward,
                                       const std::vector<uint64_t>* shown);
