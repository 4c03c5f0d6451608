#include "trace/trace_index.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Frames read between looks at the stop flag and the progress; the FD data
// file's size is marked at each look.
constexpr uint64_t LookEvery = TTraceIndex::MarkFrames;

uint64_t FileSystemFree(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::space_info s = std::filesystem::space(folder, ec);
  // A file system that cannot say is not refused for it.
  return ec ? UINT64_MAX : s.available;
}

std::string Megabytes(uint64_t bytes) {
  return std::to_string((bytes + (1u << 19)) >> 20) + " MB";
}

}  // namespace

TTraceIndex::~TTraceIndex() = default;

std::shared_ptr<TTraceIndex> TTraceIndex::Build(const std::string& recording,
                                                const TTraceIndexOptions& options,
                                                std::string* why) {
  auto fail = [why](std::string reason) -> std::shared_ptr<TTraceIndex> {
    if (why) *why = std::move(reason);
    return nullptr;
  };
  std::unique_ptr<TraceReader> reader = TraceReader::Open(recording, why);
  if (!reader) return nullptr;
  std::error_code ec;
  const uint64_t fileBytes = std::filesystem::file_size(recording, ec);
  if (options.progress) options.progress->fileBytes.store(ec ? 0 : fileBytes);

  std::shared_ptr<TTraceIndex> index(new TTraceIndex);
  index->recording_ = recording;
  if (!index->records_.Create(options.folder, why) || !index->data_.Create(options.folder, why))
    return nullptr;
  std::function<uint64_t(const std::string&)> freeBytes = options.freeBytes;
  if (!freeBytes) freeBytes = FileSystemFree;
  uint64_t checkedAt = 0;
  auto roomLeft = [&]() -> bool {
    const uint64_t written = index->DiskBytes();
    if (written - checkedAt < options.spaceCheckBytes && written > 0) return true;
    checkedAt = written;
    return freeBytes(options.folder) >= KeepFreeBytes + options.spaceCheckBytes;
  };
  if (!roomLeft())
    return fail("The disk of " + options.folder + " has only " +
                Megabytes(freeBytes(options.folder)) + " free: no room for the index of " +
                recording + ", which takes about 32 bytes a frame.");

  TTraceDeltas deltas;
  CanFrame f;
  uint64_t n = 0;
  for (;;) {
    const TraceRead got = reader->Next(f);
    if (got != TraceRead::Frame) {
      index->readEnd_ = got;
      index->why_ = reader->Why();
      break;
    }
    if (n % LookEvery == 0) {
      index->dataMarks_.push_back(index->data_.Size());
      if (options.stop && options.stop->load(std::memory_order_relaxed)) return fail({});
      if (options.progress) {
        options.progress->bytesRead.store(reader->BytesRead(), std::memory_order_relaxed);
        options.progress->frames.store(n, std::memory_order_relaxed);
      }
    }
    if (n == 0) index->startUs_ = f.timeUs;
    TTraceRecord r;
    PutRecordHead(f, r);
    r.deltaUs = deltas.Next(f);
    if (!f.remote) {
      if (r.len <= TraceInlineData) {
        std::memcpy(r.data, f.data, r.len);
      } else {
        const uint64_t at = index->data_.Size();
        std::memcpy(r.data, &at, sizeof at);
        index->data_.Append(f.data, r.len);
      }
    }
    if (!index->records_.Append(&r, sizeof r) || !index->data_.Why().empty())
      return fail("The index of " + recording + " could not be written: " +
                  (index->records_.Why().empty() ? index->data_.Why() : index->records_.Why()));
    ++n;
    if (!roomLeft())
      return fail("The disk of " + options.folder + " is nearly full (" +
                  Megabytes(freeBytes(options.folder)) + " free) after " + std::to_string(n) +
                  " frames of " + recording + " were indexed (" + Megabytes(index->DiskBytes()) +
                  "); free some space and open it again.");
  }
  if (!index->records_.Map(why) || !index->data_.Map(why)) return nullptr;
  index->size_ = n;
  index->skips_ = reader->Skips();
  index->notes_ = reader->Notes();
  if (options.progress) {
    options.progress->bytesRead.store(reader->BytesRead());
    options.progress->frames.store(n);
  }
  return index;
}

TTraceRecord TTraceIndex::Record(uint64_t k) const {
  TTraceRecord r;
  std::memcpy(&r, records_.Data() + k * sizeof(TTraceRecord), sizeof r);
  return r;
}

CanFrame TTraceIndex::Frame(uint64_t k) const {
  const TTraceRecord r = Record(k);
  CanFrame f;
  GetRecordHead(r, f);
  if (f.remote) return f;
  if (f.len <= TraceInlineData) {
    std::memcpy(f.data, r.data, f.len);
  } else {
    uint64_t at = 0;
    std::memcpy(&at, r.data, sizeof at);
    std::memcpy(f.data, data_.Data() + at, f.len);
  }
  return f;
}

uint32_t TTraceIndex::DeltaUs(uint64_t k) const {
  uint32_t d = 0;
  std::memcpy(&d, records_.Data() + k * sizeof(TTraceRecord) + offsetof(TTraceRecord, deltaUs),
              sizeof d);
  return d;
}

void TTraceIndex::Release(uint64_t from, uint64_t to) const {
  if (to <= from) return;
  records_.Release(from * sizeof(TTraceRecord), (to - from) * sizeof(TTraceRecord));
  // The long FD data of the whole marks inside the range.
  const uint64_t i = (from + LookEvery - 1) / LookEvery, j = to / LookEvery;
  auto mark = [this](uint64_t m) { return m < dataMarks_.size() ? dataMarks_[m] : data_.Size(); };
  if (i < j && mark(j) > mark(i)) data_.Release(mark(i), mark(j) - mark(i));
}

TTraceSnapshot TTraceIndex::Snapshot() const {
  TTraceSnapshot s;
  s.first_ = 0;
  s.end_ = size_;
  s.index_ = shared_from_this();
  return s;
}
