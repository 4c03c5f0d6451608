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
