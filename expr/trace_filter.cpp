/*
 * Runs a frame expression over a trace snapshot in bounded batches. TTraceFilterRun walks forward
 * from its start and collects matching frame numbers. TTraceFindRun looks for one match, forward
 * or backward, over every frame or only the shown ones. With history, it feeds every frame from
 * the snapshot's first so that dt and last() agree with the filter. RunTraceFilter and
 * RunTraceFind drive a run between cancel checks. FindTraceFrame finishes one at once and hands
 * the expression back.
 */
#include "expr/trace_filter.h"

#include <algorithm>
#include <utility>

TTraceFilterRun::TTraceFilterRun(FrameExpr expr, TTraceSnapshot snapshot, uint64_t from)
    : expr_(std::move(expr)), snapshot_(std::move(snapshot)) {
  begin_ = std::max(from, snapshot_.First());
  next_ = begin_;
}

bool TTraceFilterRun::Step(uint64_t maxFrames) {
  // When next_ is already at or past End(), left is 0 and the loop does nothing. Example: End 100,
  // next_ 40, maxFrames 65536 gives end 100.
  const uint64_t left = snapshot_.End() > next_ ? snapshot_.End() - next_ : 0;
  const uint64_t from = next_;
  const uint64_t end = next_ + std::min(left, maxFrames);
  for (; next_ < end; ++next_)
    if (expr_.Matches(snapshot_.Frame(next_))) matches_.push_back(next_);
  // A recording's index: the pages passed need not stay in memory.
  snapshot_.Passed(from, next_);
  return Done();
}

double TTraceFilterRun::Progress() const {
  const uint64_t all = snapshot_.End() > begin_ ? snapshot_.End() - begin_ : 0;
  // An empty range reports 1.0, which also avoids dividing by zero.
  return all == 0 ? 1.0 : static_cast<double>(next_ - begin_) / static_cast<double>(all);
}

bool RunTraceFilter(TTraceFilterRun& run, const std::atomic<bool>& cancel,
                    std::atomic<int>* permille) {
  while (!run.Done()) {
    if (cancel.load(std::memory_order_relaxed)) return false;
    run.Step(FilterStepFrames);
    // Example: Progress 0.4567 stores 456.
    if (permille) permille->store(static_cast<int>(run.Progress() * 1000));
  }
  return true;
}

TTraceFindRun::TTraceFindRun(FrameExpr expr, TTraceSnapshot snapshot, std::optional<uint64_t> from,
                             bool forward, const std::vector<uint64_t>* shown, uint64_t limit)
    : expr_(std::move(expr)), snapshot_(std::move(snapshot)), from_(from), forward_(forward) {
  // Clears what earlier frames left in the expression, so history is rebuilt from this snapshot
  // only.
  expr_.Reset();
  history_ = expr_.UsesHistory();
  filtered_ = shown != nullptr;
  if (shown) shown_ = *shown;
  const uint64_t first = snapshot_.First();
  const uint64_t end = std::max(first, std::min(limit, snapshot_.End()));
  // dt and last() depend on every earlier frame, so the range always starts at first. Forward it
  // runs to the end, and Step ignores matches at or before from. Backward it stops at from.
  if (history_) {
    lo_ = first;
    hi_ = forward || !from ? end : std::clamp(*from, first, end);
    next_ = lo_;
  } else {
    // Frames are looked at out of order or from the middle, so time is pinned to the snapshot's
    // first frame, as in the filter.
    if (first < end) expr_.SetTimeOrigin(snapshot_.Frame(first).timeUs);
    if (forward) {
      // Forward starts just after from. Example: from 10 gives lo_ 11, clamped to [first, end].
      lo_ = from ? std::clamp(*from + 1, first, end) : first;
      hi_ = end;
    } else {
      lo_ = first;
      hi_ = from ? std::clamp(*from, first, end) : end;
    }
    if (filtered_) {
      // Frame-number bounds become places in shown_. Example: shown {3, 8, 12}, lo_ 5 and hi_ 12
      // give places 1 and 2, so only frame 8 is looked at.
      lo_ = static_cast<uint64_t>(std::lower_bound(shown_.begin(), shown_.end(), lo_) -
                                  shown_.begin());
      hi_ = static_cast<uint64_t>(std::lower_bound(shown_.begin(), shown_.end(), hi_) -
                                  shown_.begin());
      hi_ = std::max(hi_, lo_);
    }
    // Backward starts at hi_ and pre-decrements, so hi_ itself is never looked at.
    next_ = forward ? lo_ : hi_;
  }
  total_ = hi_ - lo_;
  done_ = total_ == 0;
}

bool TTraceFindRun::Step(uint64_t maxFrames) {
  uint64_t count = 0;
  if (done_) return true;
  if (history_) {
    for (; next_ < hi_ && count < maxFrames; ++next_, ++count) {
      if (!expr_.Matches(snapshot_.Frame(next_))) continue;
      if (filtered_) {
        while (shownAt_ < shown_.size() && shown_[shownAt_] < next_) ++shownAt_;
        if (shownAt_ == shown_.size() || shown_[shownAt_] != next_) continue;
      }
      // Backward keeps overwriting found_, so the last match below hi_ stays when the range runs
      // out.
      if (!forward_) {
        found_ = next_;
      } else if (!from_ || next_ > *from_) {
        found_ = next_;
        done_ = true;
        // break skips the loop's own increment, so the matching frame is counted here for seen_.
        ++count;
        break;
      }
    }
    if (next_ >= hi_) done_ = true;
  } else {
    // One frame number, or one place in the shown list, at a time.
    auto look = [&](uint64_t at) {
      const uint64_t n = filtered_ ? shown_[at] : at;
      if (!expr_.Matches(snapshot_.Frame(n))) return false;
      found_ = n;
      done_ = true;
      return true;
    };
    if (forward_) {
      while (next_ < hi_ && count < maxFrames && !done_) {
        ++count;
        // look sets done_ on a match, which stops the loop.
        look(next_++);
      }
      if (next_ >= hi_) done_ = true;
    } else {
      while (next_ > lo_ && count < maxFrames && !done_) {
        ++count;
        look(--next_);
      }
      if (next_ <= lo_) done_ = true;
    }
  }
  seen_ += count;
  return done_;
}

double TTraceFindRun::Progress() const {
  return done_ || total_ == 0 ? 1.0 : static_cast<double>(seen_) / static_cast<double>(total_);
}

bool RunTraceFind(TTraceFindRun& run, const std::atomic<bool>& cancel, std::atomic<int>* permille) {
  while (!run.Done()) {
    if (cancel.load(std::memory_order_relaxed)) return false;
    run.Step(FilterStepFrames);
    if (permille) permille->store(static_cast<int>(run.Progress() * 1000));
  }
  return true;
}

std::optional<uint64_t> FindTraceFrame(FrameExpr& expr, const TTraceSnapshot& snapshot,
                                       std::optional<uint64_t> from, bool forward,
                                       const std::vector<uint64_t>* shown) {
  TTraceFindRun run(std::move(expr), snapshot, from, forward, shown);
  // With no bound on one step, the whole range is covered by the first Step call.
  while (!run.Step(UINT64_MAX)) {
  }
  // Moves the expression back out so the caller keeps it and its state.
  expr = std::move(run.Expr());
  // A recording's index: the pages passed need not stay in memory.
  snapshot.Passed(snapshot.First(), snapshot.End());
  return run.Found();
}
