// The Trace tab on 10 million frames (the demo network's traffic, its DBC
// open), shown off screen: how long the table takes to redraw after a jump
// to a random row (goal: 16 ms, one frame of a 60 Hz screen), with and
// without highlight rules; how long the filter
//   EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1
// takes over all of them (goal: under 2 s) and how long the user-interface
// thread is held meanwhile (it must stay free: the filter runs on a worker);
// the same for a find that runs to the far end. Build with the release
// preset.
//
//   QT_QPA_PLATFORM=offscreen trace_view_bench [--frames N] [--jumps N]
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbc/dbc_reader.h"
#include "expr/trace_tab.h"
#include "sim/demo_dbc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double GoalRedrawMs = 16;
constexpr double GoalFilterSeconds = 2;
// The user-interface thread is held no longer than this at a time while
// a filter or find runs (it only takes in results).
constexpr double GoalUiHoldMs = 50;

const char* const FilterExpr = "EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1";

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The calling thread's own CPU time: on a shared machine the wall time of
// a redraw also holds the time other programs had the core.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

// The demo network's messages with random data, 100 to 300 us apart.
void Fill(TTraceStore& store, long frames) {
  static constexpr uint32_t Ids[] = {192, 208, 416, 752, 1000, 1056, 256, 0x7DF};
  std::mt19937 rng(10);
  int64_t t = 1'765'703'505'000'000;
  CanFrame f;
  f.len = 8;
  for (long i = 0; i < frames; ++i) {
    f.id = Ids[rng() % std::size(Ids)];
    f.len = f.id == 416 ? 2 : 8;
    t += 100 + static_cast<int64_t>(rng() % 200);
    f.timeUs = t;
    const uint32_t r1 = rng(), r2 = rng();
    std::memcpy(f.data, &r1, 4);
    std::memcpy(f.data + 4, &r2, 4);
    if (f.id == 416) f.data[0] %= 4;  // a gear 0..3
    store.Append(f);
  }
}

struct Spread {
  double median = 0, p99 = 0, worst = 0;
};
Spread SpreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

// Jumps to random rows, each redrawn at once: the time from the jump to
// the end of the repaint.
bool Jumps(TTraceTab& tab, int jumps, const char* what) {
  std::mt19937 rng(3);
  std::vector<double> ms, cpuMs, selectMs;
  QAbstractItemModel* model = tab.tvTrace->model();
  for (int i = 0; i < jumps; ++i) {
    const int row = static_cast<int>(rng() % static_cast<uint32_t>(tab.Rows()));
    const auto t0 = Clock::now();
    const double c0 = ThreadCpuMs();
    const QModelIndex at = model->index(row, 0);
    tab.tvTrace->scrollTo(at, QAbstractItemView::PositionAtCenter);
    tab.tvTrace->viewport()->repaint();
    cpuMs.push_back(ThreadCpuMs() - c0);
    const auto t1 = Clock::now();
    // Selected: the signal pane decodes it, the row is drawn selected.
    tab.tvTrace->setCurrentIndex(at);
    QCoreApplication::processEvents();
    ms.push_back(Ms(t1 - t0));
    selectMs.push_back(Ms(Clock::now() - t1));
  }
  const Spread s = SpreadOf(ms);
  const Spread cpu = SpreadOf(cpuMs);
  const Spread sel = SpreadOf(selectMs);
  // Judged on the user-interface thread's own time: the wall time beside it
  // also counts what other programs took of a shared machine.
  const bool ok = cpu.worst <= GoalRedrawMs;
  std::printf(
      "redraw after a jump, %-28s thread CPU median %.2f ms, 99%% %.2f ms, worst %.2f ms; wall "
      "median %.2f ms, 99%% %.2f ms, worst %.2f ms; over %d jumps (goal <= %.0f ms): %s; "
      "selecting the row then (signal pane) wall median %.2f ms\n",
      what, cpu.median, cpu.p99, cpu.worst, s.median, s.p99, s.worst, jumps, GoalRedrawMs,
      ok ? "MET" : "NOT MET", sel.median);
  return ok;
}

// Runs the event loop (with the tab's own refresh) until done() holds: the
// wall time, and the longest the user-interface thread was held by one
// pass (its own CPU time).
template <class Done>
std::pair<double, double> WhileWorking(TTraceTab& tab, Done done) {
  const auto t0 = Clock::now();
  double held = 0;
  while (!done()) {
    const double p0 = ThreadCpuMs();
    QCoreApplication::processEvents();
    tab.Refresh();
    held = std::max(held, ThreadCpuMs() - p0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {Ms(Clock::now() - t0) / 1000, held};
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 10'000'000;
  int jumps = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      frames = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--jumps") == 0 && i + 1 < argc) {
      jumps = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--frames N] [--jumps N]\n", argv[0]);
      return 2;
    }
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  std::string why;
  auto parsed = ReadDbcFile(DemoDbcPath, &why);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const auto db = std::make_shared<const TDbcDatabase>(std::move(*parsed));

  // Room for every frame: the live default holds 5.2 million.
  const auto chunks = static_cast<uint32_t>(frames / TTraceStore::ChunkFrames + 2);
  TTraceTab tab(nullptr, chunks, uint64_t{4} << 30);
  tab.CurrentDatabase = [db] { return db; };
  tab.resize(1600, 1000);
  tab.show();
  (void)QTest::qWaitForWindowExposed(&tab);
  const auto f0 = Clock::now();
  Fill(tab.Store(), frames);
  tab.cbFollow->setChecked(false);
  tab.Refresh();
  std::printf("%ld frames stored in %.2f s, %.0f MiB held, %d rows\n", frames,
              Ms(Clock::now() - f0) / 1000,
              static_cast<double>(tab.Store().BytesHeld()) / (1 << 20), tab.Rows());
  if (tab.Rows() != frames) {
    std::fprintf(stderr, "the store did not keep every frame\n");
    return 1;
  }

  bool ok = Jumps(tab, jumps, "no rules:");
  tab.SetHighlightRules({{"id == 0x7DF", 0xFFF2A8},
                         {"EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1", 0xB9D9FF},
                         {"dt > 0.004", 0xFFB8B8}});
  ok = Jumps(tab, jumps, "three rules (last(), dt):") && ok;

  // The filter over every frame.
  tab.eeFilter->setText(QString::fromLatin1(FilterExpr));
  const auto a0 = Clock::now();
  if (!tab.ApplyFilter()) return 1;
  const double applyMs = Ms(Clock::now() - a0);
  const auto [filterSeconds, filterHeld] = WhileWorking(tab, [&] { return !tab.FilterRunning(); });
  const bool filterOk = filterSeconds <= GoalFilterSeconds && filterHeld <= GoalUiHoldMs;
  std::printf(
      "filter %s: %d of %ld frames in %.2f s (goal < %.0f s); user-interface thread held %.1f ms "
      "to start it, %.1f ms at most meanwhile (goal <= %.0f ms): %s\n",
      FilterExpr, tab.Rows(), frames, filterSeconds, GoalFilterSeconds, applyMs, filterHeld,
      GoalUiHoldMs, filterOk ? "MET" : "NOT MET");
  ok = filterOk && ok;
  ok = Jumps(tab, jumps, "filtered, three rules:") && ok;

  // A find from the first row that must walk to the end (nothing matches).
  tab.eeFilter->clear();
  tab.ApplyFilter();
  tab.tvTrace->setCurrentIndex(tab.tvTrace->model()->index(0, 0));
  tab.eeFind->setText(
      QStringLiteral("EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 9"));
  const auto d0 = Clock::now();
  tab.FindNext();
  const double startMs = Ms(Clock::now() - d0);
  const auto [findSeconds, findHeld] = WhileWorking(tab, [&] { return !tab.FindRunning(); });
  const bool findOk = findHeld <= GoalUiHoldMs && startMs <= GoalUiHoldMs;
  std::printf(
      "find to the end (no match), with last(): %.2f s on its worker; user-interface thread "
      "held %.1f ms to start it, %.1f ms at most meanwhile (goal <= %.0f ms): %s\n",
      findSeconds, startMs, findHeld, GoalUiHoldMs, findOk ? "MET" : "NOT MET");
  ok = findOk && ok;
  return ok ? 0 : 1;
}
