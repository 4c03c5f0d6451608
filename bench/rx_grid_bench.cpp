// The poll tick filing the simulator's flood into the real received grid
// (TRxPanel shown off screen) on the real clock, lines served from memory:
// the user-interface CPU a line costs in the window without the serial
// driver's share, steady from run to run where window_throughput's figure
// moves with the machine's load. Each round is one 10 ms tick's worth of
// lines at 1 M lines per second (100 identifiers, eight data bytes and a
// time stamp each), then the events the view has waiting (its repaint).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTest>
#include <cstdio>
#include <string>

#include "app/poll_loop.h"
#include "link/clock.h"
#include "monitor/rx_panel.h"
#include "tests/support/replay_serial.h"

namespace {

constexpr int Ids = 100;
constexpr int LinesPerTick = 10000;  // 1 M lines per second in 10 ms ticks

std::string TickBlock() {
  std::string block;
  for (int n = 0; n < LinesPerTick; ++n) {
    char line[40];
    const int id = 0x100 + n % Ids;
    std::snprintf(line, sizeof line, "t%03X8%02X%02X%02X%02X%02X%02X%02X%02X%04X\r", id, n & 0xFF,
                  (n >> 8) & 0xFF, 2, 3, 4, 5, 6, 7, (n / 10) % 60000);
    block += line;
  }
  return block;
}

class Sink final : public IPollSink {
 public:
  PollSwitches Switches() const override { return {}; }
  void ShowRates(int32_t, int32_t) override {}
  void ConsoleLine(std::string_view) override {}
  void RxIndicator(IndicatorColour) override {}
};

void BM_FloodIntoShownGrid(benchmark::State& state) {
  TRxMonitor mon;
  TRxPanel panel(mon);
  panel.resize(900, 400);
  panel.SetUpColumns();
  panel.show();
  (void)QTest::qWaitForWindowExposed(&panel);

  const std::string block = TickBlock();
  ReplaySerial serial;
  SteadyClock clock;
  TComPort port(serial, clock);
  port.OpenPort("replay");
  static t_RXCOM rx;  // 10 kB ring: keep it off the stack
  rx.Reset();
  rx.Attach(&port);
  Sink sink;
  TPollLoop loop(rx, port, mon, clock, sink);
  loop.SetGrid(&panel);
  for (auto _ : state) {
    // Behind what a tick cut short by its time limit left: no line is cut.
    serial.Feed(block);
    loop.Timer1Timer();
    QCoreApplication::processEvents();
  }
  int64_t lines = 0;
  for (int i = 0; i < mon.RxCount; ++i) lines += mon.RxTable[i].Count;
  if (mon.RxCount != Ids) state.SkipWithError("lines were not filed");
  state.SetItemsProcessed(lines);
  // CPU time per line, in microseconds (a rate over CPU time, inverted).
  state.counters["us_cpu_per_line"] = benchmark::Counter(
      static_cast<double>(lines) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FloodIntoShownGrid)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
