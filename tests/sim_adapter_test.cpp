// The simulator's shell seen from the project's own line path: flow control
// and damaged lines as the host's assembler takes them, the host going away,
// hang-ups and the log file. The protocol itself is tested in sim_core_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>

#include "sim/sim_bus.h"
#include "tests/sim_fixture.h"

namespace {

TEST(SimAdapter, BurstFasterThanTheBusRaisesXoffThenXon) {
  SimConfig cfg = QuietConfig();
  cfg.queueSize = 64;
  cfg.queueHigh = 8;
  cfg.queueLow = 2;
  SimHost host(cfg);
  host.OpenChannel(0);  // 10 kbit/s: a frame of two bytes takes about 7 ms
  constexpr int n = 20;
  for (int i = 0; i < n; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "t1002%04X", i);
    host.Send(line);
  }
  bool sawBusy = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    host.rx.GetStr();
    if (host.rx.AdapterBusy.load()) sawBusy = true;
    if (sawBusy && !host.rx.AdapterBusy.load()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(sawBusy);
  EXPECT_FALSE(host.rx.AdapterBusy.load());
  const SimCounters c = host.sim.Counters();
  EXPECT_EQ(c.xoffs, 1u);
  EXPECT_EQ(c.xons, 1u);
  EXPECT_TRUE(
      WaitFor([&] { return host.sim.HostFrames().size() == size_t{n}; }));  // the last leave
  host.sim.Stop();

  const auto frames = host.sim.HostFrames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(n));
  const int64_t slot = FrameNs(false, false, 2, 10000);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].msg.Data[0] << 8 | frames[i].msg.Data[1], static_cast<int>(i));
    // They leave one after another at the bus's pace, not all at once.
    if (i > 0) {
      EXPECT_GE(frames[i].timeNs - frames[i - 1].timeNs, slot);
    }
  }
}

TEST(SimAdapter, InjectedFaultsReachTheAssemblerAsTheyWould) {
  struct Case {
    SimFault fault;
    std::vector<std::string> lines;  // what the host's assembler delivers
    bool busy;
  };
  const Case cases[] = {
      {SimFault::BadByte, {"t2021BB"}, false},
      {SimFault::LongLine, {"t2021BB"}, false},
      {SimFault::BelInLine, {"t1011AA", "t2021BB"}, false},
      {SimFault::LfInLine, {"t1011AA", "t2021BB"}, false},
      {SimFault::XonInLine, {"t1011AA", "t2021BB"}, false},
      {SimFault::XoffInLine, {"t1011AA", "t2021BB"}, true},
      {SimFault::MissingCr, {"t1011AAt2021BB"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    SimHost host(QuietConfig());
    host.OpenChannel();
    host.sim.InjectFault(c.fault);
    T_CANMSG a, b;
    a.ID = 0x101;
    a.DLC = 1;
    a.Data[0] = 0xAA;
    b.ID = 0x202;
    b.DLC = 1;
    b.Data[0] = 0xBB;
    host.sim.InjectFrame(a);
    host.sim.InjectFrame(b);
    EXPECT_EQ(host.LinesUntilQuiet(), c.lines);
    EXPECT_EQ(host.rx.AdapterBusy.load(), c.busy);
  }
}

TEST(SimAdapter, LosingTheHostIsNoErrorAndItMayComeBack) {
  SimHost host(SimConfig{});
  host.OpenChannel();
  EXPECT_EQ(host.Lines(5).size(), 5u);
  host.port.ClosePort();
  EXPECT_TRUE(WaitFor([&] { return !host.sim.State().hostPresent; }));
  EXPECT_TRUE(host.sim.Running());
  host.Open(host.sim.SlavePath());
  host.Send("V");
  const auto lines = host.Lines(20);  // the channel stayed open: frames and the reply
  EXPECT_EQ(lines.size(), 20u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "V1013"), lines.end());
  EXPECT_GE(host.sim.Counters().hostOpens, 1u);
}

// A host that closes right after its last line (flash's "jmp Application",
// send's last frame): the line is on the bus all the same, every time.
TEST(SimAdapter, TheLastLineBeforeTheHostClosesIsTaken) {
  SimHost host(QuietConfig());
  host.OpenChannel();
  host.Drain();
  constexpr int runs = 50;
  for (int i = 0; i < runs; ++i) {
    if (!host.port.IsOpen()) host.Open(host.sim.SlavePath());
    char line[16];
    std::snprintf(line, sizeof line, "t1001%02X", i);
    EXPECT_TRUE(host.port.SendLine(line));
    host.port.ClosePort();
  }
  EXPECT_TRUE(WaitFor([&] { return host.sim.HostFrames().size() == size_t{runs}; }))
      << host.sim.HostFrames().size();
  const auto frames = host.sim.HostFrames();
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].msg.Data[0], i);
}

TEST(SimAdapter, HangUpKillsThePortAndServesANewOne) {
  SimHost host(QuietConfig());
  host.OpenChannel();
  host.Drain();
  host.sim.InjectFault(SimFault::HangUp);
  // The new pseudo-terminal often gets the freed number back, so the path
  // may well be the same; the old descriptor is dead either way.
  host.rx.GetStr();  // the assembler's fill finds the device gone
  EXPECT_TRUE(host.port.DeviceGone());
  host.port.ClosePort();
  host.Open(host.sim.SlavePath());
  EXPECT_EQ(host.Command("V"), "V1013\r");
  EXPECT_FALSE(host.sim.State().open);  // a new adapter starts closed
}

TEST(SimAdapter, SlavePathCanBeReadWhileHangUpsReplaceIt) {
  AdapterSim sim(QuietConfig());
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (sim.SlavePath().rfind("/dev/", 0) != 0) ++bad;
    }
  });
  for (int i = 0; i < 5; ++i) sim.InjectFault(SimFault::HangUp);
  done.store(true);
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(sim.Running());
}

TEST(SimAdapter, HostFramesAreLoggedInCandumpFormat) {
  const std::string path = testing::TempDir() + "sim_host_frames.log";
  SimConfig cfg = QuietConfig();
  cfg.hostLogPath = path;
  SimHost host(cfg);
  host.OpenChannel(8, {"_TFORM2"});
  host.Drain();
  EXPECT_EQ(host.Command("t1232AABB"), "\r");
  EXPECT_EQ(host.Command("*T18FF13020"), "\r");
  EXPECT_EQ(host.Command("r7FF2"), "\r");
  EXPECT_TRUE(WaitFor([&] { return host.sim.HostFrames().size() == 3; }));
  host.sim.Stop();
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  // "(1718000000.123456) can0 123#AABB": seconds, six digits of micro.
  auto stampEnd = [](const std::string& l) -> size_t {
    const size_t dot = l.find('.'), close = l.find(") ");
    if (l.empty() || l[0] != '(' || dot == std::string::npos || close != dot + 7) return 0;
    const auto digits = [&](size_t a, size_t b) {
      return b > a && std::all_of(l.begin() + a, l.begin() + b, ::isdigit);
    };
    return digits(1, dot) && digits(dot + 1, close) ? close + 2 : 0;
  };
  // Logged as they leave the bus: the two channels run side by side, so only
  // the frames, not their order across channels, are fixed.
  std::vector<std::string> got;
  for (const std::string& l : lines) {
    const size_t at = stampEnd(l);
    ASSERT_NE(at, 0u) << l;
    got.push_back(l.substr(at));
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"can0 123#AABB", "can0 7FF#R2", "can1 18FF1302#"}));
  std::remove(path.c_str());
}

}  // namespace
