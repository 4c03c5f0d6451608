// Inside trace/: what each format's reader and writer plug into. A reader
// derives TraceReader (the text formats through TextTraceReader); a writer
// is a TraceEncoder that TraceWriter feeds with frames and an output.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "trace/trace_io.h"
#include "trace/trace_reader.h"

// One format's writing. Failures go to the output (TraceOutput::Fail or
// the system's error); the writer reports them.
class TraceEncoder {
 public:
  virtual ~TraceEncoder() = default;
  // The bus's bit rate for the formats that can say it; 0: not known. Set
  // before Begin.
  uint32_t bitsPerSecond = 0;
  // Right after the file is created: a header that does not need a frame.
  virtual void Begin(TraceOutput&) {}
  virtual void Frame(const CanFrame& f, TraceOutput& out) = 0;
  // Before the periodic flush: whatever is held back goes to the output so
  // that the file read back holds every frame so far.
  virtual void Hold(TraceOutput&) {}
  // The closing records.
  virtual void Finish(TraceOutput&) {}
};

// The text formats' common reading: lines with their numbers; the rule
// that a malformed last line without a line end is a cut file, not a
// malformed one; and the rule that a file is one of the format only once a
// header line or record of it was read. Before that a line that is none is
// no cut or broken recording but some other file, refused with what the
// format starts with; so is a file that ends with text but nothing of the
// format. An empty file (no bytes, or blank lines only) reads as no frames.
class TextTraceReader : public TraceReader {
 public:
  bool OpenFile(std::string* why) { return in_.Open(path_, why); }
  std::string Place() const override;
  int64_t Line() const override { return in_.LineNumber(); }
  uint64_t BytesRead() const override { return in_.Input().Offset(); }

 protected:
  using TraceReader::TraceReader;
  // The next line, or false with *result set for the end or a failure.
  bool NextLine(std::string_view* line, TraceRead* result);
  // The current line is not a record of the format.
  TraceRead Malformed(const std::string& reason);
  // The state after End, Cut or Failed, returned again on every later call.
  TraceRead Stop(TraceRead r) { return done_ = r; }
  bool Done() const { return done_ != TraceRead::Frame; }
  TraceRead DoneState() const { return done_; }
  // A header line or record of the format was read.
  void Recognised() { recognised_ = true; }
  bool IsRecognised() const { return recognised_; }
  // The current line has its line end (false: the file's last bytes).
  bool LineEnded() const { return ended_; }
  // What a file of the format starts with, as the refusal of another file
  // names it: "its header (\"date ...\") or a frame line".
  virtual std::string Expected() const = 0;
  // The file's last bytes (a line without its end) could be the start of a
  // header line or record of the format: a file cut there is cut, not some
  // other file.
  virtual bool CouldBeCut(std::string_view lastLine) const = 0;

 private:
  LineInput in_;
  bool ended_ = true;
  bool recognised_ = false;
  bool sawText_ = false;   // a line that is not blank
  bool cutStart_ = false;  // the last line has no end and CouldBeCut
  TraceRead done_ = TraceRead::Frame;
};

std::unique_ptr<TraceReader> OpenCandumpReader(const std::string& path, std::string* why);
std::unique_ptr<TraceReader> OpenAscReader(const std::string& path, std::string* why);
std::unique_ptr<TraceReader> OpenBlfReader(const std::string& path, std::string* why);
std::unique_ptr<TraceReader> OpenTrcReader(const std::string& path, std::string* why);
std::unique_ptr<TraceReader> OpenCsvReader(const std::string& path, std::string* why);

std::unique_ptr<TraceEncoder> MakeCandumpEncoder();
std::unique_ptr<TraceEncoder> MakeAscEncoder();
std::unique_ptr<TraceEncoder> MakeBlfEncoder();
std::unique_ptr<TraceEncoder> MakeTrcEncoder();
std::unique_ptr<TraceEncoder> MakeCsvEncoder();

// The reason a frame before the recording's start cannot be written in a
// format that counts time from its start.
std::string EarlierThanStartReason(int64_t frameUs, int64_t startUs);
