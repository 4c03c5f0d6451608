#include "trace/trace_store.h"

#include <cstring>

#include "trace/trace_index.h"

namespace {

enum TraceFlag : uint8_t {
  FlagExtended = 1,
  FlagRemote = 2,
  FlagFd = 4,
  FlagBrs = 8,
  FlagEsi = 16,
  FlagError = 32,
  FlagSent = 64,
};

// Data longer than this goes to the chunk's blocks.
constexpr int InlineData = TraceInlineData;

// Where FD data at offset `at` of a chunk sits: a block never splits a
// frame's data, so the offset of a frame is rounded up to the next block
// when its data would cross one.
uint64_t PlaceData(uint64_t at, int len) {
  const uint64_t inBlock = at % TTraceChunk::BlockBytes;
  if (inBlock + static_cast<uint64_t>(len) > TTraceChunk::BlockBytes)
    at += TTraceChunk::BlockBytes - inBlock;
  return at;
}

const TTraceRecord& RecordOf(const std::shared_ptr<const TTraceChunk>* chunks, uint64_t base,
                             uint32_t chunkFrames, uint64_t n) {
  const uint64_t k = n - base;
  return chunks[k / chunkFrames]->records[k % chunkFrames];
}

CanFrame ReadRecord(const TTraceChunk& c, uint32_t i) {
  const TTraceRecord& r = c.records[i];
  CanFrame f;
  GetRecordHead(r, f);
  if (f.remote) return f;
  if (f.len <= InlineData) {
    std::memcpy(f.data, r.data, f.len);
  } else {
    uint32_t at = 0;
    std::memcpy(&at, r.data, sizeof at);
    std::memcpy(f.data, c.blocks[at / TTraceChunk::BlockBytes].get() + at % TTraceChunk::BlockBytes,
                f.len);
  }
  return f;
}

}  // namespace

void PutRecordHead(const CanFrame& f, TTraceRecord& r) {
  r.timeUs = f.timeUs;
  r.id = f.id;
  r.flags =
      static_cast<uint8_t>((f.extended ? FlagExtended : 0) | (f.remote ? FlagRemote : 0) |
                           (f.fd ? FlagFd : 0) | (f.brs ? FlagBrs : 0) | (f.esi ? FlagEsi : 0) |
                           (f.error ? FlagError : 0) | (f.sent ? FlagSent : 0));
  r.chan = f.chan;
  r.len = f.len > MaxFdLen ? static_cast<uint8_t>(MaxFdLen) : f.len;
}

void GetRecordHead(const TTraceRecord& r, CanFrame& f) {
  f.timeUs = r.timeUs;
  f.id = r.id;
  f.extended = (r.flags & FlagExtended) != 0;
  f.remote = (r.flags & FlagRemote) != 0;
  f.fd = (r.flags & FlagFd) != 0;
  f.brs = (r.flags & FlagBrs) != 0;
  f.esi = (r.flags & FlagEsi) != 0;
  f.error = (r.flags & FlagError) != 0;
  f.sent = (r.flags & FlagSent) != 0;
  f.chan = r.chan;
  f.len = r.len;
}

uint32_t TTraceDeltas::Next(const CanFrame& f) {
  const uint64_t key =
      (uint64_t{f.chan} << 40) | (uint64_t{f.error} << 33) | (uint64_t{f.extended} << 32) | f.id;
  auto [it, fresh] = lastUs_.try_emplace(key, f.timeUs);
  const int64_t gap = f.timeUs - it->second;
  it->second = f.timeUs;
  return fresh || gap < 0 || gap >= int64_t{NoDelta} ? NoDelta : static_cast<uint32_t>(gap);
}

TTraceChunk::TTraceChunk(uint32_t frames)
    : records(new TTraceRecord[frames]),
      // A block wastes less than one frame's data at its end, so this many
      // hold every frame of the chunk at the longest length.
      blocks((static_cast<uint64_t>(frames) * MaxFdLen + (BlockBytes - MaxFdLen)) /
                 (BlockBytes - MaxFdLen + 1) +
             1),
      bytes(static_cast<uint64_t>(frames) * sizeof(TTraceRecord)) {}

CanFrame TTraceSnapshot::Frame(uint64_t n) const {
  if (index_) return index_->Frame(n);
  const uint64_t k = n - firstChunkBase_;
  return ReadRecord(*chunks_[k / chunkFrames_], static_cast<uint32_t>(k % chunkFrames_));
}

uint32_t TTraceSnapshot::DeltaUs(uint64_t n) const {
  if (index_) return index_->DeltaUs(n);
  return RecordOf(chunks_.data(), firstChunkBase_, chunkFrames_, n).deltaUs;
}

void TTraceSnapshot::Passed(uint64_t from, uint64_t to) const {
  if (index_) index_->Release(from, to);
}

uint32_t TTraceStore::DeltaUs(uint64_t n) const {
  const uint64_t k = n - firstChunkBase_;
  return chunks_[k / chunkFrames_]->records[k % chunkFrames_].deltaUs;
}

TTraceStore::TTraceStore(uint32_t maxChunks, uint32_t chunkFrames, uint64_t maxBytes)
    : maxChunks_(maxChunks < 1 ? 1 : maxChunks),
      chunkFrames_(chunkFrames < 1 ? 1 : chunkFrames),
      maxBytes_(maxBytes) {
  sent_.reserve(256);
}

TTraceStore::~TTraceStore() = default;

void TTraceStore::FrameSent(const CanFrame& frame) {
  std::lock_guard<std::mutex> lock(sentMu_);
  sent_.push_back(frame);
  haveSent_.store(true, std::memory_order_release);
}

void TTraceStore::TakeSent() {
  {
    std::lock_guard<std::mutex> lock(sentMu_);
    sentOut_.swap(sent_);
    haveSent_.store(false, std::memory_order_relaxed);
  }
  for (const CanFrame& f : sentOut_) Store(f);
  sentOut_.clear();
}

void TTraceStore::Flush() {
  if (haveSent_.load(std::memory_order_acquire)) TakeSent();
}

void TTraceStore::Append(const CanFrame& f) {
  // Frames sent before this one arrived go in first.
  if (haveSent_.load(std::memory_order_acquire)) TakeSent();
  Store(f);
}

void TTraceStore::Store(const CanFrame& f) {
  if (chunks_.empty() || chunks_.back()->used == chunkFrames_) {
    chunks_.push_back(std::make_shared<TTraceChunk>(chunkFrames_));
    bytes_ += chunks_.back()->bytes;
    while (chunks_.size() > 1 && (chunks_.size() > maxChunks_ || bytes_ > maxBytes_)) {
      bytes_ -= chunks_.front()->bytes;
      chunks_.pop_front();
      firstChunkBase_ += chunkFrames_;
    }
    if (first_ < firstChunkBase_) first_ = firstChunkBase_;
  }
  TTraceChunk& c = *chunks_.back();
  TTraceRecord& r = c.records[c.used];
  PutRecordHead(f, r);
  r.deltaUs = deltas_.Next(f);
  if (!started_) {
    started_ = true;
    startUs_ = f.timeUs;
  }
  if (f.remote) {
    std::memset(r.data, 0, sizeof r.data);
  } else if (r.len <= InlineData) {
    std::memcpy(r.data, f.data, r.len);
  } else {
    const uint64_t at = PlaceData(c.dataUsed, r.len);
    auto& block = c.blocks[at / TTraceChunk::BlockBytes];
    if (!block) {
      block.reset(new uint8_t[TTraceChunk::BlockBytes]);
      c.bytes += TTraceChunk::BlockBytes;
      bytes_ += TTraceChunk::BlockBytes;
    }
    std::memcpy(block.get() + at % TTraceChunk::BlockBytes, f.data, r.len);
    const auto at32 = static_cast<uint32_t>(at);
    std::memcpy(r.data, &at32, sizeof at32);
    c.dataUsed = at + r.len;
  }
  ++c.used;
  end_ = firstChunkBase_ + (chunks_.size() - 1) * uint64_t{chunkFrames_} + c.used;
  if (messages_) messages_->OnFrame(f, end_ - 1);
}

void TTraceStore::Clear() {
  Flush();
  chunks_.clear();
  deltas_.Clear();
  started_ = false;
  startUs_ = 0;
  bytes_ = 0;
  first_ = end_;
  firstChunkBase_ = end_;
}

CanFrame TTraceStore::Frame(uint64_t n) const {
  const uint64_t k = n - firstChunkBase_;
  return ReadRecord(*chunks_[k / chunkFrames_], static_cast<uint32_t>(k % chunkFrames_));
}

TTraceSnapshot TTraceStore::Snapshot() const {
  TTraceSnapshot s;
  s.first_ = first_;
  s.end_ = end_;
  s.firstChunkBase_ = firstChunkBase_;
  s.chunkFrames_ = chunkFrames_;
  s.chunks_.assign(chunks_.begin(), chunks_.end());
  return s;
}

uint64_t TTraceStore::BytesHeld() const {
  return bytes_;
}
