// Whole messages made of several frames of the trace (a J1939 transport
// message, an ISO-TP message), each shown as a row of its own after the
// frame that completed it. What makes them (the reassembly of diag/) comes
// in through IMessageAssembler; TTraceMessages keeps them in frame order,
// numbered like the store's frames, and maps the rows of a run of frames
// with the messages among them. The store's owner's thread only. No Qt.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "can/can_frame.h"

struct TTraceMessage {
  uint64_t after = 0;  // the number of the frame that completed it
  int64_t timeUs = 0;  // that frame's time
  uint8_t chan = 0;
  bool sent = false;  // that frame's direction
  // The identifier a DBC knows it by (J1939: the group's own identifier).
  uint32_t id = 0;
  bool extended = false;
  bool j1939 = false;  // a J1939 transport message: decoded by the DBC by its group
  std::string kind;    // "J1939 BAM", "J1939 RTS/CTS", "ISO-TP"
  std::string text;    // what it is, where known: the UDS service
  std::vector<uint8_t> data;
};

class IMessageAssembler {
 public:
  virtual ~IMessageAssembler() = default;
  // True when the frame completed a message, which is then in *out (its
  // after is set by the caller).
  virtual bool OnFrame(const CanFrame& frame, TTraceMessage* out) = 0;
  // The trace was cleared: transfers under way are forgotten.
  virtual void Reset() = 0;
};

// A row of a run of frames with messages: frame number n, or message n.
struct TTraceRow {
  bool message = false;
  uint64_t n = 0;
  friend bool operator==(const TTraceRow&, const TTraceRow&) = default;
};

// Messages held at most: a bus that is nothing but transport traffic makes
// one every few frames; older ones leave first.
inline constexpr size_t TraceMessagesMax = 200000;

class TTraceMessages {
 public:
  explicit TTraceMessages(size_t maxMessages = TraceMessagesMax) : max_(maxMessages) {}

  // None: no messages are made.
  void SetAssembler(std::unique_ptr<IMessageAssembler> assembler);
  bool HasAssembler() const { return assembler_ != nullptr; }
  // Frame number n as it is stored.
  void OnFrame(const CanFrame& frame, uint64_t n);
  // Add one made elsewhere; after must not go back.
  void Add(TTraceMessage m);
  // The messages after frames before first leave.
  void Forget(uint64_t first);
  void Clear();

  // Messages that left to keep to the bound (not by Forget): a view that
  // shows them must start again.
  uint64_t Trimmed() const { return trimmed_; }

  // Messages are numbered from the first ever held: [First(), End()).
  uint64_t First() const { return base_; }
  uint64_t End() const { return base_ + list_.size(); }
  const TTraceMessage& At(uint64_t k) const { return list_[k - base_]; }
  // The first message number whose frame is n or later.
  uint64_t LowerBound(uint64_t n) const;

  // The rows of the frames [first, end) with the messages after them, in
  // order: frame, the messages it completed, the next frame, ...
  uint64_t Rows(uint64_t first, uint64_t end) const;
  std::optional<TTraceRow> RowAt(uint64_t first, uint64_t end, uint64_t row) const;
  // The row of a frame or message of the run; none when outside it.
  std::optional<uint64_t> RowOf(uint64_t first, uint64_t end, TTraceRow item) const;

 private:
  size_t max_;
  std::unique_ptr<IMessageAssembler> assembler_;
  std::deque<TTraceMessage> list_;
  uint64_t base_ = 0;
  uint64_t trimmed_ = 0;
};
