// Writing recordings in every format as frames arrive (TraceWriter).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/frame_time.h"
#include "trace/trace_format.h"
#include "trace/trace_frame.h"
#include "trace/trace_io.h"

class TraceEncoder;

// Writes frames as they arrive into a buffered file that is flushed at least
// once a second, so a crash loses at most the last second. The format's
// closing records (the ASCII trace's last line, the binary log's header
// counts) are written by Close.
class TraceWriter {
 public:
  static constexpr int64_t FlushIntervalUs = 1'000'000;

  // Creates or truncates PATH. On failure returns null and *why holds the
  // system's reason. bitsPerSecond: the bus's bit rate, written where the
  // format can carry it (.asc and .trc in their header, .blf in each frame's
  // length on the wire; .log and .csv cannot); 0 when not known.
  static std::unique_ptr<TraceWriter> Open(const std::string& path, TraceFormat format,
                                           std::string* why, uint32_t bitsPerSecond = 0);
  // Takes over file, already open for writing; path names it in errors.
  static std::unique_ptr<TraceWriter> Adopt(std::FILE* file, TraceFormat format, std::string path,
                                            uint32_t bitsPerSecond = 0);
  ~TraceWriter();

  // False once a write failed; *why (of Close) says why.
  bool Write(const CanFrame& f);
  // Flushes when a second has passed since the last flush.
  bool FlushIfDue(int64_t nowUs);
  // Writes the closing records, flushes and closes; false with the reason
  // ("FILE: No space left on device") when anything failed on the way.
  bool Close(std::string* why);

  int64_t Frames() const { return frames_; }
  // The file's size so far, held-back bytes included.
  uint64_t Bytes() const { return out_.Size(); }
  TraceFormat Format() const { return format_; }

 private:
  TraceWriter(TraceFormat format, uint32_t bitsPerSecond);
  // The format's opening records; false with the reason.
  bool Begin(std::string* why);

  TraceOutput out_;
  TraceFormat format_;
  std::unique_ptr<TraceEncoder> encoder_;
  int64_t frames_ = 0;
  int64_t lastFlushUs_ = 0;
  bool closed_ = false;
};
