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

// A find, stepped like the filter so a worker can run it with progress and
// stop it: the next (forward) or previous frame after / before frame number
// `from` that matches expr and is among shown (ascending numbers; null:
// every frame), below frame number limit. With no from: the first
// (forward) or last (backward) match. An expression with dt or last(...)
// sees every frame of the snapshot from its first, so they mean what they
// mean in the filter; one without looks only where it searches (forward
// from `from`, backward down from it, among the shown frames only).
class TTraceFindRun {
 public:
  TTraceFindRun(FrameExpr expr, TTraceSnapshot snapshot, std::optional<uint64_t> from, bool forward,
                const std::vector<uint64_t>* shown, uint64_t limit = UINT64_MAX);

  // Looks at up to maxFrames more frames; true when the find is over.
  bool Step(uint64_t maxFrames);
  bool Done() const { return done_; }
  double Progress() const;
  std::optional<uint64_t> Found() const { return found_; }
  FrameExpr& Expr() { return expr_; }

 private:
  FrameExpr expr_;
  TTraceSnapshot snapshot_;
  std::optional<uint64_t> from_;
  bool forward_ = true;
  bool history_ = false;
  bool filtered_ = false;
  std::vector<uint64_t> shown_;
  // The frame numbers (or, filtered without history, the places in shown_)
  // still to look at: [lo_, hi_), the cursor at next_.
  uint64_t lo_ = 0, hi_ = 0, next_ = 0;
  size_t shownAt_ = 0;  // with history: the first shown number not below next_
  uint64_t seen_ = 0, total_ = 0;
  bool done_ = false;
  std::optional<uint64_t> found_;
};

// Runs run to its end on the calling thread, looking at cancel between
// steps; false when cancelled.
bool RunTraceFind(TTraceFindRun& run, const std::atomic<bool>& cancel, std::atomic<int>* permille);

// The same at once on the calling thread (bounded stores).
std::optional<uint64_t> FindTraceFrame(FrameExpr& expr, const TTraceSnapshot& snapshot,
                                       std::optional<uint64_t> from, bool forward,
                                       const std::vector<uint64_t>* shown);
