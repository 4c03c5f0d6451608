// One received row rewritten as fast as frames come: what a cell write of
// the string grid costs with the view shown (offscreen), and how many view
// updates (dataChanged) the writes turn into.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>

#include "widgets/string_grid.h"

namespace {

void BM_RewriteOneRow(benchmark::State& state) {
  TStringGrid grid(7, 11);
  grid.resize(800, 260);
  grid.show();
  (void)QTest::qWaitForWindowExposed(&grid);
  QSignalSpy changed(grid.model(), &QAbstractItemModel::dataChanged);
  char count[16];
  int n = 0;
  QElapsedTimer sinceEvents;
  sinceEvents.start();
  for (auto _ : state) {
    // Columns 0, 2, 3, 4 and 6, as a received frame rewrites them.
    std::snprintf(count, sizeof count, "%6d", ++n);
    grid.SetCell(0, 5, "1");
    grid.SetCell(2, 5, n % 2 ? " 01 02 03 04 05 06 07 08" : " 11 12 13 14 15 16 17 18");
    grid.SetCell(3, 5, "   10");
    grid.SetCell(4, 5, count);
    grid.SetCell(6, 5, n % 2 ? "   1   2" : "  17  18");
    // The poll timer gives the event loop a turn every 10 ms.
    if (sinceEvents.elapsed() >= 10) {
      QCoreApplication::processEvents();
      sinceEvents.restart();
    }
  }
  QCoreApplication::processEvents();
  state.SetItemsProcessed(state.iterations());
  state.counters["view_updates_per_1000_rows"] =
      1000.0 * changed.count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RewriteOneRow)->MinTime(1.0);

}  // namespace
