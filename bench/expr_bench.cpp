// The frame expression language: nanoseconds per frame for expressions with
// DBC signals in them (goal: at most 100 ns per frame), over a mix of
// frames the DBC knows and does not. Build with the release preset.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dbc/dbc_reader.h"
#include "expr/frame_expr.h"

namespace {

constexpr double GoalNsPerFrame = 100;
constexpr int Frames = 1 << 16;

// The demo network's engine and gearbox messages.
const char* const Net =
    "VERSION \"\"\n"
    "BU_: Engine Transmission\n"
    "BO_ 192 EngineData: 8 Engine\n"
    " SG_ EngineSpeed : 0|16@1+ (1,0) [0|8000] \"rpm\" Transmission\n"
    " SG_ ThrottlePosition : 16|8@1+ (1,0) [0|100] \"%\" Transmission\n"
    "BO_ 416 GearBrake: 2 Transmission\n"
    " SG_ Gear : 0|8@1+ (1,0) [0|6] \"\" Engine\n"
    " SG_ BrakePedal : 8|1@1+ (1,0) [0|1] \"\" Engine\n";

const TDbcDatabase& Db() {
  static const TDbcDatabase db = [] {
    std::string why;
    auto parsed = ParseDbc(Net, "net.dbc", &why);
    if (!parsed) std::fprintf(stderr, "demo DBC: %s\n", why.c_str());
    return parsed ? std::move(*parsed) : TDbcDatabase{};
  }();
  return db;
}

std::vector<CanFrame> Mix() {
  static constexpr uint32_t Ids[] = {192, 208, 416, 752, 1000, 0x123, 0x7DF};
  std::mt19937 rng(25);
  std::vector<CanFrame> out(Frames);
  int64_t t = 0;
  for (auto& f : out) {
    f.id = Ids[rng() % std::size(Ids)];
    f.len = 8;
    t += 100 + static_cast<int64_t>(rng() % 200);
    f.timeUs = t;
    for (int i = 0; i < 8; ++i) f.data[i] = static_cast<uint8_t>(rng());
  }
  return out;
}

void Evaluate(benchmark::State& state, const char* text) {
  ExprError err;
  auto e = FrameExpr::Compile(text, &Db(), &err);
  if (!e) {
    state.SkipWithError(FormatExprError(text, err).c_str());
    return;
  }
  const auto frames = Mix();
  size_t matched = 0;
  const auto start = std::chrono::steady_clock::now();
  int64_t done = 0;
  for (auto _ : state) {
    for (const auto& f : frames) matched += e->Matches(f) ? 1 : 0;
    done += Frames;
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(done);
  benchmark::DoNotOptimize(matched);
  state.counters["ns_per_frame"] = ns;
  state.counters["goal_ns"] = GoalNsPerFrame;
  state.SetLabel(ns <= GoalNsPerFrame ? "goal met" : "goal MISSED");
  state.SetItemsProcessed(done);
}

}  // namespace

BENCHMARK_CAPTURE(Evaluate, signal, "EngineData.EngineSpeed > 3000");
BENCHMARK_CAPTURE(Evaluate, signal_and_last,
                  "EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1");
BENCHMARK_CAPTURE(Evaluate, fields_dt_pattern,
                  "id & 0x700 == 0x100 and dt < 0.01 or data ~ \"12 ?? 34\"");
BENCHMARK_MAIN();
