#include "trace/trace_marks.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace {

bool SameFrame(const CanFrame& a, const CanFrame& b) {
  return a.timeUs == b.timeUs && a.id == b.id && a.chan == b.chan && a.sent == b.sent &&
         a.extended == b.extended && a.error == b.error && a.remote == b.remote && a.len == b.len;
}

}  // namespace

std::string MarkText(const TTraceMark& m, int64_t startUs) {
  const int64_t us = m.frame.timeUs - startUs;
  const uint64_t a = us < 0 ? static_cast<uint64_t>(-(us + 1)) + 1 : static_cast<uint64_t>(us);
  char at[48];
  std::snprintf(at, sizeof at, "%s%" PRIu64 ".%03" PRIu64 " s", us < 0 ? "-" : "", a / 1'000'000,
                a % 1'000'000 / 1000);
  const std::string n = std::to_string(m.round);
  switch (m.kind) {
    case TraceMarkKind::Fired:
      return "trigger " + n + " fired at " + at;
    case TraceMarkKind::StopHeld:
      return "round " + n + ": stop held at " + at;
    case TraceMarkKind::Ended:
      return "round " + n + " ended at " + at;
  }
  return {};
}

void TTraceMarkInbox::Post(const TTraceMark& m) {
  std::lock_guard lock(mu_);
  marks_.push_back(m);
}

std::vector<TTraceMark> TTraceMarkInbox::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(marks_, {});
}

bool TTraceMarks::Place(const TTraceMark& m, const TTraceStore& store) {
  const uint64_t first = store.End() - std::min(store.Size(), Reach);
  for (uint64_t n = store.End(); n-- > first;) {
    if (!SameFrame(store.Frame(n), m.frame)) continue;
    // After the marks already on frame n, so a frame's marks keep their order.
    const auto at = std::upper_bound(placed_.begin(), placed_.end(), n,
                                     [](uint64_t k, const OnFrame& p) { return k < p.n; });
    placed_.insert(at, OnFrame{n, m});
    return true;
  }
  return false;
}

void TTraceMarks::Take(std::vector<TTraceMark> marks, const TTraceStore& store) {
  std::vector<Pending> still;
  for (Pending& w : waiting_)
    if (!Place(w.mark, store) && ++w.tries < Tries) still.push_back(w);
  for (const TTraceMark& m : marks) {
    if (!Place(m, store)) still.push_back({m, 1});
    last_ = m;
  }
  waiting_ = std::move(still);
}

std::vector<TTraceMark> TTraceMarks::At(uint64_t n) const {
  std::vector<TTraceMark> out;
  auto it = std::lower_bound(placed_.begin(), placed_.end(), n,
                             [](const OnFrame& p, uint64_t k) { return p.n < k; });
  for (; it != placed_.end() && it->n == n; ++it) out.push_back(it->mark);
  return out;
}

const TTraceMark* TTraceMarks::First(uint64_t n) const {
  const auto it = std::lower_bound(placed_.begin(), placed_.end(), n,
                                   [](const OnFrame& p, uint64_t k) { return p.n < k; });
  return it != placed_.end() && it->n == n ? &it->mark : nullptr;
}

void TTraceMarks::Forget(uint64_t first) {
  const auto keep = std::lower_bound(placed_.begin(), placed_.end(), first,
                                     [](const OnFrame& p, uint64_t k) { return p.n < k; });
  placed_.erase(placed_.begin(), keep);
}

void TTraceMarks::Clear() {
  placed_.clear();
  waiting_.clear();
  last_.reset();
}
