// Recording formats on one core: frames written and read per second for
// each format (a file of 1,000,000 frames in the system's temporary folder,
// read back from the page cache), and the bit count of the bus load
// (FrameBits, once per frame on the window's thread: ns per frame on one
// core, the "cpu/frame" counter).
// Figures are per thread CPU second, so other load on the machine does not
// count; the wall-clock rate is beside them. The binary log's goals (write
// compressed >= 1 M frames/s, read >= 3 M frames/s, on one core) are printed
// beside its figures, met or missed; so are the CAN FD goals (64-byte
// frames: every format >= 1 M frames/s, the binary log >= 300 k/s).
//
//   trace_bench                          the benchmarks
//   trace_bench --make FILE N            writes N frames of mixed traffic to
//                                        FILE (format by its ending), for the
//                                        statistics run of trace_stats_bench.py
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "trace/bus_load.h"
#include "trace/trace_log.h"
#include "trace/trace_reader.h"

namespace {

constexpr int64_t Frames = 1'000'000;

int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A bus of 200 messages on two channels, periods of 1 to 100 ms, lengths
// 0 to 8, a tenth of them extended and a few remote requests.
// With fd: every frame CAN FD of 64 bytes with the bit-rate switch (the
// heaviest records each format writes).
class Traffic {
 public:
  explicit Traffic(bool fd = false) : rng_(2024) {
    for (int i = 0; i < 200; ++i) {
      CanFrame f;
      f.extended = i % 10 == 0;
      f.id = f.extended ? (0x18FF0000u | static_cast<uint32_t>(rng_() & 0xFFFF))
                        : static_cast<uint32_t>(rng_() & 0x7FF);
      f.chan = static_cast<uint8_t>(i % 2);
      f.len = static_cast<uint8_t>(rng_() % 9);
      f.remote = !fd && i % 50 == 7;
      f.sent = i % 17 == 0;
      if (fd) {
        f.fd = true;
        f.brs = true;
        f.len = MaxFdLen;
      }
      msgs_.push_back(f);
    }
  }
  CanFrame Next() {
    CanFrame f = msgs_[static_cast<size_t>(n_ % msgs_.size())];
    ++n_;
    t_ += 250 + static_cast<int64_t>(rng_() % 50);  // about 4,000 frames a second
    f.timeUs = t_;
    if (f.fd) {
      // Four bytes a draw: making 64 random bytes is no part of writing them.
      for (int i = 0; i < f.len; i += 4) {
        const uint32_t r = static_cast<uint32_t>(rng_());
        for (int k = 0; k < 4; ++k) f.data[i + k] = static_cast<uint8_t>(r >> (8 * k));
      }
    } else if (!f.remote) {
      for (int i = 0; i < f.len; ++i) f.data[i] = static_cast<uint8_t>(rng_());
    }
    return f;
  }

 private:
  std::mt19937 rng_;
  std::vector<CanFrame> msgs_;
  int64_t n_ = 0;
  int64_t t_ = 1'765'703'505'000'000;
};

bool WriteFile(const std::string& path, int64_t n, std::string* why, bool fd = false) {
  auto w = TraceWriter::Open(path, *TraceFormatFor(path), why);
  if (!w) return false;
  Traffic traffic(fd);
  for (int64_t i = 0; i < n; ++i)
    if (!w->Write(traffic.Next())) break;
  return w->Close(why);
}

std::string BenchPath(const char* ending) {
  return (std::filesystem::temp_directory_path() / ("zorvan-trace-bench" + std::string(ending)))
      .string();
}

int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// goal: frames per CPU second the format must reach, 0 for none.
void Rates(benchmark::State& state, int64_t frames, int64_t cpuNs, int64_t wallNs, const char* what,
           double goal) {
  const double rate = static_cast<double>(frames) * 1e9 / static_cast<double>(cpuNs ? cpuNs : 1);
  state.counters["frames/s CPU"] = rate;
  if (goal > 0) {
    char label[64];
    std::snprintf(label, sizeof label, "goal: %s >= %g M/s, %s", what, goal / 1e6,
                  rate >= goal ? "met" : "MISSED");
    state.SetLabel(label);
  }
  state.counters["frames/s wall"] =
      static_cast<double>(frames) * 1e9 / static_cast<double>(wallNs ? wallNs : 1);
}

void BM_Write(benchmark::State& state, const char* ending, double goal, bool fd = false) {
  const std::string path = BenchPath(ending);
  int64_t frames = 0, cpu = 0, wall = 0;
  for (auto _ : state) {
    const int64_t c0 = ThreadCpuNs(), w0 = WallNs();
    std::string why;
    if (!WriteFile(path, Frames, &why, fd)) state.SkipWithError(why.c_str());
    cpu += ThreadCpuNs() - c0;
    wall += WallNs() - w0;
    frames += Frames;
  }
  state.counters["bytes/frame"] =
      static_cast<double>(std::filesystem::file_size(path)) / static_cast<double>(Frames);
  Rates(state, frames, cpu, wall, "write", goal);
}

void BM_Read(benchmark::State& state, const char* ending, double goal, bool fd = false) {
  const std::string path = BenchPath(ending);
  std::string why;
  if (!WriteFile(path, Frames, &why, fd)) {
    state.SkipWithError(why.c_str());
    return;
  }
  int64_t frames = 0, cpu = 0, wall = 0;
  for (auto _ : state) {
    const int64_t c0 = ThreadCpuNs(), w0 = WallNs();
    auto r = TraceReader::Open(path, &why);
    CanFrame f;
    int64_t n = 0;
    while (r->Next(f) == TraceRead::Frame) ++n;
    cpu += ThreadCpuNs() - c0;
    wall += WallNs() - w0;
    if (n != Frames) state.SkipWithError(("read back " + std::to_string(n)).c_str());
    frames += n;
  }
  std::filesystem::remove(path);
  Rates(state, frames, cpu, wall, "read", goal);
}

void BM_FrameBits(benchmark::State& state, bool fd) {
  Traffic traffic(fd);
  std::vector<CanFrame> frames;
  for (int i = 0; i < 4096; ++i) frames.push_back(traffic.Next());
  size_t i = 0;
  int64_t bits = 0;
  for (auto _ : state) {
    bits += FrameBits(frames[i++ & 4095]);
    benchmark::DoNotOptimize(bits);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu/frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Write, log, ".log", 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, asc, ".asc", 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, blf, ".blf", 1e6)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, trc, ".trc", 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, csv, ".csv", 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, log, ".log", 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, asc, ".asc", 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, blf, ".blf", 3e6)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, trc, ".trc", 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, csv, ".csv", 0)->Unit(benchmark::kMillisecond)->Iterations(3);
// CAN FD frames of 64 bytes with the bit-rate switch: read and write at
// least 1 M frames/s, the binary log (compressed) at least 300 k/s. CSV has
// no room for them.
BENCHMARK_CAPTURE(BM_Write, fd_log, ".log", 1e6, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, fd_asc, ".asc", 1e6, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, fd_blf, ".blf", 3e5, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Write, fd_trc, ".trc", 1e6, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, fd_log, ".log", 1e6, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, fd_asc, ".asc", 1e6, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, fd_blf, ".blf", 3e5, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Read, fd_trc, ".trc", 1e6, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_FrameBits, classic, false);
BENCHMARK_CAPTURE(BM_FrameBits, fd64, true);

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {
    std::string why;
    if (!TraceFormatFor(argv[2])) {
      std::fprintf(stderr, "trace_bench: %s: unknown ending\n", argv[2]);
      return 2;
    }
    if (!WriteFile(argv[2], std::atoll(argv[3]), &why)) {
      std::fprintf(stderr, "trace_bench: %s\n", why.c_str());
      return 2;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
