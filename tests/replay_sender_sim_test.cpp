// The window's replay thread against the simulated adapter on a
// pseudo-terminal: the first frame goes out when the replay starts, so the
// first recorded gap is kept (it once came out ~10 ms short). Generous
// margins only; bench/ has the figures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/sim_fixture.h"
#include "tests/support/temp_folder.h"
#include "trace/replay_sender.h"

namespace {

constexpr int64_t T0 = 1'765'703'505'000'000;

std::string WriteLog(const std::string& path, const std::vector<int>& ms) {
  std::ofstream out(path);
  for (size_t i = 0; i < ms.size(); ++i) {
    const int64_t us = T0 + int64_t{ms[i]} * 1000;
    char line[64];
    std::snprintf(line, sizeof line, "(%lld.%06lld) can0 %03zX#AA\n",
                  static_cast<long long>(us / 1'000'000), static_cast<long long>(us % 1'000'000),
                  0x100 + i);
    out << line;
  }
  return path;
}

TEST(ReplaySenderOnThePort, KeepsTheFirstGap) {
  const std::string dir = MakeTempFolder("zorvan-replay-sim");
  SimHost host(QuietConfig());
  ASSERT_TRUE(host.started);
  host.OpenChannel();
  std::atomic<bool> twoChannels{false};
  TReplaySender sender(host.port, host.rx.AdapterBusy, twoChannels);
  const struct {
    int gapMs;
    // Generous: on a loaded machine either thread may be held back a few
    // ms. A first frame sent late by the gap it should keep (what this
    // caught) makes the 10 ms gap 0.1 ms.
    double minMs, maxMs;
  } cases[] = {{10, 2.5, 60}, {100, 80, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gapMs);
    host.sim.ClearHostFrames();
    const std::string path =
        WriteLog(dir + "/gap" + std::to_string(c.gapMs) + ".log", {0, c.gapMs, c.gapMs + 5});
    sender.Start(path, ReplayOptions{});
    ASSERT_TRUE(WaitFor([&] { return !sender.Running(); }, 5000));
    EXPECT_EQ(sender.GetProgress().state, TReplaySender::State::Done);
    ASSERT_TRUE(WaitFor([&] { return host.sim.HostFrames().size() == 3; }));
    const auto got = host.sim.HostFrames();
    const double firstGapMs = static_cast<double>(got[1].arrivalNs - got[0].arrivalNs) / 1e6;
    std::printf("first gap %d ms replayed as %.3f ms\n", c.gapMs, firstGapMs);
    EXPECT_GE(firstGapMs, c.minMs);
    EXPECT_LE(firstGapMs, c.maxMs);
    host.Drain();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
