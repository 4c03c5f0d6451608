// The connection core every front end uses: the Connect sequence and the
// count of lines it sent, a port that will not open, the tick without a
// window, the rates and dropped lines afresh on each connection, and what the
// user is told of an adapter that takes no data.
#include "app/connection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tx_stall.h"
#include "tests/support/fake_serial.h"
#include "tests/support/sim_serial.h"

namespace {

struct Rig {
  Rig() {
    auto s = std::make_unique<FakeSerial>();
    serial = s.get();
    auto c = std::make_unique<FakeClock>(1000);
    clock = c.get();
    conn = std::make_unique<TConnection>(std::move(s), std::move(c));
  }
  std::string Written() const {
    std::string all;
    for (const std::string& w : serial->Writes()) all += w;
    return all;
  }
  FakeSerial* serial;
  FakeClock* clock;
  std::unique_ptr<TConnection> conn;
};

TEST(Connection, ConnectSendsTheSequenceAndCountsItsLines) {
  const struct {
    int speedIndex;
    bool twoChannels;
    const char* sent;
    int lines;
  } cases[] = {
      {5, false, "C\rS5\rO\rZ1\r_TERMON\r_TERM2OFF\r_TFORM0\r", 7},
      {-1, true, "C\rO\rZ1\r_TERMON\r_TERM2OFF\r_TFORM2\r", 6},  // no rate selected
  };
  for (const auto& c : cases) {
    Rig r;
    AdapterSettings s;
    s.speedIndex = c.speedIndex;
    s.twoChannels = c.twoChannels;
    std::string why;
    ASSERT_TRUE(r.conn->Connect("ttyX", s, &why)) << why;
    EXPECT_TRUE(r.conn->Connected());
    EXPECT_EQ(r.Written(), c.sent);
    EXPECT_EQ(r.conn->ConnectLines(), c.lines);
    EXPECT_EQ(r.conn->PortName(), "ttyX");
    EXPECT_EQ(r.clock->Now(), 1000 + 2 * SetSpeedWaitMs);  // the two pauses of SetSpeed
    r.conn->Disconnect();
    EXPECT_FALSE(r.conn->Connected());
    EXPECT_FALSE(r.conn->Port().IsOpen());
  }
}

TEST(Connection, APortThatWillNotOpenIsNamedAndNothingIsSent) {
  Rig r;
  r.serial->RefuseOpen(EACCES);
  std::string why;
  EXPECT_FALSE(r.conn->Connect("/dev/ttyACM7", AdapterSettings{}, &why));
  EXPECT_FALSE(r.conn->Connected());
  EXPECT_NE(why.find("/dev/ttyACM7"), std::string::npos) << why;
  EXPECT_TRUE(r.serial->Writes().empty());
  EXPECT_EQ(r.clock->Now(), 1000);  // no waits either
}

TEST(Connection, WithoutAWindowTheTickStillFilesFramesForTheReplyCapture) {
  Rig r;
  AdapterSettings s;
  s.timeStamp = true;
  ASSERT_TRUE(r.conn->Connect("ttyX", s, nullptr));
  r.serial->Feed("\r\rt7FE2058003E8\rx\r");
  r.clock->Advance(PollIntervalMs);
  r.conn->Pump().EventPass();
  ASSERT_EQ(r.conn->Monitor().RxCount, 1);
  EXPECT_EQ(r.conn->Monitor().RxTable[0].ID, 0x7FEu);
  EXPECT_EQ(r.conn->Monitor().RxTable[0].Time, 1000);  // time stamps read as switched on
}

// A front end's sink as far as the rates go.
struct RatesSink : IPollSink {
  PollSwitches Switches() const override { return PollSwitches{}; }
  void ShowRates(int32_t r, int32_t) override { rxRates.push_back(r); }
  void ShowDropped(int32_t lines) override { dropped.push_back(lines); }
  void ConsoleLine(std::string_view) override {}
  void RxIndicator(IndicatorColour) override {}
  std::vector<int32_t> rxRates, dropped;
};

// Each Connect, the first after start-up and one after a long disconnect
// alike: the first rates come a full second on, counting this connection's
// lines, and the lines the ring dropped count from this connection.
TEST(Connection, EachConnectStartsTheRatesAndTheDroppedLinesAfresh) {
  Rig r;
  RatesSink sink;
  r.conn->SetSink(&sink);
  const std::string tooLong = "t1238" + std::string(MaxLineChars, '0') + "\r";
  for (const char* port : {"ttyX", "ttyY"}) {
    SCOPED_TRACE(port);
    const Tick start = r.clock->Now();
    ASSERT_TRUE(r.conn->Connect(port, AdapterSettings{}, nullptr));
    r.serial->Feed(tooLong + "t1230\r");
    for (int i = 0; i < 10 * RateIntervalMs / PollIntervalMs && sink.rxRates.empty(); ++i) {
      r.clock->Advance(PollIntervalMs);
      r.conn->Pump().EventPass();
    }
    EXPECT_GE(TickDiff(r.clock->Now(), start), RateIntervalMs);
    EXPECT_EQ(sink.rxRates, (std::vector<int32_t>{1}));
    EXPECT_EQ(sink.dropped, (std::vector<int32_t>{1}));
    r.conn->Disconnect();
    r.clock->Advance(60 * RateIntervalMs);
    sink.rxRates.clear();
    sink.dropped.clear();
  }
  r.conn->SetSink(nullptr);
}

TEST(TxStallNotes, OneNotePerChangeWithTheLinesDroppedMeanwhile) {
  TTxStallNotes notes;
  EXPECT_FALSE(notes.Change(false, 0, "ttyX")) << "no stall yet: nothing to say";
  const auto stalled = notes.Change(true, 1, "ttyX");
  ASSERT_TRUE(stalled);
  EXPECT_TRUE(stalled->stalled);
  EXPECT_EQ(stalled->consoleLine,
            "*** The adapter takes no data; lines are dropped until it reads again (ttyX).");
  EXPECT_EQ(stalled->text, stalled->consoleLine.substr(4));
  EXPECT_FALSE(notes.Change(true, 5, "ttyX")) << "said once per stall";
  const auto again = notes.Change(false, 7, "ttyX");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->consoleLine, "*** The adapter takes data again; 7 line(s) were dropped (ttyX).");
  // The next stall counts from there.
  ASSERT_TRUE(notes.Change(true, 8, "ttyX"));
  EXPECT_EQ(notes.Change(false, 10, "ttyX")->text,
            "The adapter takes data again; 3 line(s) were dropped (ttyX).");
  // A new connection starts from nothing.
  ASSERT_TRUE(notes.Change(true, 10, "ttyX"));
  notes.Reset();
  EXPECT_FALSE(notes.Shown());
  EXPECT_FALSE(notes.Change(false, 0, "ttyY"));
}

TEST(Connection, StallNotesOnlyWhileConnectedAndAfreshOnEachConnect) {
  Rig r;
  EXPECT_FALSE(r.conn->TxStallChange(true)) << "not connected";
  ASSERT_TRUE(r.conn->Connect("ttyX", AdapterSettings{}, nullptr));
  ASSERT_TRUE(r.conn->TxStallChange(true));
  r.conn->Disconnect();
  ASSERT_TRUE(r.conn->Connect("ttyY", AdapterSettings{}, nullptr));
  const auto note = r.conn->TxStallChange(true);
  ASSERT_TRUE(note) << "a new connection says it again";
  EXPECT_NE(note->text.find("(ttyY)"), std::string::npos) << note->text;
}

}  // namespace

// What a classic connection writes, from Connect through three seconds of
// ticks with traffic and answers to Disconnect: the bytes as the program
// wrote them before CAN FD, bus status and listen only were options. With
// those off, not one byte may change.
TEST(Connection, ClassicLineBytesAreUnchanged) {
  const struct {
    int speedIndex;
    bool timeStamp, term1, term2, twoChannels;
    const char* sent;
  } cases[] = {
      {5, true, true, false, false, "C\rS5\rO\rZ1\r_TERMON\r_TERM2OFF\r_TFORM0\r"},
      {8, false, false, true, true, "C\rS8\rO\rZ0\r_TERMOFF\r_TERM2ON\r_TFORM2\r"},
      {-1, true, true, true, false, "C\rO\rZ1\r_TERMON\r_TERM2ON\r_TFORM0\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    Rig r;
    AdapterSettings s;
    s.speedIndex = c.speedIndex;
    s.timeStamp = c.timeStamp;
    s.term1 = c.term1;
    s.term2 = c.term2;
    s.twoChannels = c.twoChannels;
    ASSERT_TRUE(r.conn->Connect("ttyX", s, nullptr));
    // The adapter answers the sequence, sends a version line, frames, an FD
    // frame and a refusal, and the ticks run for three seconds.
    r.serial->Feed("\r\r\r\r\r\r\rV1013FD\rt1232AABB\rd1230\r\aF00\r");
    for (int i = 0; i < 300; ++i) {
      r.clock->Advance(PollIntervalMs);
      r.conn->Pump().EventPass();
      if (i % 50 == 0) r.serial->Feed("t7FF10112\r");
    }
    r.conn->Disconnect();
    EXPECT_EQ(r.Written(), c.sent);
  }
}

namespace {

// The connection against the simulated adapter's core on the fake clock.
struct SimRig {
  explicit SimRig(SimConfig config) {
    auto c = std::make_unique<FakeClock>(1000);
    clock = c.get();
    auto s = std::make_unique<SimSerial>(std::move(config), *clock);
    serial = s.get();
    conn = std::make_unique<TConnection>(std::move(s), std::move(c));
    conn->PollLoop().AddFrameTap(&frames);
  }
  ~SimRig() { conn->PollLoop().RemoveFrameTap(&frames); }
  void RunMs(int ms) {
    for (int i = 0; i < ms / PollIntervalMs; ++i) {
      clock->Advance(PollIntervalMs);
      conn->Pump().EventPass();
    }
  }
  size_t Asked(std::string_view line) const {
    size_t n = 0;
    const std::string l = std::string(line) + "\r";
    for (size_t at = serial->written.find(l); at != std::string::npos;
         at = serial->written.find(l, at + 1)) {
      if (at == 0 || serial->written[at - 1] == '\r') ++n;
    }
    return n;
  }
  struct Frames : IFrameTap {
    void FrameFiled(const CanFrame& f, const T_CANMSG&) override {
      if (f.fd && f.len == 64 && f.brs) ++fd64;
      (f.fd ? fd : classic)++;
    }
    int classic = 0, fd = 0, fd64 = 0;
  } frames;
  FakeClock* clock;
  SimSerial* serial;
  std::unique_ptr<TConnection> conn;
};

SimConfig SimOf(bool fd, bool status = true, int busBitRate = 0) {
  SimConfig c;
  c.fd = fd;
  c.statusRequest = status;
  c.busBitRate = busBitRate;
  c.blocks.clear();
  return c;
}

}  // namespace

// Which adapter speaks FD decides from its version answer and its answer to
// "Yn"; one that does not is told in one line and the connection stays
// classic, with the base sequence around the probe.
TEST(ConnectionDialect, FdIsFoundFromTheAdaptersAnswers) {
  const struct {
    bool simFd;
    int dataKbit;
    bool fd;
    const char* sent;
    const char* note;
  } cases[] = {
      {true, 2000, true, "C\rV\rY2\rS6\rO\rZ1\r_TERMON\r_TERM2OFF\r_TFORM0\r",
       "CAN FD on, data bit rate 2000 kbit/s"},
      {true, 8000, true, "C\rV\rY8\rS6\rO\rZ1\r_TERMON\r_TERM2OFF\r_TFORM0\r",
       "CAN FD on, data bit rate 8000 kbit/s"},
      {false, 2000, false, "C\rV\rY2\rS6\rO\rZ1\r_TERMON\r_TERM2OFF\r_TFORM0\r",
       "CAN FD off: the adapter does not speak CAN FD (it refused Y2); the connection stays "
       "classic"},
      {true, 3000, false, "C\rV\rS6\rO\rZ1\r_TERMON\r_TERM2OFF\r_TFORM0\r",
       "CAN FD off: no data bit rate of 3000 kbit/s (1000, 2000, 4000, 5000 or 8000); the "
       "connection stays classic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    SimRig r(SimOf(c.simFd));
    AdapterSettings s;
    s.speedIndex = 6;
    s.fd = true;
    s.dataKbit = c.dataKbit;
    ASSERT_TRUE(r.conn->Connect("ttySim", s, nullptr));
    EXPECT_EQ(r.serial->written, c.sent);
    EXPECT_EQ(r.conn->Dialect().fd, c.fd);
    EXPECT_EQ(r.conn->Dialect().note, c.note);
    EXPECT_EQ(r.serial->core.State().dataBitRate, c.fd ? c.dataKbit * 1000 : 0);
    r.RunMs(1500);
    EXPECT_GT(r.frames.classic, 50);
    if (c.simFd) {
      EXPECT_GT(r.frames.fd64, 5);  // the 64-byte demo node, every 100 ms
    } else {
      EXPECT_EQ(r.frames.fd, 0);
    }
  }
}

// With FD or bus status on, "F" goes out once a second from the tick and
// its flags are kept with a count of each change; an adapter that refuses
// it is asked once only.
TEST(ConnectionDialect, StatusIsPolledOnceASecondUnlessRefused) {
  const struct {
    bool fd, busStatus, simAnswers;
    int busBitRate;
    size_t asked;
    bool known;
    const char* text;
  } cases[] = {
      {false, true, true, 0, 3, true,
       "error warning off, error passive off, bus error off, overrun off"},
      {true, false, true, 0, 3, true,
       "error warning off, error passive off, bus error off, overrun off"},
      {false, true, true, 250, 3, true,
       "error warning on (1 change), error passive on (1 change), bus error on (1 change), "
       "overrun off"},
      {false, true, false, 0, 1, false, "not known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fd << c.busStatus << c.simAnswers << c.busBitRate);
    SimRig r(SimOf(c.fd, c.simAnswers, c.busBitRate * 1000));
    AdapterSettings s;
    s.speedIndex = 6;
    s.fd = c.fd;
    s.busStatus = c.busStatus;
    ASSERT_TRUE(r.conn->Connect("ttySim", s, nullptr));
    r.RunMs(2500);
    EXPECT_EQ(r.Asked("F"), c.asked);
    EXPECT_EQ(r.conn->StatusPoll().Status().known, c.known);
    EXPECT_EQ(r.conn->StatusPoll().Status().Text(), c.text);
    EXPECT_EQ(r.conn->StatusPoll().Refused(), !c.simAnswers);
    r.conn->Disconnect();
    const size_t before = r.Asked("F");
    r.RunMs(2000);
    EXPECT_EQ(r.Asked("F"), before);  // nothing once disconnected
  }
}

TEST(ConnectionDialect, ListenOnlyOpensWithLAndSendsNothing) {
  SimRig r(SimOf(false, true, 250'000));
  AdapterSettings s;
  s.speedIndex = 5;
  s.listenOnly = true;
  ASSERT_TRUE(r.conn->Connect("ttySim", s, nullptr));
  EXPECT_EQ(r.serial->written, "C\rS5\rL\rZ1\r_TERMON\r_TERM2OFF\r_TFORM0\r");
  EXPECT_TRUE(r.conn->Dialect().listenOnly);
  EXPECT_FALSE(r.conn->Dialect().listenRefused);
  EXPECT_TRUE(r.serial->core.State().listenOnly);
  r.RunMs(1000);
  EXPECT_GT(r.frames.classic, 20);  // the bus runs at the adapter's rate
  EXPECT_EQ(r.Asked("F"), 0u);      // no status asked for
}
