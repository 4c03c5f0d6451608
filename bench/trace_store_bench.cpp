// The Trace tab's core: nanoseconds per frame appended to the trace store
// (the poll tick pays this for every frame), and the filter over a full
// store of 5 million frames with DBC signals and last() in the expression
// (goal: 10 million frames in under 2 s off the user-interface thread, so
// 5 million in under 1 s). Build with the release preset.
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <string>

#include "expr/trace_filter.h"
#include "tests/support/engine_gear_dbc.h"

namespace {

CanFrame Next(std::mt19937& rng, int64_t& t) {
  static constexpr uint32_t Ids[] = {192, 208, 416, 752, 1000, 0x123, 0x7DF};
  CanFrame f;
  f.id = Ids[rng() % std::size(Ids)];
  f.len = 8;
  t += 100 + static_cast<int64_t>(rng() % 200);
  f.timeUs = t;
  for (int i = 0; i < 8; ++i) f.data[i] = static_cast<uint8_t>(rng());
  return f;
}

void BM_Append(benchmark::State& state) {
  TTraceStore store;
  std::mt19937 rng(8);
  int64_t t = 0;
  CanFrame frames[1024];
  for (CanFrame& f : frames) f = Next(rng, t);
  size_t i = 0;
  for (auto _ : state) {
    store.Append(frames[i++ & 1023]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Append);

const TTraceStore& Full() {
  static TTraceStore* store = [] {
    auto* s = new TTraceStore;
    std::mt19937 rng(8);
    int64_t t = 0;
    for (int i = 0; i < 5'000'000; ++i) s->Append(Next(rng, t));
    return s;
  }();
  return *store;
}

void BM_Filter5M(benchmark::State& state) {
  const TTraceStore& store = Full();
  for (auto _ : state) {
    ExprError error;
    auto expr = FrameExpr::Compile("EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1",
                                   &EngineGearDb(), &error);
    TTraceFilterRun run(std::move(*expr), store.Snapshot(), 0);
    std::atomic<bool> cancel{false};
    RunTraceFilter(run, cancel, nullptr);
    benchmark::DoNotOptimize(run.Matches().size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(store.Size()));
}
BENCHMARK(BM_Filter5M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
