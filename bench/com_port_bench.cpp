// Sends with the Tx console on: lines per second through SendLine and the
// notes the owner thread delivers, sent on the owner thread itself and from
// a second thread while the owner delivers (build with the release preset).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "link/clock.h"
#include "link/com_port.h"
#include "link/serial_backend.h"
#include "tests/support/replay_serial.h"

namespace {

class CountingSink final : public ITxSink {
 public:
  void TxIndicator(IndicatorColour) override {}
  void TxConsoleLine(std::string_view text) override { chars += text.size(); }
  size_t chars = 0;
};

// A frame line of the usual length.
constexpr std::string_view kLine = "t12380011223344556677";

void BM_SendLoggedOnOwner(benchmark::State& state) {
  ReplaySerial serial;  // takes every write, sends nothing
  SteadyClock clock;
  TComPort port(serial, clock);
  CountingSink sink;
  port.SetSink(&sink);
  port.SetTxLogging(true);
  port.OpenPort("null");
  for (auto _ : state) port.SendLine(kLine);
  benchmark::DoNotOptimize(sink.chars);
  state.SetItemsProcessed(state.iterations());
}

// One iteration: a sender thread writes a burst while the owner delivers.
void BM_SendLoggedFromWorker(benchmark::State& state) {
  constexpr int Burst = 10000;
  ReplaySerial serial;  // takes every write, sends nothing
  SteadyClock clock;
  TComPort port(serial, clock);
  CountingSink sink;
  port.SetSink(&sink);
  port.SetTxLogging(true);
  port.SetWake([] {});
  port.OpenPort("null");
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
      for (int i = 0; i < Burst; ++i) port.SendLine(kLine);
      done.store(true);
    });
    while (!done.load()) port.DeliverTxNotes();
    sender.join();
    port.DeliverTxNotes();
  }
  if (sink.chars != static_cast<size_t>(state.iterations()) * Burst * (kLine.size() + 1)) {
    state.SkipWithError("notes lost");
  }
  state.SetItemsProcessed(state.iterations() * Burst);
}

}  // namespace

BENCHMARK(BM_SendLoggedOnOwner);
BENCHMARK(BM_SendLoggedFromWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
