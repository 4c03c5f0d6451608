// The trace's frame store: every kind of frame comes back as it went in,
// across chunk ends; the oldest chunks leave with a count; sent frames from
// another thread go in, in order; the per-identifier delta; a snapshot
// stays readable while the store goes on and drops what it holds.
#include "trace/trace_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

CanFrame Data(uint32_t id, int64_t t, std::vector<uint8_t> bytes = {}, uint8_t chan = 0) {
  CanFrame f;
  f.id = id;
  f.timeUs = t;
  f.chan = chan;
  f.len = static_cast<uint8_t>(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) f.data[i] = bytes[i];
  return f;
}

CanFrame Fd(uint32_t id, int len, uint8_t seed) {
  CanFrame f = Data(id, 0);
  f.fd = true;
  f.brs = seed & 1;
  f.esi = seed & 2;
  f.len = static_cast<uint8_t>(len);
  for (int i = 0; i < len; ++i) f.data[i] = static_cast<uint8_t>(seed * 7 + i);
  return f;
}

TEST(TraceStore, EveryKindOfFrameComesBackAcrossChunkEnds) {
  std::vector<CanFrame> kinds;
  kinds.push_back(Data(0x123, 10, {1, 2, 3}));
  CanFrame ext = Data(0x18FEF100, 20, {0, 1, 2, 3, 4, 5, 6, 7}, 1);
  ext.extended = true;
  kinds.push_back(ext);
  CanFrame rtr = Data(0x7DF, 30);
  rtr.remote = true;
  rtr.len = 8;  // the length asked for
  kinds.push_back(rtr);
  CanFrame err;
  err.error = true;
  err.timeUs = 40;
  kinds.push_back(err);
  CanFrame sent = Data(0x200, 50, {9});
  sent.sent = true;
  kinds.push_back(sent);
  for (int len : {0, 8, 12, 16, 20, 24, 32, 48, 64})
    kinds.push_back(Fd(0x300, len, static_cast<uint8_t>(len)));

  // Small chunks, and enough long FD frames that their data spans many
  // blocks of a chunk.
  TTraceStore store(1000, 97, ~0ull);
  std::vector<CanFrame> in;
  for (int round = 0; round < 3000; ++round)
    for (CanFrame f : kinds) {
      f.timeUs += round * 1000;
      in.push_back(f);
      store.Append(f);
    }
  ASSERT_EQ(store.Size(), in.size());
  const TTraceSnapshot snap = store.Snapshot();
  for (uint64_t n = 0; n < in.size(); ++n) {
    ASSERT_EQ(store.Frame(n), in[n]) << "frame " << n;
    ASSERT_EQ(snap.Frame(n), in[n]) << "frame " << n;
  }
}

TEST(TraceStore, OldestChunksLeaveWholeAndAreCounted) {
  struct Case {
    uint32_t maxChunks, chunkFrames;
    int frames;
    uint64_t first;
  } cases[] = {
      {3, 4, 12, 0},  // just full
      {3, 4, 13, 4},  // one over: the first chunk leaves
      {3, 4, 20, 8},
      {1, 5, 11, 10},  // one chunk: only the newest partial one stays
  };
  for (const Case& c : cases) {
    TTraceStore store(c.maxChunks, c.chunkFrames);
    for (int i = 0; i < c.frames; ++i) store.Append(Data(static_cast<uint32_t>(i), i));
    EXPECT_EQ(store.First(), c.first) << c.frames;
    EXPECT_EQ(store.Dropped(), c.first);
    EXPECT_EQ(store.End(), static_cast<uint64_t>(c.frames));
    for (uint64_t n = store.First(); n < store.End(); ++n) EXPECT_EQ(store.Frame(n).id, n);
  }
}

TEST(TraceStore, ByteBoundDropsLongFdFramesSooner) {
  // Each chunk of 1024 frames of 64 bytes holds its records and a megabyte
  // of data; a 3 MB bound keeps two chunks at most.
  TTraceStore store(100, 1024, 3ull << 20);
  for (int i = 0; i < 10 * 1024; ++i) store.Append(Fd(static_cast<uint32_t>(i), 64, 1));
  EXPECT_LE(store.BytesHeld(), 3ull << 20);
  EXPECT_GE(store.Size(), 1024u);
  EXPECT_EQ(store.First() + store.Size(), 10u * 1024);
  EXPECT_EQ(store.Frame(store.End() - 1).id, 10u * 1024 - 1);
}

TEST(TraceStore, HoldsFiveMillionClassicFramesWithin400MB) {
  TTraceStore store;
  const CanFrame f = Data(0x100, 0, {1, 2, 3, 4, 5, 6, 7, 8});
  for (int i = 0; i < 6'000'000; ++i) store.Append(f);
  EXPECT_GE(store.Size(), 5'000'000u);
  EXPECT_LE(store.BytesHeld(), 400ull << 20);
  EXPECT_EQ(store.Dropped() + store.Size(), 6'000'000u);
}

TEST(TraceStore, SentFramesGoInBeforeTheNextReceivedOne) {
  TTraceStore store;
  store.Append(Data(1, 1));
  std::thread sender([&] {
    for (uint32_t i = 0; i < 1000; ++i) {
      CanFrame f = Data(0x500 + i, 2);
      f.sent = true;
      store.FrameSent(f);
    }
  });
  sender.join();
  store.Append(Data(2, 3));
  ASSERT_EQ(store.Size(), 1002u);
  EXPECT_EQ(store.Frame(0).id, 1u);
  for (uint32_t i = 0; i < 1000; ++i) {
    EXPECT_TRUE(store.Frame(1 + i).sent);
    EXPECT_EQ(store.Frame(1 + i).id, 0x500 + i);
  }
  EXPECT_EQ(store.Frame(1001).id, 2u);

  // Flush takes them in with no received frame after them.
  CanFrame f = Data(3, 4);
  f.sent = true;
  store.FrameSent(f);
  EXPECT_EQ(store.Size(), 1002u);
  store.Flush();
  EXPECT_EQ(store.Frame(1002).id, 3u);
}

TEST(TraceStore, DeltaToTheFrameBeforeOfTheSameIdentifier) {
  CanFrame ext = Data(0x100, 2500);
  ext.extended = true;
  CanFrame err;
  err.error = true;
  err.timeUs = 4000;
  const struct {
    CanFrame frame;
    uint32_t delta;
  } cases[] = {
      {Data(0x100, 1000), NoDelta},  // the first of its identifier
      {Data(0x200, 1500), NoDelta},
      {Data(0x100, 1800), 800},
      {Data(0x100, 2000, {}, 1), NoDelta},  // the other channel
      {ext, NoDelta},                       // extended 0x100 is another one
      {Data(0x100, 3000), 1200},
      {err, NoDelta},
      {Data(0x100, 2900), NoDelta},                  // time went back: none shown
      {Data(0x100, 2900 + 5'000'000'000), NoDelta},  // over 71 minutes
  };
  TTraceStore store;
  for (const auto& c : cases) store.Append(c.frame);
  for (uint64_t n = 0; n < std::size(cases); ++n) EXPECT_EQ(store.DeltaUs(n), cases[n].delta) << n;
  EXPECT_EQ(store.StartUs(), 1000);
}

TEST(TraceStore, SnapshotStaysReadableWhileOlderChunksLeave) {
  TTraceStore store(2, 16);
  for (uint32_t i = 0; i < 32; ++i) store.Append(Data(i, i));
  const TTraceSnapshot snap = store.Snapshot();
  for (uint32_t i = 32; i < 200; ++i) store.Append(Data(i, i));
  EXPECT_GT(store.First(), snap.End());
  for (uint64_t n = snap.First(); n < snap.End(); ++n) EXPECT_EQ(snap.Frame(n).id, n);
}

TEST(TraceStore, ClearForgetsAndNumbersGoOn) {
  TTraceStore store(4, 8);
  for (uint32_t i = 0; i < 10; ++i) store.Append(Data(i, 100 + i));
  store.Clear();
  EXPECT_EQ(store.Size(), 0u);
  EXPECT_EQ(store.First(), 10u);
  store.Append(Data(0x42, 500));
  EXPECT_EQ(store.Frame(10).id, 0x42u);
  EXPECT_EQ(store.StartUs(), 500);
  EXPECT_EQ(store.DeltaUs(10), NoDelta);
}

}  // namespace
