#include "expr/trace_filter.h"

#include <algorithm>
#include <utility>

TTraceFilterRun::TTraceFilterRun(FrameExpr expr, TTraceSnapshot snapshot, uint64_t from)
    : expr_(std::move(expr)), snapshot_(std::move(snapshot)) {
  begin_ = std::max(from, snapshot_.First());
  next_ = begin_;
}

bool TTraceFilterRun::Step(uint64_t maxFrames) {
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
  return all == 0 ? 1.0 : static_cast<double>(next_ - begin_) / static_cast<double>(all);
}

bool RunTraceFilter(TTraceFilterRun& run, const std::atomic<bool>& cancel,
                    std::atomic<int>* permille) {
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
  expr.Reset();
  auto isShown = [shown](uint64_t n) {
    return !shown || std::binary_search(shown->begin(), shown->end(), n);
  };
  std::optional<uint64_t> found;
  const uint64_t end = forward || !from ? snapshot.End() : std::min(*from, snapshot.End());
  for (uint64_t n = snapshot.First(); n < end; ++n) {
    const bool match = expr.Matches(snapshot.Frame(n));
    if (!match || !isShown(n)) continue;
    if (!forward) {
      found = n;
    } else if (!from || n > *from) {
      found = n;
      break;
    }
  }
  // A recording's index: the pages passed need not stay in memory.
  snapshot.Passed(snapshot.First(), end);
  return found;
}
