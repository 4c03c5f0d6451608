// One poll tick at a time against an in-memory port and a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/poll_loop.h"
#include "loader/boot_proto.h"
#include "tests/support/memory_serial.h"
#include "trace/bus_load.h"
#include "trace/trace_frame.h"

namespace {

// What the tick shows, and the received grid's cells.
struct RecordingSink : IPollSink, IRxGrid {
  PollSwitches sw;
  std::vector<std::pair<int32_t, int32_t>> rates;
  std::vector<int32_t> dropped;  // one per rate display
  bool ratesJustShown = false;
  std::vector<std::string> console;
  int rows = 2;
  std::map<std::pair<int, int>, std::string> cells;
  int cellWrites = 0;
  int ticksDone = 0;
  std::function<void()> onCell;  // e.g. a grid that takes time per write
  IndicatorColour rx = IndicatorColour::Menu;

  PollSwitches Switches() const override { return sw; }
  void ShowRates(int32_t r, int32_t t) override {
    rates.emplace_back(r, t);
    ratesJustShown = true;
  }
  void ShowDropped(int32_t lines) override {
    EXPECT_TRUE(ratesJustShown) << "right after the rates";
    ratesJustShown = false;
    dropped.push_back(lines);
  }
  void ConsoleLine(std::string_view line) override { console.emplace_back(line); }
  void TickDone() override { ++ticksDone; }
  void RxIndicator(IndicatorColour c) override {
    EXPECT_NE(c, rx) << "the sink hears of changes only";
    rx = c;
  }
  void SetRowCount(int r) override { rows = r; }
  void SetCell(int col, int row, std::string_view text) override {
    cells[{col, row}] = std::string(text);
    ++cellWrites;
    if (onCell) onCell();
  }
  std::string Cell(int col, int row) const {
    auto it = cells.find({col, row});
    return it == cells.end() ? "<unset>" : it->second;
  }
};

// The port's side: the TX lamp's changes.
struct TxRecorder : ITxSink {
  void TxIndicator(IndicatorColour c) override {
    EXPECT_NE(c, tx) << "the sink hears of changes only";
    tx = c;
  }
  void TxConsoleLine(std::string_view) override {}
  IndicatorColour tx = IndicatorColour::Menu;
};

struct RecordingStages : IPollStages {
  bool lockRun = false;
  std::vector<std::string> calls;
  bool LockRunActive() const override { return lockRun; }
  void LockStep() override { calls.push_back("lock"); }
  void CaptureReply(const T_CANMSG& row) override {
    calls.push_back("capture " + std::to_string(row.ID) + " #" + std::to_string(row.Count));
  }
  void RefreshTxCounts() override { calls.push_back("counts"); }
};

class PollLoopTest : public ::testing::Test {
 protected:
  PollLoopTest() {
    rx.Attach(&port);
    port.SetSink(&txSink);
    port.OpenPort("mem");
    loop.SetGrid(&sink);
  }
  // One timer tick 10 ms after the last, with these bytes arrived before it.
  void Poll(std::string_view bytes = {}) {
    serial.Feed(bytes);
    clock.Advance(PollIntervalMs);
    loop.Timer1Timer();
  }

  MemorySerial serial;
  FakeClock clock{5000};
  TComPort port{serial, clock};
  t_RXCOM rx;
  TRxMonitor mon;
  RecordingSink sink;
  TxRecorder txSink;
  TPollLoop loop{rx, port, mon, clock, sink};
};

TEST_F(PollLoopTest, RatesOncePerSecondAndCatchingUpAfterAPause) {
  port.TxLines = 3;
  for (int i = 0; i < 300; ++i) Poll(i < 5 ? "t1230\r" : "");
  // 3 s of ticks: a display on the first tick and then once a second, each
  // with the counts gathered since the display before.
  ASSERT_EQ(sink.rates.size(), 3u);
  EXPECT_EQ(sink.rates[0], std::make_pair(0, 3));
  EXPECT_EQ(sink.rates[1], std::make_pair(5, 0));
  EXPECT_EQ(sink.rates[2], std::make_pair(0, 0));

  // 60 s with the timer off; the next display time stays where it was.
  clock.Advance(60000);
  sink.rates.clear();
  int ticksShowing = 0;
  for (int i = 0; i < 200; ++i) {
    const size_t before = sink.rates.size();
    Poll(i == 0 ? "t1230\rt1230\r" : "");
    if (sink.rates.size() > before && ticksShowing == i) ++ticksShowing;
  }
  // Every tick shows rates until the schedule has caught up, about 60 ticks.
  EXPECT_GE(ticksShowing, 59);
  EXPECT_LE(ticksShowing, 62);
  EXPECT_EQ(sink.rates[1], std::make_pair(2, 0));
  EXPECT_EQ(sink.rates[2], std::make_pair(0, 0));
  // Then back to once a second.
  EXPECT_LE(sink.rates.size(), static_cast<size_t>(ticksShowing) + 2);
}

TEST_F(PollLoopTest, ClosedPortEndsTheTickAfterTheRates) {
  RecordingStages stages;
  stages.lockRun = true;
  loop.AddStages(&stages);
  port.ClosePort();
  for (int i = 0; i < 150; ++i) Poll("t1230\r");
  EXPECT_EQ(sink.rates.size(), 2u);  // still once a second
  EXPECT_TRUE(stages.calls.empty());
  EXPECT_EQ(sink.ticksDone, 0);
  EXPECT_EQ(mon.RxCount, 0);
  EXPECT_EQ(serial.input.size(), 150u * 6);  // nothing read
}

TEST_F(PollLoopTest, StagesRunInTheirPlaces) {
  RecordingStages stages;
  loop.AddStages(&stages);
  Poll("t1230\rt1230\rx\r");
  EXPECT_EQ(stages.calls, (std::vector<std::string>{"capture 291 #1", "capture 291 #2", "counts"}));
  stages.calls.clear();
  stages.lockRun = true;
  Poll("t1230\r");
  EXPECT_EQ(stages.calls, (std::vector<std::string>{"lock", "capture 291 #3", "counts"}));
}

TEST_F(PollLoopTest, StagesOfSeveralSubsystemsRunInTheOrderAdded) {
  RecordingStages loader, transmit;
  loader.lockRun = true;
  loop.AddStages(&loader);
  loop.AddStages(&transmit);
  loop.AddStages(&loader);  // once only
  Poll("t1230\r");
  EXPECT_EQ(loader.calls, (std::vector<std::string>{"lock", "capture 291 #1", "counts"}));
  EXPECT_EQ(transmit.calls, (std::vector<std::string>{"capture 291 #1", "counts"}));
  loop.RemoveStages(&loader);
  Poll("t1230\r");
  EXPECT_EQ(loader.calls.size(), 3u);
  EXPECT_EQ(transmit.calls.size(), 4u);
}

// A tap sees the frames filed, with their channel and time stamp, the row
// they went into and the host's tick; the lines that are no frame only as
// such, and what the filter drops only as that.
TEST_F(PollLoopTest, AFrameTapSeesExactlyTheFramesFiled) {
  struct Tap : IFrameTap {
    struct Seen {
      uint32_t id;
      uint8_t chan;
      int32_t stamp;
      int32_t rowCount;
      int32_t rowPeriod;
      int64_t sinceFirstUs;  // the frame's own time
      bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    std::vector<std::string> other;
    std::vector<uint32_t> filteredOut;
    int64_t firstUs = -1;
    void FrameFiled(const CanFrame& f, const T_CANMSG& row) override {
      if (firstUs < 0) firstUs = f.timeUs;
      EXPECT_GT(f.hostUs, 0);
      seen.push_back({f.id, f.chan, row.Time, row.Count, row.Period, f.timeUs - firstUs});
    }
    void FrameSeen(const CanFrame& f) override { filteredOut.push_back(f.id); }
    void OtherLine(std::string_view line) override { other.emplace_back(line); }
  } tap, second;
  loop.AddFrameTap(&tap);
  loop.AddFrameTap(&second);
  loop.IdFilter = 0x123;
  // A frame, a line that is no frame, a frame the filter drops, the same
  // identifier on CAN2, a frame whose length digit is no digit; then the
  // first frame's row again 250 ms later.
  // The frames' own time follows the adapter's stamps (a line without one
  // keeps the stamp of the line before it).
  Poll("t123201AB03E8\rx1230\rt4560\r*2t1230\rt12390102\r");
  Poll("t123201AB04E2\r");
  EXPECT_EQ(tap.seen, (std::vector<Tap::Seen>{{0x123, 0, 1000, 1, 0, 0},
                                              {0x123, 1, 1000, 1, 0, 0},
                                              {0x123, 0, 1250, 2, 250, 250'000}}));
  EXPECT_EQ(second.seen, tap.seen);
  EXPECT_EQ(tap.other, (std::vector<std::string>{"x1230", "t12390102"}));
  EXPECT_EQ(tap.filteredOut, (std::vector<uint32_t>{0x456}));
  EXPECT_EQ(mon.RxCount, 2);

  loop.RemoveFrameTap(&tap);
  loop.IdFilter.reset();
  Poll("t4560\r");
  EXPECT_EQ(tap.seen.size(), 3u);
  ASSERT_EQ(second.seen.size(), 4u);
  EXPECT_EQ(second.seen[3].id, 0x456u);
  EXPECT_EQ(second.seen[3].chan, 0);  // the channel starts again with every tick
}

TEST_F(PollLoopTest, FrameLogging) {
  // An FD frame is logged with the frames, always as it came; "COM
  // messages" (on here) is for lines that are no frame.
  struct Case {
    bool canMessages, canFormat;
    std::vector<std::string> console;
  } cases[] = {
      {true, true, {"     123 2 01 AB   1000", "b1239000102030405060708090A0B03E8"}},
      {true, false, {"t123201AB03E8", "b1239000102030405060708090A0B03E8"}},
      {false, true, {}},
      {false, false, {}},
  };
  for (const Case& c : cases) {
    sink.console.clear();
    sink.sw.canMessages = c.canMessages;
    sink.sw.canFormat = c.canFormat;
    Poll("t123201AB03E8\rb1239000102030405060708090A0B03E8\r");
    EXPECT_EQ(sink.console, c.console) << c.canMessages << c.canFormat;
  }
  EXPECT_EQ(mon.RxTable[0].Count, 4);
}

TEST_F(PollLoopTest, LinesThatAreNoFrameGoToTheConsoleOnly) {
  Poll("x1230\r");
  EXPECT_EQ(sink.console, std::vector<std::string>{"x1230"});
  sink.sw.comMessages = false;
  Poll("x1230\r");
  EXPECT_EQ(sink.console.size(), 1u);
  EXPECT_EQ(mon.RxCount, 0);
  EXPECT_EQ(sink.cellWrites, 0);
  EXPECT_EQ(sink.rx, IndicatorColour::Menu);
  EXPECT_EQ(rx.RxLines, 2);  // still counted
}

TEST_F(PollLoopTest, IdentifierFilterLetsOnlyItsIdentifierThrough) {
  sink.sw.canMessages = true;
  loop.IdFilter = BootReplyFrameId;
  Poll("t1230\r");
  EXPECT_TRUE(sink.console.empty());
  EXPECT_EQ(mon.RxCount, 0);
  EXPECT_EQ(sink.cellWrites, 0);
  EXPECT_EQ(sink.rx, IndicatorColour::Menu);

  Poll("t7FE0\rT000007FE0\r");
  EXPECT_EQ(sink.console, (std::vector<std::string>{"t7FE0", "T000007FE0"}));
  EXPECT_EQ(mon.RxCount, 2);
  EXPECT_EQ(sink.rx, IndicatorColour::Lime);

  loop.IdFilter.reset();
  Poll("t1230\r");
  EXPECT_EQ(mon.RxCount, 3);

  // Identifier 0 is an identifier like any other, not "off".
  loop.IdFilter = 0;
  Poll("t4560\rt0000\r");
  ASSERT_EQ(mon.RxCount, 4);
  EXPECT_EQ(mon.RxTable[3].ID, 0u);
}

TEST_F(PollLoopTest, DisplayOffStillAddsTheIdentifierOfANewRow) {
  Poll("t123201AB\r");
  EXPECT_EQ(sink.Cell(ColData, 1), " 01 AB");
  EXPECT_EQ(sink.Cell(ColDecoded, 1), "   1 171");

  sink.sw.display = false;
  sink.cellWrites = 0;
  Poll("t123201CD\rt4560\r");
  EXPECT_EQ(sink.rows, 3);
  EXPECT_EQ(sink.Cell(ColId, 2), "     456");
  EXPECT_EQ(sink.cellWrites, 1);  // only that identifier
  EXPECT_EQ(sink.Cell(ColData, 1), " 01 AB");
  EXPECT_EQ(sink.Cell(ColCount, 2), "<unset>");
  EXPECT_EQ(mon.RxTable[0].Count, 2);  // still counted

  // The row catches up with its next message once "Display" is on again.
  sink.sw.display = true;
  Poll("t123201EF\r");
  EXPECT_EQ(sink.Cell(ColData, 1), " 01 EF");
  EXPECT_EQ(sink.Cell(ColCount, 1), "     3");
  EXPECT_EQ(sink.Cell(ColChan, 1), "1");

  // Where no grid shows the table (the command line) not one cell is
  // written, a new row's included; the table is still kept.
  sink.sw.grid = false;
  sink.cellWrites = 0;
  Poll("t1232FFFF\rt7890\r");
  EXPECT_EQ(sink.cellWrites, 0);
  EXPECT_EQ(sink.rows, 3);
  EXPECT_EQ(mon.RxCount, 3);
  EXPECT_EQ(mon.RxTable[0].Count, 4);
}

TEST_F(PollLoopTest, WorkingRecordIsClearedOncePerTick) {
  // Within a tick a line without prefix or time stamp keeps those of the one before.
  Poll("*2t1230\rt4560\rt789000FF\rt7890\r");
  ASSERT_EQ(mon.RxCount, 3);
  EXPECT_EQ(mon.RxTable[1].Chan, 1);
  EXPECT_EQ(mon.RxTable[2].Time, 0xFF);
  EXPECT_EQ(mon.RxTable[2].Period, 0);
  // The next tick starts from a cleared record: channel 0 makes a new key.
  Poll("t4560\r");
  EXPECT_EQ(mon.RxCount, 4);
  EXPECT_EQ(mon.RxTable[3].Chan, 0);
}

TEST_F(PollLoopTest, IndicatorsFadeWhenIdle) {
  Poll("t1230\r");
  const Tick frameTick = clock.Now();
  EXPECT_EQ(sink.rx, IndicatorColour::Lime);
  clock.Set(frameTick + RxFlashMs);
  loop.IdleProc();
  EXPECT_EQ(sink.rx, IndicatorColour::Lime);
  clock.Set(frameTick + RxFlashMs + 1);
  loop.IdleProc();
  EXPECT_EQ(sink.rx, IndicatorColour::Menu);

  // TX: lime fades once its own deadline is past; the red of XOFF stays.
  port.SendLine("t1230");
  EXPECT_EQ(txSink.tx, IndicatorColour::Lime);
  clock.Advance(TxFlashMs);
  loop.IdleProc();
  EXPECT_EQ(txSink.tx, IndicatorColour::Lime);
  clock.Advance(1);
  loop.IdleProc();
  EXPECT_EQ(txSink.tx, IndicatorColour::Menu);
  Poll("\x13");
  EXPECT_EQ(txSink.tx, IndicatorColour::Red);
  clock.Advance(1000);
  loop.IdleProc();
  EXPECT_EQ(txSink.tx, IndicatorColour::Red);
  // A send lights it lime over the red; XON then puts it out.
  port.SendLine("t1230");
  EXPECT_EQ(txSink.tx, IndicatorColour::Lime);
  Poll("\x11");
  EXPECT_EQ(txSink.tx, IndicatorColour::Menu);
}

// A new connection after a long one (or a long disconnect): the rates start
// a full interval on, with what came since, instead of showing at once what
// a tick or two brought as a second's count.
TEST_F(PollLoopTest, RatesRestartAFullIntervalOnAtANewConnection) {
  Poll("t1230\r");
  clock.Advance(60 * RateIntervalMs);
  port.TxLines = 4;
  rx.RxLines = 7;  // left over from the connection before
  loop.RestartRates();
  sink.rates.clear();
  sink.dropped.clear();
  for (int i = 0; i < RateIntervalMs / PollIntervalMs; ++i) Poll("t1230\r");
  EXPECT_TRUE(sink.rates.empty());
  Poll("t1230\r");
  ASSERT_EQ(sink.rates.size(), 1u);
  EXPECT_EQ(sink.rates[0], std::make_pair(RateIntervalMs / PollIntervalMs, 0));
}

// Lines the ring drops whole (too long, a byte that is no text) reach the
// sink with each rate display, counted from the connection's start.
TEST_F(PollLoopTest, DroppedLinesShowWithTheRatesFromTheConnectionsStart) {
  const std::string tooLong = "t1238" + std::string(MaxLineChars, '0') + "\r";
  const std::string notText = std::string("t12\x80") + "0\r";
  Poll(tooLong + "t1230\r" + notText + tooLong);
  ASSERT_EQ(sink.dropped, (std::vector<int32_t>{0}));  // shown before the drain
  clock.Advance(RateIntervalMs);
  Poll();
  EXPECT_EQ(sink.dropped.back(), 3);
  EXPECT_EQ(sink.rates.back().first, 1);  // the one good line
  EXPECT_EQ(mon.RxCount, 1);

  // A new connection: the ring's Reset starts the count again.
  rx.Reset();
  loop.RestartRates();
  Poll(tooLong);
  clock.Advance(RateIntervalMs);
  Poll();
  EXPECT_EQ(sink.dropped.back(), 1);
  EXPECT_EQ(rx.DroppedLines, 4);  // the ring's own counter carries on

  // While no port is open there is no connection to speak of.
  port.ClosePort();
  clock.Advance(RateIntervalMs);
  Poll();
  EXPECT_EQ(sink.dropped.back(), 0);
}

TEST_F(PollLoopTest, DeadlinesSurviveTheTickWrap) {
  clock.Set(INT32_MAX - 5);
  loop.NextRateTick = INT32_MAX - 5;
  Poll("t1230\r");  // now past the wrap
  EXPECT_EQ(sink.rates.size(), 1u);
  EXPECT_EQ(sink.rx, IndicatorColour::Lime);
  loop.IdleProc();
  EXPECT_EQ(sink.rx, IndicatorColour::Lime);
  clock.Advance(RxFlashMs + 1);
  loop.IdleProc();
  EXPECT_EQ(sink.rx, IndicatorColour::Menu);
  Poll();
  EXPECT_EQ(sink.rates.size(), 1u);  // next display a second on, not at once
}

// A window slower than the line source: the tick stops draining after its
// time and the lines left over come in the next ticks, none lost.
TEST_F(PollLoopTest, DrainEndsInTimeAndTheRestComesNextTick) {
  sink.onCell = [this] { clock.Advance(1); };
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += "t1231" + std::string(i % 2 ? "AA" : "BB") + "\r";
  Poll(burst);
  const int32_t first = mon.RxTable[0].Count;
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 100);
  for (int i = 0; i < 20 && mon.RxTable[0].Count < 100; ++i) Poll();
  EXPECT_EQ(mon.RxCount, 1);
  EXPECT_EQ(mon.RxTable[0].Count, 100);
}

// A flood files one row many times a millisecond: its cells are written at
// most once per millisecond, and the row left waiting is written at the
// tick's end, so after each tick the grid shows the latest frame of every
// row.
TEST_F(PollLoopTest, RowsAreWrittenOncePerMillisecondAndCurrentAfterTheTick) {
  std::string burst;
  for (int i = 0; i < 200; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "t%03X1%02X\r", 0x100 + i % 2, i & 0xFF);
    burst += line;
  }
  Poll(burst);
  ASSERT_EQ(mon.RxCount, 2);
  EXPECT_EQ(sink.Cell(ColData, 1), " C6");
  EXPECT_EQ(sink.Cell(ColData, 2), " C7");
  EXPECT_EQ(sink.Cell(ColCount, 1), "   100");
  EXPECT_EQ(sink.Cell(ColCount, 2), "   100");
  EXPECT_EQ(sink.Cell(ColDecoded, 2), " 199");
  // Two new rows (identifier, then the row) and each row once more at the end.
  EXPECT_LE(sink.cellWrites, 2 * (1 + 5) + 2 * 5);

  // A tick within the same millisecond as the last writes its rows again.
  serial.Feed("t1001FF\r");
  loop.Timer1Timer();
  EXPECT_EQ(sink.Cell(ColData, 1), " FF");
  EXPECT_EQ(sink.Cell(ColCount, 1), "   101");

  // Where the grid takes a millisecond a cell, the row is written again at
  // the drain's next reading of the clock.
  sink.onCell = [this] { clock.Advance(1); };
  sink.cellWrites = 0;
  std::string slow;
  for (int i = 0; i < 2 * LinesPerClockRead; ++i) slow += "t1001" + std::to_string(10 + i) + "\r";
  Poll(slow);
  EXPECT_EQ(sink.cellWrites, 3 * 5);  // at both readings, and at the end
  EXPECT_EQ(sink.Cell(ColData, 1), " " + std::to_string(10 + 2 * LinesPerClockRead - 1));
}

// "Clear" while a tick runs (a loader wait runs window events): rows that
// waited for the tick's end are gone and stay empty in the grid.
TEST_F(PollLoopTest, RowsClearedDuringTheTickAreNotWrittenBack) {
  struct ClearingStage : IPollStages {
    TPollLoop* loop = nullptr;
    bool cleared = false;
    void CaptureReply(const T_CANMSG& row) override {
      if (cleared || row.ID != 0x456 || row.Count != 3) return;
      cleared = true;
      loop->ClearReceived();
    }
  } stage;
  stage.loop = &loop;
  loop.AddStages(&stage);
  Poll("t1231AA\rt4561BB\rt1231CC\rt4561DD\rt1231EE\rt4561FF\r");
  EXPECT_EQ(mon.RxCount, 0);
  EXPECT_EQ(sink.rows, 2);
  for (int c = 0; c < RxColumns; ++c) EXPECT_EQ(sink.Cell(c, 1), "") << c;

  // Frames after the clear in the same tick file new rows as usual.
  Poll("t4561AA\rt4561BB\rt4561CC\rt1231DD\r");
  ASSERT_EQ(mon.RxCount, 2);
  EXPECT_EQ(sink.rows, 3);
  EXPECT_EQ(sink.Cell(ColId, 1), "     456");
  EXPECT_EQ(sink.Cell(ColData, 1), " CC");
  EXPECT_EQ(sink.Cell(ColCount, 1), "     3");
  EXPECT_EQ(sink.Cell(ColData, 2), " DD");
  loop.RemoveStages(&stage);
}

// Logging a flood: a tick hands the console a bounded batch, the rest
// follows in the next ticks in order.
TEST_F(PollLoopTest, ConsoleBatchIsBoundedPerTick) {
  std::string burst;
  for (int i = 0; i < MaxConsoleLinesPerTick + 5; ++i) burst += "x" + std::to_string(i) + "\r";
  Poll(burst);
  EXPECT_EQ(sink.console.size(), static_cast<size_t>(MaxConsoleLinesPerTick));
  Poll();
  ASSERT_EQ(sink.console.size(), static_cast<size_t>(MaxConsoleLinesPerTick + 5));
  EXPECT_EQ(sink.console.back(), "x" + std::to_string(MaxConsoleLinesPerTick + 4));
}
}  // namespace

// A recording played offline: while no port is open the tick drains the
// frame source through the same steps as the port's lines.
struct ListSource : IFrameSource {
  std::vector<std::pair<CanFrame, std::string>> due;
  size_t next = 0;
  int drains = 0;
  int64_t positionUs = 0;
  std::function<void()> onFrame;  // e.g. a frame that takes time
  void BeginDrain(Tick) override { ++drains; }
  bool NextFrame(CanFrame& m, std::string_view& line) override {
    if (next == due.size()) return false;
    if (onFrame) onFrame();
    m = due[next].first;
    line = due[next].second;
    ++next;
    return true;
  }
  int64_t PositionUs() const override { return positionUs; }
};

// A one-byte frame at timeMs of the recording.
CanFrame Msg(uint32_t id, int64_t timeMs, uint8_t chan = 0) {
  CanFrame f;
  f.id = id;
  f.len = 1;
  f.timeUs = timeMs * 1000;
  f.chan = chan;
  return f;
}

TEST_F(PollLoopTest, AFrameSourceStandsInForTheClosedPort) {
  ListSource source;
  source.due = {{Msg(0x100, 59990), "t1001005A00"},
                {Msg(0x200, 59995, 1), "*t200100EA5B"},
                {Msg(0x100, 60020), "t10010000014"}};
  struct Tap : IFrameTap {
    std::vector<uint32_t> ids;
    void FrameFiled(const CanFrame& f, const T_CANMSG&) override { ids.push_back(f.id); }
  } tap;
  loop.AddFrameTap(&tap);
  sink.sw.canMessages = true;

  // With the port open the source waits.
  loop.SetFrameSource(&source);
  Poll();
  EXPECT_EQ(source.drains, 0);
  port.ClosePort();
  Poll("t3000\r");
  EXPECT_EQ(source.drains, 1);
  EXPECT_EQ(tap.ids, (std::vector<uint32_t>{0x100, 0x200, 0x100}));
  ASSERT_EQ(mon.RxCount, 2);
  // The period comes from the frames' own times, across the stamp's round.
  EXPECT_EQ(mon.RxTable[0].Period, 30);
  EXPECT_EQ(mon.RxTable[0].Count, 2);
  EXPECT_EQ(mon.RxTable[1].Chan, 1);
  EXPECT_EQ(sink.console,
            (std::vector<std::string>{"t1001005A00", "*t200100EA5B", "t10010000014"}));
  EXPECT_EQ(sink.ticksDone, 2);        // with the tick while the port was open
  EXPECT_EQ(serial.input.size(), 6u);  // the port's bytes stay unread

  // The rates count the frames drained.
  clock.Advance(RateIntervalMs);
  sink.rates.clear();
  Poll();
  ASSERT_EQ(sink.rates.size(), 1u);
  EXPECT_EQ(sink.rates[0].first, 3);
  loop.SetFrameSource(nullptr);
  Poll();
  EXPECT_EQ(source.drains, 2);
}

TEST_F(PollLoopTest, AFrameSourceIsDrainedWithinTheTicksBound) {
  ListSource source;
  for (int i = 0; i < 10000; ++i) source.due.push_back({Msg(0x100, i), "t1000"});
  // Each frame takes 10 us of the fake clock.
  int frames = 0;
  source.onFrame = [&] {
    if (++frames % 100 == 0) clock.Advance(1);
  };
  port.ClosePort();
  loop.SetFrameSource(&source);
  Poll();
  // The drain ends once MaxDrainMs have passed (looked at every 64 frames).
  EXPECT_GE(source.next, static_cast<size_t>(MaxDrainMs * 100));
  EXPECT_LE(source.next, static_cast<size_t>(MaxDrainMs * 100 + 200));
  EXPECT_LT(source.next, source.due.size());
}

// The loader's waits run window events inside a tick, so a click can add or
// remove frame taps while the tick walks them. Here a tap does both from
// inside its own call: it removes the tap before it and destroys the one
// after it (as a closed panel's would go), and adds enough taps to make the
// list grow, one of them removed again at once. The removed taps hear
// nothing more, not even the frame in hand; the added ones start with the
// next tick; the one added and removed within the tick never hears. Through
// each of a tap's calls, and from a recording played offline.
TEST_F(PollLoopTest, TapsAddedOrRemovedInsideATickTakeEffectSafely) {
  using Heard = std::map<std::string, std::vector<std::string>>;
  struct Tap : IFrameTap {
    Tap(Heard& h, std::string n) : heard(h), name(std::move(n)) {}
    Heard& heard;
    std::string name;
    std::function<void()> onFirst;  // run once, inside the first call
    void Hear(std::string what) {
      heard[name].push_back(std::move(what));
      if (onFirst) std::exchange(onFirst, nullptr)();
    }
    static std::string Id(const CanFrame& f) {
      char t[8];
      std::snprintf(t, sizeof t, "%X", f.id);
      return t;
    }
    void FrameFiled(const CanFrame& f, const T_CANMSG&) override { Hear("filed " + Id(f)); }
    void FrameSeen(const CanFrame& f) override { Hear("seen " + Id(f)); }
    void OtherLine(std::string_view line) override { Hear("line " + std::string(line)); }
  };
  const struct Case {
    const char* what;
    const char* tick1;  // the first item makes the change
    const char* tick2;
    std::vector<std::string> items;  // as a tap hears them, in order
    bool offline;                    // the three frames from a frame source instead
  } cases[] = {
      {"filed frames", "t1000\rt2000\r", "t3000\r", {"filed 100", "filed 200", "filed 300"}, false},
      {"remote requests", "r1000\rr2000\r", "r3000\r", {"seen 100", "seen 200", "seen 300"}, false},
      {"lines that are no frame", "V1\rV2\r", "V3\r", {"line V1", "line V2", "line V3"}, false},
      {"a recording", "", "", {"filed 100", "filed 200", "filed 300"}, true},
  };
  ListSource source;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Heard heard;
    Tap before(heard, "before"), changer(heard, "changer"), transient(heard, "transient");
    auto victim = std::make_unique<Tap>(heard, "victim");
    std::vector<std::unique_ptr<Tap>> added;
    for (int i = 0; i < 8; ++i) added.push_back(std::make_unique<Tap>(heard, "added"));
    loop.AddFrameTap(&before);
    loop.AddFrameTap(&changer);
    loop.AddFrameTap(victim.get());
    changer.onFirst = [&] {
      loop.RemoveFrameTap(&before);
      loop.RemoveFrameTap(victim.get());
      victim.reset();
      for (auto& a : added) loop.AddFrameTap(a.get());
      loop.AddFrameTap(&transient);
      loop.RemoveFrameTap(&transient);
    };

    if (c.offline) {
      port.ClosePort();
      loop.SetFrameSource(&source);
      source.due = {{Msg(0x100, 0), "t1001000"}, {Msg(0x200, 1), "t2001000"}};
    }
    Poll(c.tick1);
    if (c.offline) source.due.push_back({Msg(0x300, 2), "t3001000"});
    Poll(c.tick2);

    EXPECT_EQ(heard["before"], std::vector<std::string>{c.items[0]});
    EXPECT_EQ(heard["changer"], c.items);
    EXPECT_EQ(heard["victim"], std::vector<std::string>{});
    EXPECT_EQ(heard["transient"], std::vector<std::string>{});
    EXPECT_EQ(heard["added"], std::vector<std::string>(added.size(), c.items[2]));

    loop.RemoveFrameTap(&changer);
    for (auto& a : added) loop.RemoveFrameTap(a.get());
  }
}

// The bus-load gauge: the bits of the frames filed and sent over a span, at
// the rate the last "S" command chose.
TEST(BusLoadGauge, BitsOverTheSpanAtTheRateInUse) {
  CanFrame can1, can2, remote;
  can1.id = can2.id = remote.id = 0x123;
  can2.chan = 1;
  remote.remote = true;
  const int bits = FrameBits(can1);  // "t1230"
  const int remoteBits = FrameBits(remote);
  const struct {
    const char* name;
    std::vector<std::string> sent;  // lines, in order ("S5" sets 250 kbit/s)
    int received1, received2;       // frames filed on CAN1 and CAN2
    int64_t spanUs;
    double want1, want2;
  } cases[] = {
      {"idle", {"S8"}, 0, 0, 1'000'000, 0, 0},
      {"received", {"S8"}, 1000, 0, 1'000'000, 1000.0 * bits / 1e4, 0},
      {"received over half a second", {"S8"}, 1000, 0, 500'000, 2000.0 * bits / 1e4, 0},
      {"sent, 250 kbit/s", std::vector<std::string>(100, "t1230\r"), 0, 0, 100'000,
       100.0 * bits / 250, 0},
      {"both channels, two-channel format",
       {"S8", "*t1230\r", "t1230\r", "r1230\r"},
       0,
       2,
       1000,
       (bits + remoteBits) / 10.0,
       (3.0 * bits) / 10.0},
      {"commands are no frames", {"S8", "C\r", "O\r", "Z1\r", "_TERMON\r"}, 0, 0, 1000, 0, 0},
      {"a full bus", {"S0"}, 1000, 1000, 1'000'000, 100, 100},
      {"no span", {"S8"}, 1000, 0, 0, 0, 0},
  };
  TBusLoadGauge gauge;
  EXPECT_EQ(gauge.Bitrate(), 250'000u);  // the default rate until an "S" is seen
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gauge.SetBitrate(250'000);
    for (const auto& line : c.sent) {
      CanFrame f;
      std::string_view text = line;
      if (text.back() == '\r') text.remove_suffix(1);
      if (DecodeFrameLine(text, false, f, nullptr)) {
        gauge.FrameSent(f);
      } else {
        gauge.CommandSent(text);
      }
    }
    for (int i = 0; i < c.received1; ++i) gauge.FrameFiled(can1, T_CANMSG{});
    for (int i = 0; i < c.received2; ++i) gauge.FrameSeen(can2);
    const BusLoadPercent p = gauge.Take(c.spanUs);
    EXPECT_NEAR(p[0], c.want1, 1e-9);
    EXPECT_NEAR(p[1], c.want2, 1e-9);
    EXPECT_EQ(gauge.Take(c.spanUs), (BusLoadPercent{0, 0}));  // taken
  }
  gauge.CommandSent("S9");  // no such rate: kept
  EXPECT_EQ(gauge.Bitrate(), 1'000'000u);
  EXPECT_EQ(SpeedIndexBitrate(0), 10'000u);
  EXPECT_EQ(SpeedIndexBitrate(-1), 0u);
}

// A loop with a bus-load gauge at 1 Mbit/s and a sink that keeps the loads shown.
class PollLoopLoadTest : public PollLoopTest {
 protected:
  struct LoadSink : RecordingSink {
    std::vector<BusLoadPercent> loads;
    void ShowLoad(const BusLoadPercent& p) override { loads.push_back(p); }
  };

  void SetUp() override {
    PollLoopTest::SetUp();
    gauge.SetBitrate(1'000'000);
    loop.SetBusLoad(&gauge);
    loop.AddFrameTap(&gauge);
    loop.SetSink(loadSink);
  }

  TBusLoadGauge gauge;
  LoadSink loadSink;
};

// The loop shows the gauge's loads with every rate display, over the time
// since the last one; while the display catches up after a pause, spans
// too short to say anything wait.
TEST_F(PollLoopLoadTest, BusLoadIsShownWithTheRates) {
  loop.RestartLoad();
  // The next display after 100 ticks, each with 10 frames.
  loop.NextRateTick = TickAdd(clock.Now(), RateIntervalMs - 1);
  for (int t = 0; t < 100; ++t)
    Poll("t1230\rt1230\rt1230\rt1230\rt1230\rt1230\rt1230\rt1230\rt1230\rt1230\r");
  ASSERT_EQ(loadSink.loads.size(), 1u);
  // The frames of 99 ticks (the 100th tick's come after its display).
  const int bits = FrameBits(CanFrame{.id = 0x123});
  EXPECT_NEAR(loadSink.loads[0][0], 990.0 * bits / 1e4, 1e-9);
  // A pause of 5 s: five displays catch up; the first shows the load over
  // the pause, the others rates only.
  clock.Advance(5000);
  const size_t ratesBefore = loadSink.rates.size();
  for (int t = 0; t < 10; ++t) Poll();
  EXPECT_EQ(loadSink.rates.size(), ratesBefore + 5);
  ASSERT_EQ(loadSink.loads.size(), 2u);
  EXPECT_NEAR(loadSink.loads[1][0], 10.0 * bits / 5.01e4, 1e-9);
}

TEST_F(PollLoopLoadTest, BusLoadOfARecordingPlayedOfflineIsOverItsOwnTime) {
  ListSource source;
  for (int i = 0; i < 1000; ++i) source.due.push_back({Msg(0x123, i), "t1231000"});
  port.ClosePort();
  loop.SetFrameSource(&source);
  loop.NextRateTick = TickAdd(clock.Now(), RateIntervalMs - 1);
  // A second of the host's time that played 10 s of the recording (as fast
  // as possible): every frame's bits over 10 s.
  source.positionUs = 10'000'000;
  for (int t = 0; t < 100; ++t) Poll();
  ASSERT_EQ(loadSink.loads.size(), 1u);
  const int bits = FrameBits(Msg(0x123, 0));
  EXPECT_NEAR(loadSink.loads[0][0], 1000.0 * bits / 1e5, 1e-9);
}

// An FD frame is a row of its own beside the classic frame of the same
// identifier: keyed by FD, bit-rate switch and length, showing the flags in
// its channel cell and every byte in its data cell; the console shows the
// line as it came and the taps hear of it as filed, with its own row (the
// Signals tab decodes it from there).
TEST_F(PollLoopTest, FdFramesHaveRowsOfTheirOwn) {
  struct Tap : IFrameTap {
    std::vector<int> filedLens;
    std::vector<int32_t> rowCounts;
    int seen = 0;
    void FrameFiled(const CanFrame& f, const T_CANMSG& row) override {
      filedLens.push_back(f.len);
      rowCounts.push_back(row.Count);
    }
    void FrameSeen(const CanFrame&) override { ++seen; }
  } tap;
  sink.sw.canMessages = true;
  loop.AddFrameTap(&tap);
  std::string data64, hex64;
  for (int i = 0; i < 64; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", i);
    data64 += b;
    hex64 += std::string(" ") + b;
  }
  const std::string brs64 = "b123F" + data64;
  Poll("t12381122334455667788\r" + brs64 +
       "\rd1239000102030405060708090A0B\rd12380011223344556677\r");
  Poll(brs64 + "\r");
  loop.RemoveFrameTap(&tap);
  ASSERT_EQ(mon.RxCount, 4);
  struct Row {
    const char* chan;
    const char* data;
    int32_t count;
  };
  const Row rows[] = {
      {"1", " 11 22 33 44 55 66 77 88", 1},
      {"1 FD BRS", nullptr, 2},
      {"1 FD", " 00 01 02 03 04 05 06 07 08 09 0A 0B", 1},
      {"1 FD", " 00 11 22 33 44 55 66 77", 1},  // FD of 8 bytes is no classic frame
  };
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(sink.Cell(ColChan, r + 1), rows[r].chan);
    EXPECT_EQ(sink.Cell(ColData, r + 1), rows[r].data ? rows[r].data : hex64);
    EXPECT_EQ(mon.RxTable[r].Count, rows[r].count);
    EXPECT_EQ(mon.RxTable[r].ID, 0x123u);
  }
  // The display mask decodes the first eight bytes of the FD row.
  EXPECT_EQ(mon.RxTable[1].DLC, 8);
  EXPECT_EQ(mon.RxTable[1].Data[7], 7);
  EXPECT_EQ(tap.seen, 0);
  EXPECT_EQ(tap.filedLens, (std::vector<int>{8, 64, 12, 8, 64}));
  // Each with the count of its own row: the second 64-byte frame its row's second.
  EXPECT_EQ(tap.rowCounts, (std::vector<int32_t>{1, 1, 1, 1, 2}));
  // The console has the FD lines as they came, with the frames.
  EXPECT_NE(std::find(sink.console.begin(), sink.console.end(), brs64), sink.console.end());
}
