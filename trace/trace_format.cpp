#include "trace/trace_format.h"

#include "trace/trace_io.h"

namespace {

bool EndsWithNoCase(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && SameText(s.substr(s.size() - end.size()), end);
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

std::string RoundFileName(const std::string& path, int round) {
  if (round <= 1) return path;
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const bool hasExt = dot != std::string::npos && dot > nameStart;
  const std::string tag = "-" + std::to_string(round);
  if (!hasExt) return path + tag;
  return path.substr(0, dot) + tag + path.substr(dot);
}
