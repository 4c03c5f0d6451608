// DBC files at the size of a whole vehicle: parsing a generated file of
// 2,000 messages with 20 signals each (comments, labels and cycle times
// included), and decoding random frames of all its messages, counted in
// signals per second on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "dbc/dbc_codec.h"
#include "dbc/dbc_reader.h"

namespace {

constexpr int Messages = 2000;
constexpr int SignalsPerMessage = 20;
// Twenty signals in 64 bits: 6 of 1 bit, 6 of 2, 4 of 4, 2 of 6, 2 of 8.
constexpr int Widths[SignalsPerMessage] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
                                           2, 2, 4, 4, 4, 4, 6, 6, 8, 8};
constexpr int FramesDecoded = 4096;

std::string LargeDbc() {
  std::mt19937 rng(2000);
  std::string t = "VERSION \"bench\"\n\nNS_ :\n\tCM_\n\tBA_DEF_\n\tVAL_\n\nBS_:\n\nBU_: Ecu Gw\n\n";
  std::string tail =
      "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\nBA_DEF_DEF_ \"GenMsgCycleTime\" 0;\n";
  for (int m = 0; m < Messages; ++m) {
    const bool ext = m % 3 == 0;
    const uint32_t dbcId = ext ? (DbcExtendedFlag | (0x18000000u + static_cast<uint32_t>(m)))
                               : static_cast<uint32_t>(m);
    const std::string name = "Message_" + std::to_string(m);
    t += "BO_ " + std::to_string(dbcId) + " " + name + ": 8 Ecu\n";
    int bit = 0;
    for (int s = 0; s < SignalsPerMessage; ++s) {
      const int w = Widths[s];
      const bool motorola = (m + s) % 2 == 1;
      // Within one byte both orders number bits alike: a Motorola signal
      // starts at its MSB. Signals that cross bytes stay Intel here.
      const int msb = bit + w - 1;
      const bool moto = motorola && bit / 8 == msb / 8;
      const std::string sig = "Signal_" + std::to_string(m) + "_" + std::to_string(s);
      t += " SG_ " + sig + " : " + std::to_string(moto ? msb : bit) + "|" + std::to_string(w) +
           (moto ? "@0" : "@1") + (s % 4 == 0 ? "-" : "+") + " (0.5,-10) [-10|117.5] \"km/h\" Gw\n";
      bit += w;
      if (s % 10 == 0)
        tail +=
            "VAL_ " + std::to_string(dbcId) + " " + sig + " 0 \"Off\" 1 \"On\" -1 \"Error\" ;\n";
      if (s % 5 == 0)
        tail += "CM_ SG_ " + std::to_string(dbcId) + " " + sig + " \"Signal comment " +
                std::to_string(rng()) + "\";\n";
    }
    t += "\n";
    tail += "CM_ BO_ " + std::to_string(dbcId) + " \"Message comment\";\n";
    tail += "BA_ \"GenMsgCycleTime\" BO_ " + std::to_string(dbcId) + " " +
            std::to_string(10 * (1 + m % 100)) + ";\n";
  }
  return t + "\n" + tail;
}

const std::string& Text() {
  static const std::string text = LargeDbc();
  return text;
}

void BM_ParseLargeDbc(benchmark::State& state) {
  const std::string& text = Text();
  size_t signals = 0;
  for (auto _ : state) {
    std::string why;
    auto db = ParseDbc(text, "large.dbc", &why);
    if (!db || !db->warnings.empty()) {
      state.SkipWithError(db ? db->warnings.front().c_str() : why.c_str());
      return;
    }
    signals = db->SignalCount();
    benchmark::DoNotOptimize(db);
  }
  state.counters["signals"] = static_cast<double>(signals);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLargeDbc)->Unit(benchmark::kMillisecond);

// Frames of random messages with random data, looked up by identifier and
// decoded into one reused buffer, as the poll loop and decode do.
void BM_DecodeSignals(benchmark::State& state) {
  std::string why;
  const auto db = ParseDbc(Text(), "large.dbc", &why);
  if (!db) {
    state.SkipWithError(why.c_str());
    return;
  }
  struct Frame {
    uint32_t id;
    bool ext;
    uint8_t data[8];
  };
  std::mt19937 rng(5);
  std::vector<Frame> frames(FramesDecoded);
  for (auto& f : frames) {
    const TDbcMessage& m = db->messages[rng() % db->messages.size()];
    f.id = m.id;
    f.ext = m.extended;
    for (auto& b : f.data) b = static_cast<uint8_t>(rng());
  }
  TDecodedFrame out;
  int64_t signals = 0;
  double sum = 0;
  for (auto _ : state) {
    for (const auto& f : frames) {
      DecodeFrame(*db, f.id, f.ext, f.data, out);
      signals += static_cast<int64_t>(out.signals.size());
      for (const auto& s : out.signals) sum += s.value;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(signals);
  state.counters["signals/s"] =
      benchmark::Counter(static_cast<double>(signals), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeSignals);

}  // namespace
