// TTraceStore: the window's trace, every frame in arrival order (received
// and sent, both channels, error frames), held in memory as compact fixed
// records in chunks. When the store is full the oldest chunk leaves whole
// and Dropped() counts the frames that left with it. Frames are numbered
// from the first ever stored (a frame keeps its number while it is held), so
// a view can hold numbers that stay valid as older frames leave.
//
// The tick's thread appends (frame tap); a send tap on any thread puts sent
// frames into a small queue under a leaf lock that the next append or
// Flush() takes in. Snapshot() gives a worker a read-only view of the frames
// stored so far (the chunks are shared and never written below the count it
// saw), so a filter can run off the user-interface thread. No Qt.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "link/poll_hooks.h"
#include "link/tx_sink.h"
#include "trace/trace_messages.h"

// One frame in the store: 32 bytes. Data up to 12 bytes sits in the record;
// longer FD data sits in its chunk's blocks and data holds its offset there.
struct TTraceRecord {
  int64_t timeUs = 0;
  uint32_t id = 0;
  // Time since the frame before it of the same identifier (channel, kind,
  // identifier), microseconds; NoDelta: none held, or 2^32 us (71 min) or more.
  uint32_t deltaUs = 0;
  uint8_t flags = 0;  // TraceFlag bits
  uint8_t chan = 0;
  uint8_t len = 0;
  uint8_t data[13] = {};
};
static_assert(sizeof(TTraceRecord) == 32, "the trace's record grows the store");
inline constexpr uint32_t NoDelta = 0xFFFFFFFFu;
// Data bytes a record holds itself; longer FD data sits elsewhere (a chunk's
// blocks, an index's data file) and the record's data says where.
inline constexpr int TraceInlineData = sizeof(TTraceRecord::data) - 1;

// A record's time, identifier, flags, channel and length from a frame, and
// back: one layout for the store and a recording's index (trace_index.h).
// The data and the delta are the holder's to place.
void PutRecordHead(const CanFrame& f, TTraceRecord& r);
void GetRecordHead(const TTraceRecord& r, CanFrame& f);

// The time since the frame before it of the same channel, kind and
// identifier, as the records keep it (NoDelta for the first).
class TTraceDeltas {
 public:
  uint32_t Next(const CanFrame& f);
  void Clear() { lastUs_.clear(); }

 private:
  // Key: channel, kind and identifier; value: the time of its latest frame.
  std::unordered_map<uint64_t, int64_t> lastUs_;
};

class TTraceIndex;

// A chunk of records. Its long FD data sits in fixed blocks that never
// move, so a reader on another thread never sees a buffer resized under it.
struct TTraceChunk {
  static constexpr uint32_t BlockBytes = 1u << 16;
  explicit TTraceChunk(uint32_t frames);
  std::unique_ptr<TTraceRecord[]> records;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;  // sized once, filled in order
  uint32_t used = 0;                               // records written
  uint64_t dataUsed = 0;                           // FD bytes written (blocks * BlockBytes at most)
  uint64_t bytes = 0;                              // held: records and blocks
};

class TTraceStore;

// A read-only view of the frames stored when it was taken: numbers
// [First(), End()). Safe on any thread while the store goes on appending.
class TTraceSnapshot {
 public:
  uint64_t First() const { return first_; }
  uint64_t End() const { return end_; }
  uint64_t Size() const { return end_ - first_; }
  // Frame number n (First() <= n < End()).
  CanFrame Frame(uint64_t n) const;
  // Its time since the frame before it of the same identifier; NoDelta.
  uint32_t DeltaUs(uint64_t n) const;
  // A pass has read frames [from, to) and goes on past them: a recording's
  // index lets their pages leave memory (the store's frames stay).
  void Passed(uint64_t from, uint64_t to) const;

 private:
  friend class TTraceStore;
  friend class TTraceIndex;
  // Set: the frames are a recording's, read through its index.
  std::shared_ptr<const TTraceIndex> index_;
  uint64_t first_ = 0;
  uint64_t end_ = 0;
  uint64_t firstChunkBase_ = 0;  // number of chunks_[0]'s first record
  uint32_t chunkFrames_ = 1;
  std::vector<std::shared_ptr<const TTraceChunk>> chunks_;
};

class TTraceStore final : public IFrameTap, public ISendTap {
 public:
  // Records per chunk; the store keeps at most maxChunks chunks and at most
  // maxBytes (a chunk leaves whole when either would be passed).
  static constexpr uint32_t ChunkFrames = 1u << 16;
  // 5.2 million classic frames in about 130 MB; FD frames with long data
  // take more, and the byte bound keeps them within 400 MB.
  static constexpr uint32_t DefaultMaxChunks = 80;
  static constexpr uint64_t DefaultMaxBytes = 400ull << 20;

  explicit TTraceStore(uint32_t maxChunks = DefaultMaxChunks, uint32_t chunkFrames = ChunkFrames,
                       uint64_t maxBytes = DefaultMaxBytes);
  ~TTraceStore() override;
  TTraceStore(const TTraceStore&) = delete;
  TTraceStore& operator=(const TTraceStore&) = delete;

  // The tick's thread (or the thread that owns the store).
  void Append(const CanFrame& f);
  // Takes in the sent frames queued by the send tap.
  void Flush();
  // Forgets every frame; numbering goes on from where it stood.
  void Clear();

  // Numbers of the frames held: [First(), End()). The owner's thread.
  uint64_t First() const { return first_; }
  uint64_t End() const { return end_; }
  uint64_t Size() const { return end_ - first_; }
  // Frames that left to make room (or by Clear) since the store was made.
  uint64_t Dropped() const { return first_; }
  CanFrame Frame(uint64_t n) const;
  uint32_t DeltaUs(uint64_t n) const;
  // The time of the first frame stored since the store was made or
  // cleared; 0 before it.
  int64_t StartUs() const { return startUs_; }
  TTraceSnapshot Snapshot() const;
  // Bytes held by the chunks (records and FD data).
  uint64_t BytesHeld() const;
  // Each frame stored goes on to these with its number (none: null). The
  // owner's thread; Clear() leaves them to their owner.
  void SetMessages(TTraceMessages* messages) { messages_ = messages; }

  // IFrameTap (the tick's thread).
  void FrameFiled(const CanFrame& frame, const T_CANMSG&) override { Append(frame); }
  void FrameSeen(const CanFrame& frame) override { Append(frame); }
  // ISendTap (any thread, under the port's SendLock; takes sentMu_ only, and
  // allocates only when the queue grows beyond what it held before).
  void FrameSent(const CanFrame& frame) override;

 private:
  void Store(const CanFrame& f);
  void TakeSent();

  const uint32_t maxChunks_;
  const uint32_t chunkFrames_;
  const uint64_t maxBytes_;
  std::deque<std::shared_ptr<TTraceChunk>> chunks_;  // the owner's thread
  uint64_t bytes_ = 0;
  uint64_t first_ = 0;
  uint64_t end_ = 0;
  uint64_t firstChunkBase_ = 0;
  bool started_ = false;
  int64_t startUs_ = 0;
  TTraceDeltas deltas_;
  TTraceMessages* messages_ = nullptr;

  // A leaf lock: taken under the port's SendLock, nothing else inside.
  std::mutex sentMu_;
  std::vector<CanFrame> sent_;     // under sentMu_
  std::vector<CanFrame> sentOut_;  // the owner's: swapped with sent_
  std::atomic<bool> haveSent_{false};
};
