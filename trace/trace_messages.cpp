#include "trace/trace_messages.h"

#include <algorithm>

void TTraceMessages::SetAssembler(std::unique_ptr<IMessageAssembler> assembler) {
  assembler_ = std::move(assembler);
}

void TTraceMessages::OnFrame(const CanFrame& frame, uint64_t n) {
  if (!assembler_) return;
  TTraceMessage m;
  if (!assembler_->OnFrame(frame, &m)) return;
  m.after = n;
  Add(std::move(m));
}

void TTraceMessages::Add(TTraceMessage m) {
  list_.push_back(std::move(m));
  while (list_.size() > max_) {
    list_.pop_front();
    ++base_;
    ++trimmed_;
  }
}

void TTraceMessages::Forget(uint64_t first) {
  while (!list_.empty() && list_.front().after < first) {
    list_.pop_front();
    ++base_;
  }
}

void TTraceMessages::Clear() {
  base_ += list_.size();
  list_.clear();
  if (assembler_) assembler_->Reset();
}

uint64_t TTraceMessages::LowerBound(uint64_t n) const {
  const auto it = std::lower_bound(list_.begin(), list_.end(), n,
                                   [](const TTraceMessage& m, uint64_t v) { return m.after < v; });
  return base_ + static_cast<uint64_t>(it - list_.begin());
}

uint64_t TTraceMessages::Rows(uint64_t first, uint64_t end) const {
  if (end <= first) return 0;
  return (end - first) + (LowerBound(end) - LowerBound(first));
}

std::optional<TTraceRow> TTraceMessages::RowAt(uint64_t first, uint64_t end, uint64_t row) const {
  if (row >= Rows(first, end)) return std::nullopt;
  const uint64_t k0 = LowerBound(first);
  const uint64_t k1 = LowerBound(end);
  // Message k sits at row (after - first) + 1 + (k - k0), rising with k:
  // the last message at or above row tells how many come before it.
  auto rowOf = [&](uint64_t k) { return (At(k).after - first) + 1 + (k - k0); };
  uint64_t lo = k0, hi = k1;  // the first message whose row is past row
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (rowOf(mid) <= row) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo > k0 && rowOf(lo - 1) == row) return TTraceRow{true, lo - 1};
  return TTraceRow{false, first + row - (lo - k0)};
}

std::optional<uint64_t> TTraceMessages::RowOf(uint64_t first, uint64_t end, TTraceRow item) const {
  if (!item.message) {
    if (item.n < first || item.n >= end) return std::nullopt;
    return (item.n - first) + (LowerBound(item.n) - LowerBound(first));
  }
  if (item.n < First() || item.n >= End()) return std::nullopt;
  const uint64_t after = At(item.n).after;
  if (after < first || after >= end) return std::nullopt;
  return (after - first) + 1 + (item.n - LowerBound(first));
}
