#include "trace/trace_reader.h"

#include "trace/trace_codec.h"

namespace {

void Count(std::string& out, int64_t n, const char* one, const char* many) {
  if (!n) return;
  if (!out.empty()) out += ", ";
  out += std::to_string(n);
  out += ' ';
  out += n == 1 ? one : many;
}

}  // namespace

std::string TraceSkips::Text() const {
  std::string out;
  Count(out, errorFrames, "error frame", "error frames");
  Count(out, canFd, "CAN FD frame", "CAN FD frames");
  Count(out, otherChannels, "frame on a channel other than CAN1 and CAN2",
        "frames on channels other than CAN1 and CAN2");
  Count(out, events, "status or event record", "status or event records");
  return out;
}

std::optional<InterfaceMap> InterfaceMap::Parse(std::string_view text, std::string* why) {
  InterfaceMap map;
  auto fail = [&](std::string reason) -> std::optional<InterfaceMap> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (text.empty()) return fail("no INTERFACE=CHANNEL given, e.g. vcan0=1,slcan0=2");
  for (bool more = true; more;) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    more = comma != std::string_view::npos;
    if (more) text.remove_prefix(comma + 1);
    const size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const std::string_view chan = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    if (name.empty() || (chan != "1" && chan != "2"))
      return fail("\"" + std::string(item) +
                  "\" must be INTERFACE=1 (CAN1) or INTERFACE=2 (CAN2), e.g. vcan0=1,slcan0=2");
    for (const auto& [known, c] : map.given)
      if (known == name) return fail(std::string(name) + " is named twice");
    map.given.emplace_back(std::string(name), static_cast<uint8_t>(chan[0] - '1'));
  }
  return map;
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
      if (!sawText_)
        for (char c : *line) sawText_ = sawText_ || !IsBlank(c);
      if (!ended_ && !recognised_) cutStart_ = CouldBeCut(*line);
      return true;
    case LineInput::Got::End:
      if (sawText_ && !recognised_ && cutStart_) {
        why_ =
            path_ + ": the file ends in the middle of its first line (cut short); no frame in it";
        *result = Stop(TraceRead::Cut);
        return false;
      }
      if (sawText_ && !recognised_) {
        why_ = path_ + ": this is no " + std::string(TraceFormatName(format_)) +
               " file: nothing in it is a header line or record of the format; expected " +
               Expected();
        *result = Stop(TraceRead::Failed);
        return false;
      }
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
  if (!recognised_ && !(cutStart_ && !ended_)) {
    why_ = Place() + ": this is no " + std::string(TraceFormatName(format_)) + " file (" + reason +
           "); expected " + Expected();
    return Stop(TraceRead::Failed);
  }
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
