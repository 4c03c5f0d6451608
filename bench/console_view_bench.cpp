// The console under a logged flood: a tick's batch goes in with one call
// every 10 ms and the event loop runs between ticks, as in the window, with
// the view shown (offscreen) and following the newest line; from an empty
// console and from a full one that drops a line for every line added.
// Reports the thread's CPU time per 1000 lines and pictures painted a second.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QEvent>
#include <QTest>
#include <string>
#include <vector>

#include "widgets/console_view.h"

namespace {

// A tick's batch at 40,000 lines a second, in "CAN format".
constexpr int LinesPerTick = 400;
constexpr int TickMs = 10;

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

class PaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void BM_LoggedTicks(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  TConsoleView view(nullptr, 100000);
  view.setFont(QFont(QStringLiteral("Courier New"), 10));
  view.resize(600, 400);
  view.show();
  (void)QTest::qWaitForWindowExposed(&view);
  PaintCounter counter;
  view.viewport()->installEventFilter(&counter);
  std::vector<std::string> batch(LinesPerTick);
  for (int i = 0; i < LinesPerTick; ++i) {
    batch[static_cast<size_t>(i)] =
        "     123 8 01 02 03 04 05 06 07 08" + std::to_string(1000000 + i).substr(0, 7);
  }
  if (full) {
    while (view.Lines().Dropped() == 0) view.AddLines(batch);
  }
  QTest::qWait(100);
  counter.paints = 0;
  const double cpu0 = ThreadCpuMs();
  for (auto _ : state) {
    view.AddLines(batch);
    QTest::qWait(TickMs);  // the event loop's turn: paints what changed
  }
  const double cpu = ThreadCpuMs() - cpu0;
  const double lines = static_cast<double>(state.iterations()) * LinesPerTick;
  state.counters["cpu_ms_per_1000_lines"] = cpu * 1000.0 / lines;
  state.counters["cpu_ms_per_400_line_tick"] = cpu / static_cast<double>(state.iterations());
  state.counters["paints_per_s"] =
      benchmark::Counter(static_cast<double>(counter.paints), benchmark::Counter::kIsRate);
}
// The same ticks with no line: what the event loop costs by itself, to be
// taken off the figures above.
void BM_IdleTicks(benchmark::State& state) {
  TConsoleView view;
  view.resize(600, 400);
  view.show();
  (void)QTest::qWaitForWindowExposed(&view);
  const double cpu0 = ThreadCpuMs();
  for (auto _ : state) QTest::qWait(TickMs);
  state.counters["cpu_ms_per_400_line_tick"] =
      (ThreadCpuMs() - cpu0) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleTicks)->UseRealTime()->MinTime(2.0);

BENCHMARK(BM_LoggedTicks)->Arg(0)->Arg(1)->ArgNames({"full"})->UseRealTime()->MinTime(2.0);

}  // namespace
