// The recording readers on arbitrary files: the first byte picks the format,
// the rest is the file. Every reader must end (a frame, the end, a cut or a
// failure with its place) without reading out of bounds or looping.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "trace/trace_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TraceFormat Formats[] = {TraceFormat::CandumpLog, TraceFormat::VectorAsc,
                                        TraceFormat::VectorBlf, TraceFormat::PeakTrc,
                                        TraceFormat::Csv};
  if (size == 0) return 0;
  const TraceFormat format = Formats[data[0] % 5];
  static const std::string path = "/tmp/zorvan-trace-fuzz-" + std::to_string(getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  std::string why;
  auto reader = TraceReader::Open(path, format, &why);
  if (!reader) return 0;
  CanFrame frame;
  // A frame takes at least a few bytes of any format.
  for (size_t n = 0; n <= size && reader->Next(frame) == TraceRead::Frame; ++n) {
  }
  return 0;
}
