// The window's replay thread against the simulated adapter on a
// pseudo-terminal: the first frame goes out when the replay starts, so the
// first recorded gap is kept (it once came out ~10 ms short); a recording
// with FD frames goes out as FD over an FD connection and not at all over a
// classic one. Generous margins only; bench/ has the figures.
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

// FD frames of a recording: sent as FD (bit-rate switch and length kept)
// when the connection speaks FD; refused before the first frame, with the
// place of the first FD frame, when it is classic.
TEST(ReplaySenderOnThePort, FdFramesGoOutAsFdOrNotAtAll) {
  const std::string dir = MakeTempFolder("zorvan-replay-fd");
  const std::string path = dir + "/fd.log";
  {
    std::ofstream out(path);
    out << "(1765703505.000000) can0 100#01\n"
           "(1765703505.001000) can0 123##1AABBCCDDEEFF001122334455\n"
           "(1765703505.002000) can0 12345678##0"
        << std::string(128, 'E') << "\n";
  }
  SimConfig config = QuietConfig();
  config.fd = true;
  SimHost host(config);
  ASSERT_TRUE(host.started);
  host.OpenChannel();
  std::atomic<bool> twoChannels{false};
  TReplaySender sender(host.port, host.rx.AdapterBusy, twoChannels);
  const struct {
    bool speaksFd;
    TReplaySender::State end;
    size_t frames;
  } cases[] = {{false, TReplaySender::State::Failed, 0}, {true, TReplaySender::State::Done, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speaksFd);
    host.sim.ClearHostFrames();
    sender.SetSpeaksFd(c.speaksFd);
    sender.Start(path, ReplayOptions{});
    ASSERT_TRUE(WaitFor([&] { return !sender.Running(); }, 5000));
    const TReplaySender::Progress p = sender.GetProgress();
    EXPECT_EQ(p.state, c.end) << p.text;
    EXPECT_EQ(p.sent, static_cast<int64_t>(c.frames));
    if (!c.speaksFd) {
      EXPECT_NE(p.text.find("fd.log:2: a CAN FD frame (2 in the file)"), std::string::npos)
          << p.text;
      EXPECT_NE(p.text.find("nothing was sent"), std::string::npos) << p.text;
    }
    ASSERT_TRUE(WaitFor([&] { return host.sim.HostFrames().size() == c.frames; }));
    host.Drain();
    // Nothing more came meanwhile: no frame of a refused replay, cut or not.
    EXPECT_EQ(host.sim.HostFrames().size(), c.frames);
  }
  const auto got = host.sim.HostFrames();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].fd.fd);
  EXPECT_TRUE(got[1].fd.fd);
  EXPECT_TRUE(got[1].fd.brs);
  EXPECT_EQ(got[1].fd.len, 12);
  EXPECT_EQ(got[1].fd.data[11], 0x55);
  EXPECT_TRUE(got[2].fd.fd);
  EXPECT_FALSE(got[2].fd.brs);
  EXPECT_EQ(got[2].msg.Ext, ExtExtended);
  EXPECT_EQ(got[2].fd.len, 64);
  EXPECT_EQ(got[2].fd.data[63], 0xEE);
  std::filesystem::remove_all(dir);
}

}  // namespace
