// Lines per second through the receive ring and the poll tick: 100 distinct
// identifiers, eight data bytes and a time stamp each, one tick per 10 ms
// batch. The window must keep up with two saturated 1 Mbit/s buses, about
// 40,000 lines per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/poll_loop.h"
#include "tests/support/replay_serial.h"

namespace {

constexpr int Ids = 100;
constexpr int LinesPerTick = 400;  // 40,000 lines per second in 10 ms ticks

// One tick's worth of adapter lines, served again at every tick.
std::string TickBlock() {
  std::string block;
  for (int n = 0; n < LinesPerTick; ++n) {
    char line[40];
    const int id = 0x100 + n % Ids;
    std::snprintf(line, sizeof line, "t%03X8%02X%02X%02X%02X%02X%02X%02X%02X%04X\r", id, n & 0xFF,
                  1, 2, 3, 4, 5, 6, 7, (n * 7) % 60000);
    block += line;
  }
  return block;
}

// Drops everything it is given.
class NullSink : public IPollSink, public IRxGrid {
 public:
  PollSwitches sw;
  PollSwitches Switches() const override { return sw; }
  void ShowRates(int32_t, int32_t) override {}
  void ConsoleLine(std::string_view) override {}
  void RxIndicator(IndicatorColour c) override { rx_ = c; }
  void SetRowCount(int) override {}
  void SetCell(int, int, std::string_view) override {}

 private:
  IndicatorColour rx_ = IndicatorColour::Menu;
};

// Keeps what a grid and a console would: every cell as a string, console
// lines batched per tick.
class StoringSink final : public NullSink {
 public:
  void SetRowCount(int rows) override { cells_.resize(static_cast<size_t>(rows) * RxColumns); }
  void SetCell(int col, int row, std::string_view text) override {
    cells_[static_cast<size_t>(row) * RxColumns + static_cast<size_t>(col)].assign(text);
  }
  void ConsoleLine(std::string_view line) override {
    console_.append(line);
    console_.push_back('\n');
  }
  void TickDone() override { console_.clear(); }

 private:
  std::vector<std::string> cells_ = std::vector<std::string>(2 * RxColumns);
  std::string console_;
};

// Counts the frames it is told of, as a recorder's cheapest tap would.
class CountingTap final : public IFrameTap {
 public:
  void FrameFiled(const CanFrame& frame, const T_CANMSG&) override { bytes_ += frame.len; }
  int64_t bytes_ = 0;
};

template <typename Sink>
void RunTicks(benchmark::State& state, Sink& sink, IFrameTap* tap = nullptr) {
  ReplaySerial serial(TickBlock());
  FakeClock clock;
  TComPort port(serial, clock);
  port.OpenPort("replay");
  static t_RXCOM rx;  // 10 kB ring: keep it off the stack
  rx.Reset();
  rx.Attach(&port);
  static TRxMonitor mon;
  mon = TRxMonitor{};
  TPollLoop loop(rx, port, mon, clock, sink);
  loop.SetGrid(&sink);
  if (tap) loop.AddFrameTap(tap);
  int64_t lines = 0;
  for (auto _ : state) {
    serial.Rewind();
    clock.Advance(PollIntervalMs);
    loop.Timer1Timer();
    lines += LinesPerTick;
  }
  if (mon.RxCount != Ids) state.SkipWithError("lines were not filed");
  state.SetItemsProcessed(lines);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

void BM_Tick_DisplayOff(benchmark::State& state) {
  NullSink sink;
  sink.sw.display = false;
  RunTicks(state, sink);
}

// The same with a frame tap attached: what a tap costs (with none attached,
// BM_Tick_DisplayOff is the tick without any).
void BM_Tick_DisplayOff_CountingTap(benchmark::State& state) {
  NullSink sink;
  sink.sw.display = false;
  CountingTap tap;
  RunTicks(state, sink, &tap);
  benchmark::DoNotOptimize(tap.bytes_);
}

void BM_Tick_DisplayOn_NullSink(benchmark::State& state) {
  NullSink sink;
  RunTicks(state, sink);
}

void BM_Tick_DisplayOn_StoringSink(benchmark::State& state) {
  StoringSink sink;
  RunTicks(state, sink);
}

void BM_Tick_DisplayOn_StoringSink_FormattedLog(benchmark::State& state) {
  StoringSink sink;
  sink.sw.canMessages = true;
  sink.sw.canFormat = true;
  RunTicks(state, sink);
}

}  // namespace

BENCHMARK(BM_Tick_DisplayOff);
BENCHMARK(BM_Tick_DisplayOff_CountingTap);
BENCHMARK(BM_Tick_DisplayOn_NullSink);
BENCHMARK(BM_Tick_DisplayOn_StoringSink);
BENCHMARK(BM_Tick_DisplayOn_StoringSink_FormattedLog);
BENCHMARK_MAIN();
