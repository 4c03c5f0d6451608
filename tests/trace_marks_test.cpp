// The trace's marks: each is placed on the stored frame it was posted with
// (a sent frame that reaches the store a moment later as well), a frame
// keeps several in order, frames that left the trace take theirs along, and
// the status line's text counts from the trace's start.
#include "trace/trace_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

CanFrame Frame(int64_t us, uint32_t id, bool sent = false) {
  CanFrame f;
  f.timeUs = us;
  f.id = id;
  f.len = 2;
  f.sent = sent;
  return f;
}

TTraceMark Mark(TraceMarkKind kind, int round, const CanFrame& f) {
  return {kind, round, f};
}

TEST(TraceMarks, PlacedOnTheirFrames) {
  TTraceStore store(4, 8);  // room for 32 frames in chunks of 8
  // Two frames share a time on both channels: the channel tells them apart.
  for (int i = 0; i < 20; ++i) store.Append(Frame(1000 * i, 0x100 + i % 4));
  CanFrame other = Frame(5000, 0x101);
  other.chan = 1;
  store.Append(other);
  TTraceMarks marks;
  using K = TraceMarkKind;
  marks.Take({Mark(K::Fired, 1, Frame(3000, 0x103)), Mark(K::Fired, 2, other),
              Mark(K::Ended, 2, other), Mark(K::StopHeld, 2, Frame(7000, 0x103))},
             store);
  EXPECT_EQ(marks.Placed(), 4u);
  EXPECT_FALSE(marks.Waiting());
  ASSERT_EQ(marks.At(3).size(), 1u);
  EXPECT_EQ(marks.At(3)[0].round, 1);
  EXPECT_TRUE(marks.At(5).empty());  // the frame on channel 1 at 5 ms is number 20
  const auto onOther = marks.At(20);
  ASSERT_EQ(onOther.size(), 2u);
  EXPECT_EQ(onOther[0].kind, K::Fired);
  EXPECT_EQ(onOther[1].kind, K::Ended);
  ASSERT_NE(marks.First(7), nullptr);
  EXPECT_EQ(marks.First(7)->kind, K::StopHeld);
  EXPECT_EQ(marks.First(8), nullptr);
  EXPECT_EQ(marks.Last()->kind, K::StopHeld);

  // Frames leave the trace: their marks go with them.
  marks.Forget(8);
  EXPECT_TRUE(marks.At(3).empty());
  EXPECT_EQ(marks.Placed(), 2u);
}

// A mark posted for a frame sent on another thread can come before the
// store took that frame in: it waits for a few looks, then it is given up
// (still named as the last mark).
TEST(TraceMarks, ASentFrameIsFoundOnALaterLook) {
  TTraceStore store;
  store.Append(Frame(1000, 0x100));
  const CanFrame sent = Frame(1500, 0x7DF, true);
  std::thread sender([&] { store.FrameSent(sent); });
  sender.join();
  TTraceMarks marks;
  marks.Take({Mark(TraceMarkKind::Fired, 1, sent)}, store);
  EXPECT_EQ(marks.Placed(), 0u);
  EXPECT_TRUE(marks.Waiting());
  store.Flush();
  marks.Take({}, store);
  EXPECT_FALSE(marks.Waiting());
  ASSERT_EQ(marks.At(1).size(), 1u);

  marks.Take({Mark(TraceMarkKind::Ended, 1, Frame(9000, 0x555))}, store);
  for (int look = 0; look < TTraceMarks::Tries; ++look) marks.Take({}, store);
  EXPECT_FALSE(marks.Waiting());
  EXPECT_EQ(marks.Placed(), 1u);
  EXPECT_EQ(marks.Last()->kind, TraceMarkKind::Ended);
}

TEST(TraceMarks, Texts) {
  const int64_t start = 1'765'703'505'000'000;
  struct Case {
    TraceMarkKind kind;
    int round;
    int64_t afterUs;
    const char* text;
  };
  const Case cases[] = {
      {TraceMarkKind::Fired, 1, 12'345'678, "trigger 1 fired at 12.345 s"},
      {TraceMarkKind::StopHeld, 2, 60'000'000, "round 2: stop held at 60.000 s"},
      {TraceMarkKind::Ended, 12, 999, "round 12 ended at 0.000 s"},
      // A frame sent a moment before the first one received.
      {TraceMarkKind::Fired, 3, -2'500, "trigger 3 fired at -0.002 s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MarkText(Mark(c.kind, c.round, Frame(start + c.afterUs, 1)), start), c.text);
}

}  // namespace
