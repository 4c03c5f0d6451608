#include "trace/trace_reader.h"

#include "trace/trace_formats.h"

namespace {

bool EndsWithNoCase(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && SameText(s.substr(s.size() - end.size()), end);
}

void Count(std::string& out, int64_t n, const char* one, const char* many) {
  if (!n) return;
  if (!out.empty()) out += ", ";
  out += std::to_string(n);
  out += ' ';
  out += n == 1 ? one : many;
}

}  // namespace

std::optional<TraceFormat> TraceFormatFor(std::string_view path) {
  if (EndsWithNoCase(path, ".log")) return TraceFormat::CandumpLog;
  if (EndsWithNoCase(path, ".asc")) return TraceFormat::VectorAsc;
  if (EndsWithNoCase(path, ".blf")) return TraceFormat::VectorBlf;
  if (EndsWithNoCase(path, ".trc")) return TraceFormat::PeakTrc;
  if (EndsWithNoCase(path, ".csv")) return TraceFormat::Csv;
  return std::nullopt;
}

std::string_view TraceFormatName(TraceFormat format) {
  switch (format) {
    case TraceFormat::CandumpLog:
      return "candump log";
    case TraceFormat::VectorAsc:
      return "Vector ASC";
    case TraceFormat::VectorBlf:
      return "Vector BLF";
    case TraceFormat::PeakTrc:
      return "PEAK TRC";
    case TraceFormat::Csv:
      return "CSV";
  }
  return "?";
}

std::string TraceSkips::Text() const {
  std::string out;
  Count(out, errorFrames, "error frame", "error frames");
  Count(out, canFd, "CAN FD frame", "CAN FD frames");
  Count(out, otherChannels, "frame on a channel other than CAN1 and CAN2",
        "frames on channels other than CAN1 and CAN2");
  Count(out, events, "status or event record", "status or event records");
  return out;
}

std::unique_ptr<TraceReader> TraceReader::Open(const std::string& path, std::string* why) {
  const auto format = TraceFormatFor(path);
  if (!format) {
    if (why) *why = path + ": the name must end in " + std::string(TraceEndings);
    return nullptr;
  }
  return Open(path, *format, why);
}

std::unique_ptr<TraceReader> TraceReader::Open(const std::string& path, TraceFormat format,
                                               std::string* why) {
  switch (format) {
    case TraceFormat::CandumpLog:
      return OpenCandumpReader(path, why);
    case TraceFormat::VectorAsc:
      return OpenAscReader(path, why);
    case TraceFormat::VectorBlf:
      return OpenBlfReader(path, why);
    case TraceFormat::PeakTrc:
      return OpenTrcReader(path, why);
    case TraceFormat::Csv:
      return OpenCsvReader(path, why);
  }
  return nullptr;
}

std::optional<uint32_t> TraceReader::StatedBitrate(uint8_t chan) const {
  if (chan >= bitrate_.size() || bitrate_[chan] == 0) return std::nullopt;
  return bitrate_[chan];
}

void TraceReader::Note(std::string text) {
  if (notes_.size() < MaxNotes) notes_.push_back(std::move(text));
}

void TraceReader::StateBitrate(uint8_t chan, uint32_t bitsPerSecond) {
  if (chan < bitrate_.size() && bitrate_[chan] == 0) bitrate_[chan] = bitsPerSecond;
}

std::string TextTraceReader::Place() const {
  return path_ + ":" + std::to_string(in_.LineNumber());
}

bool TextTraceReader::NextLine(std::string_view* line, TraceRead* result) {
  if (Done()) {
    *result = done_;
    return false;
  }
  switch (in_.Next(line, &ended_)) {
    case LineInput::Got::Line:
      return true;
    case LineInput::Got::End:
      *result = Stop(TraceRead::End);
      return false;
    case LineInput::Got::TooLong:
      why_ = Place() + ": the line is longer than " + std::to_string(LineInput::MaxLineBytes) +
             " characters; this is no " + std::string(TraceFormatName(format_)) + " file";
      *result = Stop(TraceRead::Failed);
      return false;
    case LineInput::Got::ReadError:
      why_ = path_ + ": " + SystemReason(in_.Input().Error());
      *result = Stop(TraceRead::Failed);
      return false;
  }
  return false;
}

TraceRead TextTraceReader::Malformed(const std::string& reason) {
  if (!ended_) {
    why_ = Place() + ": the file ends in the middle of this line (" + reason +
           "); every frame before it was read";
    return Stop(TraceRead::Cut);
  }
  why_ = Place() + ": " + reason;
  return Stop(TraceRead::Failed);
}

std::string EarlierThanStartReason(int64_t frameUs, int64_t startUs) {
  const int64_t before = startUs - frameUs;
  return "a frame " + std::to_string(before / 1'000'000) + "." +
         std::to_string(1'000'000 + before % 1'000'000).substr(1) +
         " s earlier than the recording's first frame cannot be written: this format counts "
         "time from its start (order the frames by time first)";
}
