#include "trace/trace_log.h"

#include "trace/trace_codec.h"
#include "trace/trace_reader.h"

namespace {

std::unique_ptr<TraceEncoder> EncoderFor(TraceFormat format) {
  switch (format) {
    case TraceFormat::CandumpLog:
      return MakeCandumpEncoder();
    case TraceFormat::VectorAsc:
      return MakeAscEncoder();
    case TraceFormat::VectorBlf:
      return MakeBlfEncoder();
    case TraceFormat::PeakTrc:
      return MakeTrcEncoder();
    case TraceFormat::Csv:
      return MakeCsvEncoder();
  }
  return nullptr;
}

}  // namespace

TraceWriter::TraceWriter(TraceFormat format, uint32_t bitsPerSecond)
    : format_(format), encoder_(EncoderFor(format)) {
  encoder_->bitsPerSecond = bitsPerSecond;
}

TraceWriter::~TraceWriter() {
  if (!closed_) Close(nullptr);
}

std::unique_ptr<TraceWriter> TraceWriter::Open(const std::string& path, TraceFormat format,
                                               std::string* why, uint32_t bitsPerSecond) {
  std::unique_ptr<TraceWriter> w(new TraceWriter(format, bitsPerSecond));
  if (!w->out_.Open(path, why)) return nullptr;
  return w->Begin(why) ? std::move(w) : nullptr;
}

std::unique_ptr<TraceWriter> TraceWriter::Adopt(std::FILE* file, TraceFormat format,
                                                std::string path, uint32_t bitsPerSecond) {
  std::unique_ptr<TraceWriter> w(new TraceWriter(format, bitsPerSecond));
  w->out_.Adopt(file, std::move(path));
  // A header that cannot be written fails the first Write, which names it.
  w->Begin(nullptr);
  return w;
}

bool TraceWriter::Begin(std::string* why) {
  encoder_->Begin(out_);
  if (out_.Ok()) return true;
  if (why) *why = out_.Reason();
  return false;
}

bool TraceWriter::Write(const CanFrame& f) {
  if (closed_ || !out_.Ok()) return false;
  encoder_->Frame(f, out_);
  if (!out_.Ok()) return false;
  ++frames_;
  return true;
}

bool TraceWriter::FlushIfDue(int64_t nowUs) {
  if (closed_ || !out_.Ok()) return false;
  if (nowUs - lastFlushUs_ < FlushIntervalUs) return true;
  lastFlushUs_ = nowUs;
  encoder_->Hold(out_);
  return out_.Flush();
}

bool TraceWriter::Close(std::string* why) {
  if (!closed_) {
    closed_ = true;
    if (out_.Writable()) encoder_->Finish(out_);
    out_.Close();
  }
  if (!out_.Ok() && why) *why = out_.Reason();
  return out_.Ok();
}
