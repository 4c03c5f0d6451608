// Adapter traffic as bytes through t_RXCOM::GetStr and DecodeLine, the way
// the poll loop drains it: standard and extended frames of 0..8 bytes with
// time stamps, both channel prefixes and unprefixed lines, and now and then
// a command reply (a bare CR, "z", a version line, a BEL). The serial port
// is an in-memory queue, so the figure is the line path's own cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>

#include "can/hex_text.h"
#include "can/line_codec.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "tests/support/replay_serial.h"

namespace {

// This thread's CPU time, so that other load on the machine does not count.
int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// n lines of mixed traffic; returns the bytes, counts the frame lines.
std::string Traffic(int n, int& frames) {
  std::mt19937 rng(12345);
  static const char* const kReplies[] = {"", "z", "V1013", "\a"};
  std::string out;
  char buf[EncodedLineMax];
  frames = 0;
  for (int i = 0; i < n; ++i) {
    if (rng() % 50 == 0) {  // a command reply now and then
      out += kReplies[rng() % 4];
      out += '\r';
      continue;
    }
    T_CANMSG m;
    m.Ext = (rng() % 4 == 0) ? ExtExtended : ExtStandard;
    m.ID = m.Ext ? rng() & 0x1FFFFFFF : rng() & 0x7FF;
    m.DLC = static_cast<uint8_t>(rng() % 9);
    for (auto& b : m.Data) b = static_cast<uint8_t>(rng());
    switch (rng() % 3) {  // "*1", "*2" or no prefix
      case 0:
        out += "*1";
        break;
      case 1:
        out += "*2";
        break;
      default:
        break;
    }
    out.append(buf, static_cast<size_t>(EncodeLineTo(m, false, buf)));
    const unsigned stamp = rng() % 60000;
    AppendHex(out, stamp, TimeStampDigits);
    out += '\r';
    ++frames;
  }
  return out;
}

void BM_GetStrDecodeLine(benchmark::State& state) {
  constexpr int Lines = 100000;
  int frames = 0;
  ReplaySerial serial(Traffic(Lines, frames));
  FakeClock clock;
  TComPort port(serial, clock);
  port.OpenPort("replay");
  auto rx = std::make_unique<t_RXCOM>();
  rx->Attach(&port);
  T_CANMSG msg;
  int64_t lines = 0, decoded = 0;
  const int64_t cpuStart = ThreadCpuNs();
  for (auto _ : state) {
    serial.Rewind();
    for (std::string_view line = rx->GetStr(); !line.empty(); line = rx->GetStr()) {
      DecodeLine(line, msg, true);
      decoded += msg.Ext != ExtNotAFrame;
      ++lines;
    }
    benchmark::DoNotOptimize(msg);
  }
  if (decoded != frames * static_cast<int64_t>(state.iterations()))
    state.SkipWithError("lost frames");
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  state.counters["ns/line"] = static_cast<double>(ThreadCpuNs() - cpuStart) /
                              static_cast<double>(std::max<int64_t>(lines, 1));
}
BENCHMARK(BM_GetStrDecodeLine)->Unit(benchmark::kMillisecond);

// The two stages apart, to see where the time goes.
void BM_GetStrOnly(benchmark::State& state) {
  int frames = 0;
  ReplaySerial serial(Traffic(100000, frames));
  FakeClock clock;
  TComPort port(serial, clock);
  port.OpenPort("replay");
  auto rx = std::make_unique<t_RXCOM>();
  rx->Attach(&port);
  int64_t lines = 0;
  for (auto _ : state) {
    serial.Rewind();
    for (std::string_view line = rx->GetStr(); !line.empty(); line = rx->GetStr()) {
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetStrOnly)->Unit(benchmark::kMillisecond);

void BM_DecodeLineOnly(benchmark::State& state) {
  int frames = 0;
  const std::string bytes = Traffic(100000, frames);
  std::vector<std::string_view> lines;
  for (size_t start = 0, cr; (cr = bytes.find('\r', start)) != std::string::npos; start = cr + 1)
    lines.emplace_back(bytes.data() + start, cr - start);
  T_CANMSG msg;
  for (auto _ : state) {
    for (std::string_view line : lines) DecodeLine(line, msg, true);
    benchmark::DoNotOptimize(msg);
  }
  state.counters["lines/s"] = benchmark::Counter(
      static_cast<double>(lines.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeLineOnly)->Unit(benchmark::kMillisecond);

}  // namespace
