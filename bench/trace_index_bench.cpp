// A recording of 10 million frames opened in the Trace tab: writes it (a
// candump .log or a .blf), builds its index, and prints beside each goal
// the index's build time, the memory the process holds (RSS) after the
// build, the time to read a screenful of rows after a jump to a random
// place (goal: a scroll redraws within 16 ms) and the filter
// `EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1` over every
// frame (goal: under 2 s), with the memory held after it. Build with the
// release preset:
//   build/release/bench/trace_index_bench [--frames N] [--format log|blf] [--keep FILE]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dbc/dbc_reader.h"
#include "expr/trace_filter.h"
#include "tests/support/engine_gear_dbc.h"
#include "trace/trace_index.h"
#include "trace/trace_log.h"

namespace {

// Rows a scroll redraws: a tall window's table.
constexpr int ScreenRows = 60;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The process's processor time so far, seconds: on a machine shared with
// other work the wall-clock figures stretch, this one much less.
double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The process's resident memory now and at its peak, in MB (Linux).
std::pair<long, long> RssMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  long rss = -1, peak = -1;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6)) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6)) / 1024;
  }
  return {rss, peak};
}

CanFrame Next(std::mt19937& rng, int64_t& t) {
  static constexpr uint32_t Ids[] = {192, 208, 416, 752, 1000, 0x123, 0x7DF};
  CanFrame f;
  f.id = Ids[rng() % std::size(Ids)];
  f.len = f.id == 416 ? 2 : 8;
  f.chan = static_cast<uint8_t>(rng() % 8 == 0);
  t += 100 + static_cast<int64_t>(rng() % 200);
  f.timeUs = t;
  for (int i = 0; i < f.len; ++i) f.data[i] = static_cast<uint8_t>(rng());
  if (f.id == 416) f.data[0] = static_cast<uint8_t>(rng() % 7);  // the gear
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t frames = 10'000'000;
  std::string format = "log", keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::stoull(argv[i + 1]);
    if (!std::strcmp(argv[i], "--format")) format = argv[i + 1];
    if (!std::strcmp(argv[i], "--keep")) keep = argv[i + 1];
  }
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path();
  const std::string path =
      keep.empty() ? (folder / ("zorvan-index-bench." + format)).string() : keep;
  std::string why;
  if (!fs::exists(path)) {
    const auto t0 = std::chrono::steady_clock::now();
    auto w = TraceWriter::Open(
        path, format == "blf" ? TraceFormat::VectorBlf : TraceFormat::CandumpLog, &why);
    if (!w) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 1;
    }
    std::mt19937 rng(8);
    int64_t t = 0;
    for (uint64_t i = 0; i < frames; ++i) w->Write(Next(rng, t));
    if (!w->Close(&why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 1;
    }
    std::printf("wrote %s: %llu frames, %.0f MB in %.1f s\n", path.c_str(),
                static_cast<unsigned long long>(frames),
                static_cast<double>(fs::file_size(path)) / (1 << 20), Seconds(t0));
  }
  const auto [rss0, peak0] = RssMb();

  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = CpuSeconds();
  TTraceIndexOptions o;
  o.folder = folder.string();
  auto index = TTraceIndex::Build(path, o, &why);
  if (!index) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const double buildS = Seconds(t0);
  const double buildCpu = CpuSeconds() - c0;
  const auto [rss1, peak1] = RssMb();
  std::printf(
      "index: %llu frames in %.2f s, %.2f s of processor (%.1f M frames/s), %.0f MB on disk\n",
      static_cast<unsigned long long>(index->Size()), buildS, buildCpu,
      static_cast<double>(index->Size()) / buildCpu / 1e6,
      static_cast<double>(index->DiskBytes()) / (1 << 20));
  std::printf("memory held after the build: RSS %ld MB (before it %ld MB; peak %ld MB)\n", rss1,
              rss0, peak1);

  // A scroll: a jump to a random place, then a screenful of rows read as
  // the model reads them (frame and delta). The first jumps find the pages
  // on disk or in the file cache, later ones anywhere.
  std::mt19937_64 rng(3);
  std::vector<double> screens;
  volatile uint64_t sink = 0;
  for (int jump = 0; jump < 2000; ++jump) {
    const uint64_t at = rng() % (index->Size() - ScreenRows);
    const auto s0 = std::chrono::steady_clock::now();
    for (uint64_t k = at; k < at + ScreenRows; ++k) {
      const CanFrame f = index->Frame(k);
      sink = sink + f.id + f.data[0] + index->DeltaUs(k);
    }
    screens.push_back(Seconds(s0) * 1e3);
  }
  std::sort(screens.begin(), screens.end());
  std::printf(
      "a screenful (%d rows) after a random jump: median %.3f ms, worst %.3f ms "
      "(goal: a redraw within 16 ms)\n",
      ScreenRows, screens[screens.size() / 2], screens.back());

  // The reads map the file cache's pages (whole large folios of it) into
  // the process; the tab lets go of those out of view once a second.
  const long rssJumps = RssMb().first;
  index->Release(0, index->Size());
  std::printf("memory held after the jumps: RSS %ld MB, %ld MB once let go of out of view\n",
              rssJumps, RssMb().first);

  auto db = ParseDbc(EngineGearDbc, "net.dbc", &why);
  ExprError error;
  const char* const text = "EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1";
  auto expr = FrameExpr::Compile(text, &*db, &error);
  const auto f0 = std::chrono::steady_clock::now();
  const double fc0 = CpuSeconds();
  TTraceFilterRun run(std::move(*expr), index->Snapshot(), 0);
  // As the tab's worker runs it (RunTraceFilter), a step at a time, with
  // the memory held looked at between steps.
  long rssMost = 0;
  while (!run.Done()) {
    run.Step(FilterStepFrames);
    if (run.Next() % (16 * FilterStepFrames) == 0) rssMost = std::max(rssMost, RssMb().first);
  }
  const double filterS = Seconds(f0);
  const double filterCpu = CpuSeconds() - fc0;
  const auto [rss2, peak2] = RssMb();
  std::printf(
      "filter `%s`: %zu matches of %llu frames in %.2f s, %.2f s of processor (goal: under 2 "
      "s)\n",
      text, run.Matches().size(), static_cast<unsigned long long>(index->Size()), filterS,
      filterCpu);
  std::printf(
      "memory held during the filter: at most %ld MB; after it %ld MB (%.0f MB of it the "
      "matches; peak of the run %ld MB)\n",
      rssMost, rss2, static_cast<double>(run.Matches().capacity() * 8) / (1 << 20), peak2);
  if (keep.empty()) fs::remove(path);
  return sink == 42 ? 2 : 0;
}
