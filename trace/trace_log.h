// Writing recordings in every format as frames arrive (TraceWriter), the
// host's clock and the adapter time-stamp unwrap that give a recording one
// continuous time, and the candump log line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/trace_format.h"
#include "trace/trace_frame.h"
#include "trace/trace_io.h"

class TraceEncoder;

// Microseconds since the Unix epoch from the system clock, then counted on
// the steady clock, so a clock step during a run never moves time back.
// NowUs may be called from any thread.
class THostClock {
 public:
  THostClock();
  int64_t NowUs() const;

 private:
  int64_t originUs_;
  int64_t steadyOriginUs_;
};

// The adapter's time stamp counts milliseconds and starts again every
// 60,000 ms. A recording needs one continuous time: it starts at the host's
// clock at the first frame and then follows the adapter's stamps, with the
// host's clock telling how many whole rounds passed in a long silence.
class TimeUnwrap {
 public:
  static constexpr int32_t StampRoundMs = 60000;

  // hostUs: the host's receive time (monotonic, microseconds since the
  // epoch). stamp: the adapter's time stamp, when time stamps are on.
  int64_t Next(std::optional<int32_t> stamp, int64_t hostUs);

 private:
  bool started_ = false;
  int64_t originUs_ = 0;  // host time of the first frame
  int64_t stampMs_ = 0;   // unwrapped stamp time since the first frame
  int32_t lastStamp_ = 0;
  int64_t lastHostUs_ = 0;
  bool lastHadStamp_ = false;
};

// Writes frames as they arrive into a buffered file that is flushed at least
// once a second, so a crash loses at most the last second. The format's
// closing records (the ASCII trace's last line, the binary log's header
// counts) are written by Close.
class TraceWriter {
 public:
  static constexpr int64_t FlushIntervalUs = 1'000'000;

  // Creates or truncates PATH. On failure returns null and *why holds the
  // system's reason.
  static std::unique_ptr<TraceWriter> Open(const std::string& path, TraceFormat format,
                                           std::string* why);
  // Takes over file, already open for writing; path names it in errors.
  static std::unique_ptr<TraceWriter> Adopt(std::FILE* file, TraceFormat format, std::string path);
  ~TraceWriter();

  // False once a write failed; *why (of Close) says why.
  bool Write(const TraceFrame& f);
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
  TraceWriter(TraceFormat format, std::unique_ptr<TraceEncoder> encoder);
  // The format's opening records; false with the reason.
  bool Begin(std::string* why);

  TraceOutput out_;
  TraceFormat format_;
  std::unique_ptr<TraceEncoder> encoder_;
  int64_t frames_ = 0;
  int64_t lastFlushUs_ = 0;
  bool closed_ = false;
};

// One candump log line: "(seconds.micro) IFACE ID#DATA" with an optional
// direction after it (" R" / " T"); nullopt with *why when it is not one.
std::optional<TraceFrame> ParseCandumpLogLine(std::string_view line, std::string* why);
