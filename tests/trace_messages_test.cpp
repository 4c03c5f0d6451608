// The trace's whole messages among its frames: the rows of a run of frames
// with the messages after them, both ways, as the store's oldest frames
// leave and new ones come; the bound on messages held; and the store
// handing each frame to the assembler with its number.
#include "trace/trace_messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "trace/trace_store.h"

namespace {

TTraceMessage After(uint64_t n) {
  TTraceMessage m;
  m.after = n;
  return m;
}

// Message after every frame whose first data byte is 0xAA.
class MarkAssembler final : public IMessageAssembler {
 public:
  bool OnFrame(const CanFrame& f, TTraceMessage* out) override {
    if (f.len < 1 || f.data[0] != 0xAA) return false;
    out->id = f.id;
    out->kind = "mark";
    return true;
  }
  void Reset() override { ++resets; }
  int resets = 0;
};

CanFrame Frame(uint32_t id, uint8_t first) {
  CanFrame f;
  f.id = id;
  f.len = 1;
  f.data[0] = first;
  return f;
}

}  // namespace

TEST(TraceMessages, RowsOfFramesAndTheMessagesAfterThem) {
  TTraceMessages m;
  for (uint64_t n : {2, 2, 5, 9}) m.Add(After(n));
  const TTraceRow F0{false, 0};
  struct Case {
    uint64_t first, end;
    std::vector<TTraceRow> rows;
  };
  auto f = [](uint64_t n) { return TTraceRow{false, n}; };
  auto msg = [](uint64_t k) { return TTraceRow{true, k}; };
  const std::vector<Case> cases = {
      {1, 7, {f(1), f(2), msg(0), msg(1), f(3), f(4), f(5), msg(2), f(6)}},
      {0, 3, {f(0), f(1), f(2), msg(0), msg(1)}},
      {3, 5, {f(3), f(4)}},    // no message among them
      {5, 6, {f(5), msg(2)}},  // a message after the last frame of the run
      {6, 10, {f(6), f(7), f(8), f(9), msg(3)}},
      {4, 4, {}},  // no frames, no rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.first << ", " << c.end << ")");
    ASSERT_EQ(m.Rows(c.first, c.end), c.rows.size());
    for (uint64_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(m.RowAt(c.first, c.end, r), c.rows[r]) << "row " << r;
      EXPECT_EQ(m.RowOf(c.first, c.end, c.rows[r]), r) << "row " << r;
    }
    EXPECT_EQ(m.RowAt(c.first, c.end, c.rows.size()), std::nullopt);
  }
  // Outside the run: no row.
  EXPECT_EQ(m.RowOf(3, 5, F0), std::nullopt);
  EXPECT_EQ(m.RowOf(3, 5, TTraceRow{true, 2}), std::nullopt);   // after frame 5
  EXPECT_EQ(m.RowOf(0, 10, TTraceRow{true, 4}), std::nullopt);  // no such message
}

TEST(TraceMessages, OlderOnesLeaveWithTheirFramesOrToKeepToTheBound) {
  TTraceMessages m(3);
  for (uint64_t n : {1, 4, 4, 8}) m.Add(After(n));
  // The bound: the oldest left, counted, and numbers go on.
  EXPECT_EQ(m.Trimmed(), 1u);
  EXPECT_EQ(m.First(), 1u);
  EXPECT_EQ(m.End(), 4u);
  EXPECT_EQ(m.At(1).after, 4u);
  m.Forget(5);  // frames before 5 left the store
  EXPECT_EQ(m.First(), 3u);
  EXPECT_EQ(m.At(3).after, 8u);
  EXPECT_EQ(m.Trimmed(), 1u);  // leaving with their frames is no trim
  EXPECT_EQ(m.Rows(5, 9), 5u);
  m.Clear();
  EXPECT_EQ(m.First(), m.End());
  EXPECT_EQ(m.Rows(5, 9), 4u);
}

TEST(TraceMessages, TheStoreHandsEveryFrameOnWithItsNumber) {
  // Two frames a chunk, two chunks: the oldest leave as new ones come.
  TTraceStore store(2, 2);
  TTraceMessages m;
  auto assembler = std::make_unique<MarkAssembler>();
  MarkAssembler* a = assembler.get();
  m.SetAssembler(std::move(assembler));
  store.SetMessages(&m);
  store.Append(Frame(0x100, 0x00));
  store.Append(Frame(0x101, 0xAA));
  // A sent frame comes in with the next append, before it.
  CanFrame sent = Frame(0x102, 0xAA);
  sent.sent = true;
  store.FrameSent(sent);
  store.Append(Frame(0x103, 0xAA));
  ASSERT_EQ(m.End() - m.First(), 3u);
  EXPECT_EQ(m.At(0).after, 1u);
  EXPECT_EQ(m.At(0).id, 0x101u);
  EXPECT_EQ(m.At(1).after, 2u);
  EXPECT_EQ(m.At(1).id, 0x102u);
  EXPECT_EQ(m.At(2).after, 3u);
  for (int i = 0; i < 4; ++i) store.Append(Frame(0x200, 0x00));
  m.Forget(store.First());
  EXPECT_EQ(m.First(), m.End());  // their frames left
  m.Clear();
  EXPECT_EQ(a->resets, 1);  // transfers under way are forgotten with the trace
}
