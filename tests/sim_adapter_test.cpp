// The simulator's adapter side seen from the project's own line path:
// command replies, frames both ways, flow control, faults and hang-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <set>

#include "sim/sim_bus.h"
#include "tests/sim_fixture.h"

namespace {

TEST(SimAdapter, CommandRepliesFollowTheChannelState) {
  SimHost host(QuietConfig());
  struct Case {
    const char* line;
    const char* reply;
  };
  // In order: the state each reply depends on is built up by the rows above.
  const Case cases[] = {
      {"V", "V1013\r"},  {"v", "v0200\r"},    {"N", "NZS01\r"},
      {"F", "\a"},      // status needs an open channel
      {"t1230", "\a"},  // no frames while closed
      {"S9", "\a"},      {"S", "\a"},         {"S8", "\r"},
      {"s031C", "\r"},  // BTR pair for 125 kbit/s
      {"s0000", "\a"},   {"M00000000", "\r"}, {"mFFFFFFFF", "\r"},
      {"m123", "\a"},    {"Z1", "\r"},        {"Z2", "\a"},
      {"_TERMON", "\r"}, {"_TERM2OFF", "\r"}, {"_TFORM2", "\r"},
      {"_TFORMX", "\a"}, {"O", "\r"},         {"O", "\a"},   // open twice
      {"S5", "\a"},                                          // no bit rate change while open
      {"F", "F00\r"},    {"X", "\a"},         {"Z0", "\r"},  // time stamps switch while open
      {"C", "\r"},       {"C", "\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(host.Command(c.line), c.reply) << c.line;
  const SimAdapterState s = host.sim.State();
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.bitRate, 125000);
  EXPECT_FALSE(s.timeStamps);
  EXPECT_TRUE(s.twoChannels);
  EXPECT_TRUE(s.term1);
  EXPECT_FALSE(s.term2);
}

TEST(SimAdapter, HostFramesAreAcknowledgedAndReachTheBus) {
  struct Case {
    SimAck ack;
    bool twoChannels;
    const char* line;
    const char* reply;
    std::optional<SimHostFrame> frame;
  };
  auto frame = [](uint32_t id, bool ext, std::vector<uint8_t> data, uint8_t chan = 0,
                  bool remote = false, uint8_t dlc = 0) {
    SimHostFrame f;
    f.msg.ID = id;
    f.msg.Ext = ext ? ExtExtended : ExtStandard;
    f.msg.DLC = remote ? dlc : static_cast<uint8_t>(data.size());
    for (size_t i = 0; i < data.size(); ++i) f.msg.Data[i] = data[i];
    f.msg.Chan = chan;
    f.remote = remote;
    return std::optional<SimHostFrame>(f);
  };
  const Case cases[] = {
      {SimAck::BareCr, false, "t1232AABB", "\r", frame(0x123, false, {0xAA, 0xBB})},
      {SimAck::BareCr, false, "T18FF13020", "\r", frame(0x18FF1302, true, {})},
      {SimAck::Letter, false, "t7ff1ff", "z\r", frame(0x7FF, false, {0xFF})},
      {SimAck::Letter, false, "T1FFFFFFF801020304050607FF", "Z\r",
       frame(0x1FFFFFFF, true, {1, 2, 3, 4, 5, 6, 7, 0xFF})},
      {SimAck::Letter, false, "r1233", "z\r", frame(0x123, false, {}, 0, true, 3)},
      {SimAck::BareCr, false, "R000000010", "\r", frame(1, true, {}, 0, true, 0)},
      {SimAck::BareCr, true, "*t1231AA", "\r", frame(0x123, false, {0xAA}, 1)},
      {SimAck::BareCr, true, "*2T000000010", "\r", frame(1, true, {}, 1)},
      {SimAck::BareCr, true, "*1t1230", "\r", frame(0x123, false, {}, 0)},
      {SimAck::BareCr, true, "t4561AA", "\r", frame(0x456, false, {0xAA}, 0)},
      // Refused: a prefix without the two-channel format, bad digits, an
      // identifier or length out of range, data digits missing or extra.
      {SimAck::BareCr, false, "*t1231AA", "\a", std::nullopt},
      {SimAck::BareCr, false, "t12G0", "\a", std::nullopt},
      {SimAck::BareCr, false, "t8000", "\a", std::nullopt},
      {SimAck::BareCr, false, "T200000000", "\a", std::nullopt},
      {SimAck::BareCr, false, "t1239", "\a", std::nullopt},
      {SimAck::BareCr, false, "t1232AA", "\a", std::nullopt},
      {SimAck::BareCr, false, "t1231AABB", "\a", std::nullopt},
      {SimAck::Letter, false, "r12311", "\a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SimConfig cfg = QuietConfig();
    cfg.ack = c.ack;
    SimHost host(cfg);
    host.OpenChannel(8, {c.twoChannels ? "_TFORM2" : "_TFORM0"});
    host.Drain();  // the reply to "O"
    EXPECT_EQ(host.Command(c.line), c.reply);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a frame takes 0.1 ms
    host.sim.Stop();
    const auto frames = host.sim.HostFrames();
    if (!c.frame) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].msg, c.frame->msg);
    EXPECT_EQ(frames[0].remote, c.frame->remote);
  }
}

TEST(SimAdapter, FrameLinesFollowTimeStampAndFormatSettings) {
  std::set<uint32_t> can1, can2;
  for (const SimNode& n : DemoNodes()) (n.chan ? can2 : can1).insert(n.id);
  for (bool ts : {false, true}) {
    for (bool two : {false, true}) {
      SCOPED_TRACE(testing::Message() << "time stamps " << ts << ", two channels " << two);
      SimHost host(SimConfig{});
      host.OpenChannel(8, {ts ? "Z1" : "Z0", two ? "_TFORM2" : "_TFORM0"});
      const auto lines = host.Lines(150, 3000);
      ASSERT_EQ(lines.size(), 150u);
      std::set<uint8_t> chans;
      for (const std::string& l : lines) {
        SCOPED_TRACE(l);
        T_CANMSG m;
        m.Chan = 7;  // shows whether the line set it
        DecodeLine(l, m, ts);
        ASSERT_NE(m.Ext, ExtNotAFrame);
        if (two) {
          // Every line carries its channel, else the host keeps the last one.
          ASSERT_TRUE(l.rfind("*1", 0) == 0 || l.rfind("*2", 0) == 0);
          EXPECT_TRUE((m.Chan ? can2 : can1).count(m.ID));
        } else {
          EXPECT_EQ(m.Chan, 7);
          EXPECT_TRUE(can1.count(m.ID));
        }
        chans.insert(m.Chan);
        const size_t bare = (two ? 2 : 0) + 1 + (m.Ext ? ExtIdDigits : StdIdDigits) + 1 + 2 * m.DLC;
        EXPECT_EQ(l.size(), bare + (ts ? TimeStampDigits : 0));
        if (ts) {
          EXPECT_GE(m.Time, 0);
          EXPECT_LT(m.Time, 60000);
        }
      }
      if (two) {
        EXPECT_EQ(chans.size(), 2u);
      }
    }
  }
}

TEST(SimAdapter, NothingReachesTheHostWhileTheChannelIsClosed) {
  SimHost host(SimConfig{});
  EXPECT_EQ(host.Command("S8"), "\r");
  EXPECT_EQ(host.RawBytes(1, 150), "");
  EXPECT_EQ(host.Command("O"), "\r");
  EXPECT_EQ(host.Lines(1).size(), 1u);
  EXPECT_EQ(host.Command("C"), "\r");  // frames already on the way may come before the CR
  host.Drain();
  EXPECT_EQ(host.RawBytes(1, 150), "");
}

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
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last frames leave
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
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(host.sim.Running());
  host.Open(host.sim.SlavePath());
  host.Send("V");
  const auto lines = host.Lines(20);  // the channel stayed open: frames and the reply
  EXPECT_EQ(lines.size(), 20u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "V1013"), lines.end());
  EXPECT_GE(host.sim.Counters().hostOpens, 1u);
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
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
  const char* want[] = {"can0 123#AABB", "can1 18FF1302#", "can0 7FF#R2"};
  for (size_t i = 0; i < 3; ++i) {
    const size_t at = stampEnd(lines[i]);
    ASSERT_NE(at, 0u) << lines[i];
    EXPECT_EQ(lines[i].substr(at), want[i]);
  }
  std::remove(path.c_str());
}

}  // namespace
