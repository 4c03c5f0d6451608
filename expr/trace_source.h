// TTraceSource: the frames the Trace tab shows, read one row at a time: the
// live trace store, or a recording opened offline through its index
// (trace/trace_index.h), which keeps the recording on disk and only the rows
// in view in memory. The tab's model, its filter and its find read through
// it, whichever it is. TTraceTapGate: the store's frame tap, closed while a
// recording is shown, so the frames it plays are not kept a second time.
// The user-interface thread's. No Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "link/poll_hooks.h"
#include "trace/trace_index.h"
#include "trace/trace_store.h"

class TTraceSource {
 public:
  explicit TTraceSource(const TTraceStore& store) : store_(store) {}

  // Shows the recording behind index; null: the live store again.
  void Show(std::shared_ptr<const TTraceIndex> index) { index_ = std::move(index); }
  const TTraceIndex* Recording() const { return index_.get(); }

  uint64_t First() const { return index_ ? 0 : store_.First(); }
  uint64_t End() const { return index_ ? index_->Size() : store_.End(); }
  uint64_t Size() const { return End() - First(); }
  // Frames that left the live store; a recording loses none.
  uint64_t Dropped() const { return index_ ? 0 : store_.Dropped(); }
  CanFrame Frame(uint64_t n) const { return index_ ? index_->Frame(n) : store_.Frame(n); }
  uint32_t DeltaUs(uint64_t n) const { return index_ ? index_->DeltaUs(n) : store_.DeltaUs(n); }
  int64_t StartUs() const { return index_ ? index_->StartUs() : store_.StartUs(); }
  TTraceSnapshot Snapshot() const { return index_ ? index_->Snapshot() : store_.Snapshot(); }

 private:
  const TTraceStore& store_;
  std::shared_ptr<const TTraceIndex> index_;
};

class TTraceTapGate final : public IFrameTap {
 public:
  explicit TTraceTapGate(TTraceStore& store) : store_(store) {}
  // Closed: the frames the tick drains are not stored.
  void SetOpen(bool open) { open_ = open; }
  bool Open() const { return open_; }

  // The tick's thread, which is the user-interface thread that sets open_.
  void FrameFiled(const CanFrame& frame, const T_CANMSG& row) override {
    if (open_) store_.FrameFiled(frame, row);
  }
  void FrameSeen(const CanFrame& frame) override {
    if (open_) store_.FrameSeen(frame);
  }

 private:
  TTraceStore& store_;
  bool open_ = true;
};
