// The simulated adapter's protocol and bus on a made-up clock: command
// replies, host frames, frame lines, flow control, arbitration, the
// acceptance filter, line damage and the host going away. No terminal, no
// thread: every row runs in microseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "can/can_frame.h"
#include "can/line_codec.h"
#include "sim/adapter_core.h"
#include "sim/sim_bus.h"

namespace {

constexpr int64_t Ms = 1'000'000;

SimConfig Quiet(SimAck ack = SimAck::BareCr) {
  SimConfig c;
  c.profile = SimProfile::Quiet;
  c.ack = ack;
  return c;
}

T_CANMSG Frame(uint32_t id, bool ext, std::vector<uint8_t> data = {}, uint8_t chan = 0) {
  T_CANMSG m;
  m.ID = id;
  m.Ext = ext ? ExtExtended : ExtStandard;
  m.DLC = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), m.Data);
  m.Chan = chan;
  return m;
}

// The core with a clock the test moves, and the host's side of the line.
struct Adapter {
  explicit Adapter(SimConfig config) : core(std::move(config)) {}

  // A command line; returns everything the adapter sent since the last take.
  std::string Send(std::string_view line) {
    core.Feed(std::string(line) + "\r", now);
    return Take();
  }
  std::string Take() {
    std::string s(core.Output());
    core.Consume(s.size());
    return s;
  }
  // Runs the clock to now + ns, waking at each event as the shell does.
  void Run(int64_t ns) {
    const int64_t end = now + ns;
    for (;;) {
      core.Advance(now);
      const int64_t next = core.NextEventNs(now);
      if (next > end) break;
      now = std::max(next, now + 1);
    }
    now = end;
    core.Advance(now);
  }
  // The frame lines received so far, without their CRs.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    const std::string s = Take();
    size_t at = 0;
    for (size_t cr; (cr = s.find('\r', at)) != std::string::npos; at = cr + 1) {
      lines.push_back(s.substr(at, cr - at));
    }
    return lines;
  }
  // "C", "S<index>", "O" after the setup lines, all answered with CR.
  void Open(int bitRateIndex, std::vector<std::string> setup = {}) {
    setup.push_back("C");
    setup.push_back("S" + std::to_string(bitRateIndex));
    setup.push_back("O");
    for (const std::string& l : setup) EXPECT_EQ(Send(l), "\r") << l;
  }

  TAdapterCore core;
  int64_t now = 0;
};

TEST(SimCore, CommandRepliesFollowTheChannelState) {
  Adapter a(Quiet());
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
  for (const Case& c : cases) EXPECT_EQ(a.Send(c.line), c.reply) << c.line;
  const SimAdapterState s = a.core.State();
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.bitRate, 125000);
  EXPECT_FALSE(s.timeStamps);
  EXPECT_TRUE(s.twoChannels);
  EXPECT_TRUE(s.term1);
  EXPECT_FALSE(s.term2);
  EXPECT_EQ(a.core.Counters().refused, 11u);
}

TEST(SimCore, LinesAreAssembledAcrossFeedsAndOverlongOnesRefusedWhole) {
  Adapter a(Quiet());
  a.core.Feed("V", 0);
  a.core.Feed("\r\nv\r", 0);  // CR LF from some host tools
  EXPECT_EQ(a.Take(), "V1013\rv0200\r");
  a.core.Feed(std::string(300, 'V') + "\r", 0);
  EXPECT_EQ(a.Take(), "\a");
  EXPECT_EQ(a.Send("V"), "V1013\r");  // the next line is read afresh
  EXPECT_EQ(a.Send(""), "");          // an empty line is no command
}

TEST(SimCore, HostFramesAreAcknowledgedAndReachTheBus) {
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
    f.msg = Frame(id, ext, data, chan);
    if (remote) f.msg.DLC = dlc;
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
    Adapter a(Quiet(c.ack));
    a.Open(8, {c.twoChannels ? "_TFORM2" : "_TFORM0"});
    a.now = 5 * Ms;
    EXPECT_EQ(a.Send(c.line), c.reply);
    a.Run(1 * Ms);  // a frame takes at most 0.2 ms at 1 Mbit/s
    const auto& frames = a.core.HostFrames();
    if (!c.frame) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].msg, c.frame->msg);
    EXPECT_EQ(frames[0].remote, c.frame->remote);
    // It went out at once on an idle bus and took its time there.
    const T_CANMSG& m = c.frame->msg;
    EXPECT_EQ(frames[0].timeNs, 5 * Ms + FrameNs(m.Ext, c.frame->remote, m.DLC, 1000000));
    EXPECT_EQ(a.Take(), "");  // no echo of the host's own frame
  }
}

TEST(SimCore, HostFramesAreRefusedWhileListeningOnlyOrWhenTheQueueIsFull) {
  SimConfig cfg = Quiet();
  cfg.queueSize = 2;
  cfg.queueHigh = 2;
  Adapter a(cfg);
  EXPECT_EQ(a.Send("L"), "\r");
  EXPECT_EQ(a.Send("t1230"), "\a");
  EXPECT_EQ(a.Send("C"), "\r");
  a.Open(0);
  EXPECT_EQ(a.Send("t1230"), "\r");
  a.Run(0);  // on the bus at once
  EXPECT_EQ(a.Send("t1230"), "\r");
  EXPECT_EQ(a.Send("t1230"), "\r");
  EXPECT_EQ(a.Send("t1230"), "\a");  // two wait behind the one on the bus
  EXPECT_EQ(a.Send("F"), "F02\r");   // queue full, reported once
  EXPECT_EQ(a.Send("F"), "F00\r");
}

TEST(SimCore, FrameLinesFollowTimeStampAndFormatSettings) {
  std::set<uint32_t> can1, can2;
  for (const SimNode& n : DemoNodes()) (n.chan ? can2 : can1).insert(n.id);
  can1.insert({SimJ1939BamCmId, SimJ1939BamDtId});  // the J1939 node's broadcast
  for (bool ts : {false, true}) {
    for (bool two : {false, true}) {
      SCOPED_TRACE(testing::Message() << "time stamps " << ts << ", two channels " << two);
      Adapter a{SimConfig{}};
      a.Open(8, {ts ? "Z1" : "Z0", two ? "_TFORM2" : "_TFORM0"});
      a.Run(800 * Ms);
      const auto lines = a.Lines();
      ASSERT_GE(lines.size(), 150u);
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
          EXPECT_LE(m.Time, 800);  // milliseconds since the start
        }
      }
      if (two) {
        EXPECT_EQ(chans.size(), 2u);
      }
    }
  }
}

TEST(SimCore, TimeStampsCountMillisecondsModuloAMinute) {
  Adapter a(Quiet());
  a.Open(8, {"Z1"});
  for (int64_t ms : {0, 59999, 60000, 61234}) {
    a.now = ms * Ms;
    a.core.InjectFrame(Frame(0x123, false), a.now);
    a.Run(1 * Ms);
    const auto lines = a.Lines();
    ASSERT_EQ(lines.size(), 1u);
    T_CANMSG m;
    DecodeLine(lines[0], m, true);
    EXPECT_EQ(m.Time, ms % 60000) << lines[0];
  }
}

TEST(SimCore, NothingReachesTheHostWhileTheChannelIsClosed) {
  Adapter a{SimConfig{}};
  EXPECT_EQ(a.Send("S8"), "\r");
  a.Run(200 * Ms);
  EXPECT_EQ(a.Take(), "");
  EXPECT_EQ(a.Send("O"), "\r");
  a.Run(20 * Ms);
  EXPECT_FALSE(a.Lines().empty());
  EXPECT_EQ(a.Send("C"), "\r");
  a.Run(200 * Ms);
  EXPECT_EQ(a.Take(), "");
}

TEST(SimCore, BurstFasterThanTheBusRaisesXoffThenXon) {
  SimConfig cfg = Quiet();
  cfg.queueSize = 64;
  cfg.queueHigh = 8;
  cfg.queueLow = 2;
  Adapter a(cfg);
  a.Open(0);  // 10 kbit/s: a frame of two bytes takes about 7 ms
  constexpr int n = 20;
  std::string replies;
  for (int i = 0; i < n; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "t1002%04X", i);
    replies += a.Send(line);
  }
  // XOFF right behind the reply to the ninth: more than eight wait.
  EXPECT_EQ(replies, std::string(9, '\r') + "\x13" + std::string(11, '\r'));
  EXPECT_TRUE(a.core.State().xoff);
  const int64_t slot = FrameNs(false, false, 2, 10000);
  a.Run(slot * (n - 2));
  EXPECT_EQ(a.Take(), "\x11");  // XON once fewer than two wait
  EXPECT_EQ(a.core.State().queued, 1);
  a.Run(slot * 2);
  const SimCounters c = a.core.Counters();
  EXPECT_EQ(c.xoffs, 1u);
  EXPECT_EQ(c.xons, 1u);
  const auto& frames = a.core.HostFrames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(n));
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].msg.Data[0] << 8 | frames[i].msg.Data[1], static_cast<int>(i));
    // They leave back to back at the bus's pace.
    if (i > 0) {
      EXPECT_EQ(frames[i].timeNs - frames[i - 1].timeNs, slot);
    }
  }
}

// With --xoff-strict every frame that comes while XOFF is in force is
// refused and never reaches the bus; after XON frames are taken again.
TEST(SimCore, StrictXoffRefusesWhatComesWhileItIsInForce) {
  SimConfig cfg = Quiet();
  cfg.queueSize = 64;
  cfg.queueHigh = 8;
  cfg.queueLow = 2;
  cfg.xoffStrict = true;
  Adapter a(cfg);
  a.Open(0);
  std::string replies;
  for (int i = 0; i < 12; ++i) replies += a.Send("t10020000");
  EXPECT_EQ(replies, std::string(9, '\r') + "\x13" + std::string(3, '\a'));
  a.Run(FrameNs(false, false, 2, 10000) * 9);
  EXPECT_EQ(a.Take(), "\x11");
  EXPECT_EQ(a.Send("t10020000"), "\r");
  EXPECT_EQ(a.core.Counters().refused, 3u);
  EXPECT_EQ(a.core.Counters().framesFromHost, 10u);
}

TEST(SimCore, TheLowestIdentifierWinsTheBusWhicheverSourceSendsIt) {
  struct Case {
    const char* hostLine;  // waits in the host's queue
    T_CANMSG injected;     // waits among the bus's other frames
    bool hostFirst;
  };
  const Case cases[] = {
      {"t1000", Frame(0x0FF, false), false},
      {"t1000", Frame(0x101, false), true},
      // Same base identifier: the standard frame wins.
      {"t1000", Frame(0x04000000, true), true},
      {"T040000000", Frame(0x100, false), false},
      {"T03FFFFFF0", Frame(0x100, false), true},
      // The second channel arbitrates its own frames the same way.
      {"*2t2000", Frame(0x1FF, false, {}, 1), false},
      {"*2t2000", Frame(0x201, false, {}, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostLine);
    Adapter a(Quiet());
    a.Open(0, {"_TFORM2"});
    // A long frame holds both buses while the two contenders arrive.
    for (uint8_t chan : {0, 1})
      a.core.InjectFrame(Frame(0x7FF, false, {0, 0, 0, 0, 0, 0, 0, 0}, chan), 0);
    a.Run(1 * Ms);
    EXPECT_EQ(a.Send(c.hostLine), "\r");
    a.core.InjectFrame(c.injected, a.now);
    a.Run(50 * Ms);  // both get their turn
    ASSERT_EQ(a.core.HostFrames().size(), 1u);
    ASSERT_EQ(a.Lines().size(), 3u);
    // The host's frame ends right after the long one, or after the other too.
    const int64_t blocker = FrameNs(false, false, 8, 10000);
    const SimHostFrame& h = a.core.HostFrames()[0];
    const int64_t hostLen = FrameNs(h.msg.Ext, false, 0, 10000);
    const int64_t injectedLen = FrameNs(c.injected.Ext, false, 0, 10000);
    EXPECT_EQ(h.timeNs, blocker + hostLen + (c.hostFirst ? 0 : injectedLen));
  }
}

TEST(SimCore, AcceptanceFilterPassesOnlyMatchingIdentifiers) {
  struct Case {
    uint32_t code, mask;
    T_CANMSG msg;
    bool passes;
  };
  const Case cases[] = {
      {0x00000000, 0xFFFFFFFF, Frame(0x7FF, false), true},  // open by default
      {0x24600000, 0x001FFFFF, Frame(0x123, false), true},  // 0x123 << 21, exact
      {0x24600000, 0x001FFFFF, Frame(0x122, false), false},
      {0x24600000, 0x003FFFFF, Frame(0x122, false), true},  // lowest identifier bit free
      {0x24600000, 0x001FFFFF, Frame(0x00123000, true), false},
      {0x91A2B3C0, 0x00000007, Frame(0x12345678, true), true},  // 0x12345678 << 3
      {0x91A2B3C0, 0x00000007, Frame(0x12345679, true), false},
      {0x91A2B3C0, 0x0000000F, Frame(0x12345679, true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << c.mask << " " << c.msg.ID);
    EXPECT_EQ(SimAccepts(c.code, c.mask, c.msg), c.passes);
    // The same through the adapter: filtered frames never become lines.
    Adapter a(Quiet());
    char code[16], mask[16];
    std::snprintf(code, sizeof code, "M%08X", c.code);
    std::snprintf(mask, sizeof mask, "m%08X", c.mask);
    a.Open(8, {code, mask});
    a.core.InjectFrame(c.msg, 0);
    a.Run(1 * Ms);
    EXPECT_EQ(a.Lines().size(), c.passes ? 1u : 0u);
  }
}

TEST(SimCore, LineDamageLandsMidLineOrTakesTheCr) {
  struct Case {
    const char* name;
    std::string damaged;
    bool cr;
  };
  const Case cases[] = {
      {"bad-byte",
       "t10\x80"
       "11AA",
       true},
      {"long-line", "t1011AA" + std::string(163, 'F'), true},
      {"bel", "t10\a11AA", true},
      {"lf", "t10\n11AA", true},
      {"xon",
       "t10\x11"
       "11AA",
       true},
      {"xoff",
       "t10\x13"
       "11AA",
       true},
      {"no-cr", "t1011AA", false},
      {"hangup", "t1011AA", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimFault f;
    ASSERT_TRUE(ParseSimFault(c.name, &f));
    std::string line = "t1011AA";
    EXPECT_EQ(DamageLine(f, line), c.cr);
    EXPECT_EQ(line, c.damaged);
  }
  SimFault f;
  EXPECT_FALSE(ParseSimFault("bad", &f));
}

TEST(SimCore, InjectedAndPeriodicFaultsDamageTheirLinesOnly) {
  SimConfig cfg = Quiet();
  cfg.periodicFaults = {SimFault::BelInLine, SimFault::MissingCr};
  cfg.faultEvery = 3;
  Adapter a(cfg);
  a.Open(8);
  a.core.InjectFault(SimFault::LfInLine);
  for (uint32_t id = 0x101; id <= 0x104; ++id) a.core.InjectFrame(Frame(id, false), 0);
  a.Run(5 * Ms);
  // The injected fault takes the first line, the periodic ones every third.
  EXPECT_EQ(a.Take(), "t1\n010\rt1020\rt1\a030t1040\r");
  EXPECT_FALSE(a.core.TakeHangUp());
  a.core.InjectFault(SimFault::HangUp);
  EXPECT_TRUE(a.core.TakeHangUp());
  EXPECT_FALSE(a.core.TakeHangUp());
}

TEST(SimCore, LinesForAnAbsentHostAreDroppedAndCounted) {
  Adapter a(Quiet());
  a.Open(8);
  a.core.Feed("V", 0);  // half a line when the host goes
  a.core.InjectFrame(Frame(0x101, false), 0);
  a.core.HostGone();
  EXPECT_FALSE(a.core.State().hostPresent);
  a.core.InjectFrame(Frame(0x102, false), 0);
  a.Run(1 * Ms);
  EXPECT_EQ(a.Take(), "");
  EXPECT_EQ(a.core.Counters().dropped, 2u);
  a.core.HostBack();
  EXPECT_EQ(a.core.Counters().hostOpens, 1u);
  EXPECT_EQ(a.Send("F"), "F08\r");  // the overrun shows; the old half line is gone
  a.core.InjectFrame(Frame(0x103, false), a.now);
  a.Run(1 * Ms);
  EXPECT_EQ(a.Take(), "t1030\r");
  // A hang-up plugs in a new adapter: closed, nothing pending.
  a.core.Replug();
  EXPECT_FALSE(a.core.State().open);
  EXPECT_EQ(a.Take(), "");
}

TEST(SimCore, HostFramesAsCandumpLines) {
  struct Case {
    SimHostFrame frame;
    int64_t wallNs;
    const char* line;
  };
  auto host = [](T_CANMSG m, bool remote = false) {
    SimHostFrame h;
    h.msg = m;
    h.remote = remote;
    return h;
  };
  T_CANMSG remote3 = Frame(0x7FF, false);
  remote3.DLC = 3;
  const Case cases[] = {
      {host(Frame(0x123, false, {0xAA, 0xBB})), 1718000000123456789,
       "(1718000000.123456) can0 123#AABB"},
      {host(Frame(0x18FF1302, true, {}, 1)), 1000000000000, "(1000.000000) can1 18FF1302#"},
      {host(remote3, true), 5'000'001'000, "(5.000001) can0 7FF#R3"},
      {host(Frame(0x001, false), true), 0, "(0.000000) can0 001#R"},
  };
  for (const Case& c : cases) EXPECT_EQ(CandumpLine(c.frame, c.wallNs), c.line);
}

TEST(SimCore, BlocksAnswerOnlyTheHostsCommandsOnTheFirstChannel) {
  Adapter a(Quiet());
  a.Open(8, {"_TFORM2"});
  // 127 then ackN with the same number, first on CAN2 (no block there), then CAN1.
  for (const char* chan : {"*2", "*1"}) {
    a.Send(std::string(chan) + "t7FF4057F1000");
    a.Send(std::string(chan) + "t7FF405011080");
    a.Run(2 * Ms);
  }
  EXPECT_EQ(a.Lines(), std::vector<std::string>{"*1t7FE4058011"
                                                "01"});
}

}  // namespace

namespace {

SimConfig QuietFd() {
  SimConfig c = Quiet();
  c.fd = true;
  return c;
}

}  // namespace

// The FD extension is the FD adapter's alone: a classic one refuses its
// lines as unknown commands, and says nothing of FD in its version.
TEST(SimFd, CommandsOfTheExtensionByAdapterKind) {
  struct Case {
    const char* line;
    const char* classic;
    const char* fd;
  };
  const Case cases[] = {
      {"V", "V1013\r", "V1013FD\r"},
      {"Y2", "\a", "\r"},
      {"Y8", "\a", "\r"},
      {"Y3", "\a", "\a"},   // no 3 Mbit/s
      {"Y", "\a", "\a"},    // no digit
      {"Y22", "\a", "\a"},  // one digit only
      {"O", "\r", "\r"},
      {"Y1", "\a", "\a"},  // only while closed
      {"d1230", "\a", "\r"},
      {"b123F"
       "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"
       "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF",
       "\a", "\r"},
      {"D12345678900112233445566778899AABB", "\a", "\r"},  // code 9: 12 bytes
      {"D1234567890112233", "\a", "\a"},                   // code 9 with 4 bytes
      {"B123456789", "\a", "\a"},                          // no length
      {"d8001122", "\a", "\a"},                            // identifier above 7FF
  };
  for (bool fd : {false, true}) {
    Adapter a(fd ? QuietFd() : Quiet());
    for (const Case& c : cases) EXPECT_EQ(a.Send(c.line), fd ? c.fd : c.classic) << c.line;
  }
}

TEST(SimFd, HostFdFramesReachTheBusWholeAndLogAsCandumpFd) {
  Adapter a(QuietFd());
  a.Open(6);
  std::string data;
  for (int i = 0; i < 64; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", i);
    data += b;
  }
  EXPECT_EQ(a.Send("Y4"), "\a");  // open: too late
  EXPECT_EQ(a.Send("b1F0F" + data), "\r");
  EXPECT_EQ(a.Send("D18FF00AA2AABB"), "\r");
  a.Run(10 * Ms);
  const auto& hf = a.core.HostFrames();
  ASSERT_EQ(hf.size(), 2u);
  EXPECT_TRUE(hf[0].fd.fd);
  EXPECT_TRUE(hf[0].fd.brs);
  ASSERT_EQ(hf[0].fd.len, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(hf[0].fd.data[i], i);
  EXPECT_EQ(CandumpLine(hf[0], 0), "(0.000000) can0 1F0##1" + data);
  EXPECT_EQ(CandumpLine(hf[1], 0), "(0.000000) can0 18FF00AA##0AABB");
}

// The FD demo nodes reach the host of an FD adapter as d/b lines the
// client's codec reads whole; a classic adapter's bus never carries them.
TEST(SimFd, DemoFdNodesReachOnlyAnFdAdaptersHost) {
  for (bool fd : {false, true}) {
    SCOPED_TRACE(fd);
    SimConfig c;
    c.fd = fd;
    Adapter a(c);
    a.Open(6, {"Z1"});
    a.Run(1000 * Ms);
    std::map<uint32_t, CanFrame> seen;
    for (const std::string& l : a.Lines()) {
      CanFrame f;
      int32_t stamp = -1;
      ASSERT_TRUE(DecodeFrameLine(l, true, f, &stamp)) << l;
      if (f.fd) seen[f.id] = f;
    }
    if (!fd) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), DemoFdNodes().size());
    for (const SimNode& n : DemoFdNodes()) {
      const CanFrame& f = seen[n.id];
      EXPECT_EQ(f.len, n.dlc);
      EXPECT_EQ(f.brs, n.brs);
    }
    EXPECT_TRUE(seen[0x2A0].brs);
    EXPECT_EQ(seen[0x2A0].len, 64);
  }
}

// A bus at another rate than the adapter's: no frame, and the status
// request reports error warning, error passive and bus error until the
// adapter is opened at the right rate.
TEST(SimFd, BusAtAnotherRateGivesErrorsAndNoFrames) {
  SimConfig c;
  c.busBitRate = 250000;
  Adapter a(c);
  a.Open(6);  // 500 kbit/s
  a.Run(500 * Ms);
  EXPECT_TRUE(a.Lines().empty());
  EXPECT_EQ(a.Send("F"), "FA4\r");
  EXPECT_EQ(a.Send("F"), "FA4\r");  // still wrong
  EXPECT_EQ(a.Send("C"), "\r");
  a.Open(5, {});
  a.Run(500 * Ms);
  EXPECT_FALSE(a.Lines().empty());
  EXPECT_EQ(a.Send("F"), "F00\r");
}

TEST(SimFd, ListenOnlyAndStatusRefusal) {
  SimConfig c = QuietFd();
  c.statusRequest = false;
  Adapter a(c);
  EXPECT_EQ(a.Send("L"), "\r");
  EXPECT_EQ(a.Send("F"), "\a");
  EXPECT_EQ(a.Send("d1231AA"), "\a");  // listen only sends nothing
  EXPECT_TRUE(a.core.State().listenOnly);
}

// The FD flood, paced and unpaced: 64-byte lines with bit-rate switch whose
// first eight bytes are the classic flood frame's, numbered without a gap.
TEST(SimFd, FloodOfFdFramesKeepsItsNumbering) {
  for (bool paced : {true, false}) {
    SCOPED_TRACE(paced);
    SimConfig c;
    c.profile = SimProfile::Flood;
    c.floodIds = 4;
    c.floodPaced = paced;
    c.fd = true;
    c.floodFd = true;
    c.blocks.clear();
    Adapter a(c);
    a.Open(8);
    a.Run(20 * Ms);
    const auto lines = a.Lines();
    ASSERT_GT(lines.size(), 10u);
    uint32_t expect[4] = {};
    for (const std::string& l : lines) {
      CanFrame f;
      int32_t stamp = -1;
      ASSERT_TRUE(DecodeFrameLine(l, false, f, &stamp)) << l;
      ASSERT_TRUE(f.fd && f.brs);
      ASSERT_EQ(f.len, 64);
      EXPECT_EQ(f.data[63], 63);
      T_CANMSG m;
      FillRow(f, 0, m);
      uint32_t seq = 0;
      ASSERT_TRUE(CheckFloodFrame(m, &seq)) << l;
      const uint32_t index = f.id - 0x100;
      ASSERT_LT(index, 4u);
      EXPECT_EQ(seq, expect[index]++);
    }
  }
}

TEST(SimCore, J1939NodeBroadcastsItsFaultsWhenAsked) {
  for (const int periodMs : {0, 1000}) {
    SCOPED_TRACE(periodMs);
    SimConfig cfg;
    cfg.j1939BamMs = periodMs;
    Adapter a{cfg};
    a.Open(8, {"Z1"});
    a.Run(2500 * Ms);
    std::vector<T_CANMSG> tp;
    std::vector<int> stamps;
    for (const std::string& l : a.Lines()) {
      T_CANMSG m;
      DecodeLine(l, m, true);
      if (m.Ext && (m.ID == SimJ1939BamCmId || m.ID == SimJ1939BamDtId)) {
        tp.push_back(m);
        stamps.push_back(static_cast<int>(m.Time));
      }
    }
    if (periodMs == 0) {
      EXPECT_TRUE(tp.empty());
      continue;
    }
    // Broadcasts start at 300 ms and then every second (1300, 2300 ms), each
    // an announcement and two packets 50 ms apart, in order.
    ASSERT_EQ(tp.size(), 9u);
    for (uint32_t k = 0; k < 3; ++k) {
      const auto want = SimJ1939BamFrames(k);
      for (size_t i = 0; i < want.size(); ++i) {
        const T_CANMSG& got = tp[k * 3 + i];
        EXPECT_EQ(got.ID, want[i].ID);
        EXPECT_EQ(got.DLC, 8);
        EXPECT_TRUE(std::equal(got.Data, got.Data + 8, want[i].Data));
      }
      EXPECT_GE(stamps[k * 3 + 1] - stamps[k * 3], SimJ1939BamGapMs);
      EXPECT_GE(stamps[k * 3 + 2] - stamps[k * 3 + 1], SimJ1939BamGapMs);
    }
    EXPECT_NEAR(stamps[3] - stamps[0], 1000, 2);
    EXPECT_NEAR(stamps[6] - stamps[3], 1000, 2);
  }
}
