// TTraceIndex: a recording reached frame by frame without holding it in
// memory. Building it reads the recording once (any format TraceReader
// reads, error and FD frames included) into the trace store's fixed records
// (trace_store.h), written to a scratch file and read back through a memory
// map: frame k is a read at k * 32 bytes, and only the pages read are
// resident. FD data longer than a record holds goes to a second scratch
// file. The build runs on any thread, with progress and a stop flag; it
// checks the free disk space as it grows. The index is read-only once
// built and may be read on several threads at once. No Qt.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trace/scratch_file.h"
#include "trace/trace_reader.h"
#include "trace/trace_store.h"

// How far a build has come, for a progress bar on another thread.
struct TTraceIndexProgress {
  std::atomic<uint64_t> fileBytes{0};  // the recording's size
  std::atomic<uint64_t> bytesRead{0};  // of it, read so far
  std::atomic<uint64_t> frames{0};     // indexed so far
};

struct TTraceIndexOptions {
  std::string folder;  // where the scratch files go (the system's temporary folder)
  const std::atomic<bool>* stop = nullptr;
  TTraceIndexProgress* progress = nullptr;
  // Free bytes on the disk of folder; empty: the file system's answer.
  std::function<uint64_t(const std::string& folder)> freeBytes;
  // The free space is looked at again after this many bytes were written.
  uint64_t spaceCheckBytes = 32ull << 20;
};

class TTraceIndex : public std::enable_shared_from_this<TTraceIndex> {
 public:
  // The build stops when the disk of the scratch files would have less than
  // this left after the next check's worth: the rest of the system needs
  // room too.
  static constexpr uint64_t KeepFreeBytes = 64ull << 20;
  // Frames between the build's looks at its stop flag (and marks of where
  // their long FD data starts).
  static constexpr uint64_t MarkFrames = 4096;

  // Reads recording into a new index. Null with *why when the recording
  // does not open, the disk fills, the scratch files fail or stop was set
  // (*why then empty). A recording that is cut or has a malformed record
  // gives the frames before it: ReadEnd() and Why() say so.
  static std::shared_ptr<TTraceIndex> Build(const std::string& recording,
                                            const TTraceIndexOptions& options, std::string* why);

  ~TTraceIndex();
  TTraceIndex(const TTraceIndex&) = delete;
  TTraceIndex& operator=(const TTraceIndex&) = delete;

  const std::string& Recording() const { return recording_; }
  // Frames [0, Size()).
  uint64_t Size() const { return size_; }
  CanFrame Frame(uint64_t k) const;
  // Its time since the frame before it of the same identifier; NoDelta.
  uint32_t DeltaUs(uint64_t k) const;
  // The first frame's time; 0 when there is none.
  int64_t StartUs() const { return startUs_; }
  // Frames [from, to) need not stay resident (after a pass over them).
  void Release(uint64_t from, uint64_t to) const;
  // A view for the trace's filter and find (trace_filter.h), as of the
  // store's frames.
  TTraceSnapshot Snapshot() const;
  // Bytes of the scratch files (on disk, not in memory).
  uint64_t DiskBytes() const { return records_.Size() + data_.Size(); }

  // How the reading ended: End, Cut or Failed (the frames before the
  // malformed record are indexed); Why() says where for Cut and Failed.
  TraceRead ReadEnd() const { return readEnd_; }
  const std::string& Why() const { return why_; }
  const TraceSkips& Skips() const { return skips_; }
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  TTraceIndex() = default;
  TTraceRecord Record(uint64_t k) const;

  std::string recording_;
  TScratchFile records_;
  TScratchFile data_;
  uint64_t size_ = 0;
  int64_t startUs_ = 0;
  TraceRead readEnd_ = TraceRead::End;
  std::string why_;
  TraceSkips skips_;
  std::vector<std::string> notes_;
  // The FD data file's size before frame k * MarkFrames: what a range of
  // frames holds there.
  std::vector<uint64_t> dataMarks_;
};
