// A recording played offline in the adapter's place, without a window: what
// starting, moving and ending a play does to the poll tick, the received
// table, the bus load's bit rate and the window's timer and state label, and
// that a connection keeps the table to itself; a recording's error frames
// reach the table and the taps.
#include "app/offline_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/connection.h"
#include "tests/support/fake_serial.h"
#include "tests/support/temp_folder.h"
#include "trace/trace_player.h"

namespace {

struct View : IOfflineView {
  std::vector<std::string> shown;
  void RunPollTimer(bool run) override { shown.push_back(run ? "timer on" : "timer off"); }
  void ShowOffline(bool playing) override { shown.push_back(playing ? "OFFLINE" : "DISCONNECTED"); }
  void RestartSignals() override { shown.push_back("signals restart"); }
};

struct Sink : IPollSink, IRxGrid {
  int rates = 0;
  int rows = 0;
  std::vector<std::string> console;
  PollSwitches Switches() const override { return {}; }
  void ShowRates(int32_t, int32_t) override { ++rates; }
  void ConsoleLine(std::string_view line) override { console.emplace_back(line); }
  void RxIndicator(IndicatorColour) override {}
  std::map<std::pair<int, int>, std::string> cells;  // by (column, grid row)
  void SetRowCount(int r) override { rows = r; }
  void SetCell(int col, int row, std::string_view text) override {
    cells[{col, row}] = std::string(text);
  }
  std::string Cell(int col, int row) const {
    const auto it = cells.find({col, row});
    return it == cells.end() ? std::string() : it->second;
  }
};

// Two frames of a recording, due at once.
struct Recording : IFrameSource {
  std::vector<std::pair<uint32_t, std::string>> due = {{0x300, "t3001AA"}, {0x301, "t3011BB"}};
  size_t next = 0;
  void BeginDrain(Tick) override {}
  bool NextFrame(CanFrame& f, std::string_view& line) override {
    if (next == due.size()) return false;
    f = CanFrame{};
    f.id = due[next].first;
    f.len = 1;
    f.timeUs = static_cast<int64_t>(next) * 1000;
    line = due[next].second;
    ++next;
    return true;
  }
  int64_t PositionUs() const override { return static_cast<int64_t>(next) * 1000; }
};

class OfflineSessionTest : public ::testing::Test {
 protected:
  OfflineSessionTest() {
    auto s = std::make_unique<FakeSerial>();
    serial = s.get();
    auto c = std::make_unique<FakeClock>(1000);
    clock = c.get();
    conn = std::make_unique<TConnection>(std::move(s), std::move(c));
    conn->SetSink(&sink);
    conn->PollLoop().SetGrid(&sink);
    session = std::make_unique<TOfflineSession>(*conn, view);
  }
  ~OfflineSessionTest() override { conn->PollLoop().SetGrid(nullptr); }

  // Connects and files one frame from the adapter, so the table has a row.
  void ConnectWithARow() {
    std::string why;
    ASSERT_TRUE(conn->Connect("ttyX", AdapterSettings{}, &why)) << why;
    serial->Feed("t1001550000\r");
    Tick();
    ASSERT_EQ(conn->Monitor().RxCount, 1);
  }
  void Tick() {
    clock->Advance(PollIntervalMs);
    conn->PollLoop().Timer1Timer();
  }

  FakeSerial* serial;
  FakeClock* clock;
  std::unique_ptr<TConnection> conn;
  Sink sink;
  View view;
  Recording recording;
  std::unique_ptr<TOfflineSession> session;
};

TEST_F(OfflineSessionTest, APlayFillsTheEmptiedTableAtTheListsBitrateUntilTheFileStatesItsOwn) {
  ConnectWithARow();
  conn->Disconnect();
  conn->BusLoad().SetBitrate(1'000'000);
  const int ratesBefore = sink.rates;
  // The rate display's schedule is left where the connection had it; a
  // play starts its own.
  clock->Advance(5 * RateIntervalMs);

  ASSERT_TRUE(session->Start(&recording, 250'000));
  EXPECT_EQ(view.shown, (std::vector<std::string>{"signals restart", "timer on", "OFFLINE"}));
  EXPECT_EQ(conn->Monitor().RxCount, 0);
  EXPECT_EQ(sink.rows, 2);  // the header and one empty row
  EXPECT_EQ(conn->BusLoad().Bitrate(), 250'000u);
  EXPECT_EQ(conn->PollLoop().FrameSource(), &recording);

  // The tick drains the recording in the port's place; the rates show a
  // second after the play's start, once, not once per second missed since
  // the connection.
  Tick();
  Tick();
  EXPECT_EQ(sink.rates - ratesBefore, 0);
  clock->Advance(RateIntervalMs);
  Tick();
  EXPECT_EQ(sink.rates - ratesBefore, 1);
  ASSERT_EQ(conn->Monitor().RxCount, 2);
  EXPECT_EQ(conn->Monitor().RxTable[0].ID, 0x300u);
  EXPECT_EQ(sink.rows, 3);

  session->FileBitrate(500'000);
  EXPECT_EQ(conn->BusLoad().Bitrate(), 500'000u);
  // A seek or another pass: the table starts again.
  session->Moved();
  EXPECT_EQ(conn->Monitor().RxCount, 0);
  EXPECT_EQ(sink.rows, 2);

  session->End();
  EXPECT_EQ(conn->PollLoop().FrameSource(), nullptr);
  EXPECT_EQ(view.shown, (std::vector<std::string>{"signals restart", "timer on", "OFFLINE",
                                                  "signals restart", "timer off", "DISCONNECTED"}));
}

TEST_F(OfflineSessionTest, WhileConnectedTheAdaptersFramesKeepTheTable) {
  ConnectWithARow();
  conn->BusLoad().SetBitrate(1'000'000);

  EXPECT_FALSE(session->Start(&recording, 250'000));
  EXPECT_TRUE(view.shown.empty());
  EXPECT_EQ(conn->Monitor().RxCount, 1);
  EXPECT_EQ(conn->BusLoad().Bitrate(), 1'000'000u);
  EXPECT_EQ(conn->PollLoop().FrameSource(), nullptr);
  Tick();
  EXPECT_EQ(recording.next, 0u);

  // A play that ends while a connection runs leaves the timer and the state
  // label to the connection.
  conn->Disconnect();
  ASSERT_TRUE(session->Start(&recording, 250'000));
  std::string why;
  ASSERT_TRUE(conn->Connect("ttyX", AdapterSettings{}, &why)) << why;
  view.shown.clear();
  session->End();
  EXPECT_EQ(conn->PollLoop().FrameSource(), nullptr);
  EXPECT_TRUE(view.shown.empty());
}

// A recording's error frames, played offline, are shown where its other
// frames are: a row of their own per channel in the received table (the
// count of them, no identifier or data) and every frame to the taps (the
// Trace tab's store, the recorder), in the recording's order. Only a replay
// onto the bus passes them over.
TEST_F(OfflineSessionTest, ARecordingsErrorFramesHaveARowPerChannelAndReachTheTaps) {
  const std::string dir = MakeTempFolder("zorvan-offline-errors");
  const std::string path = (std::filesystem::path(dir) / "errors.log").string();
  std::ofstream(path) << "(1765703505.000000) can0 123#01\n"
                         "(1765703505.001000) can0 20000080#0000000000000000\n"
                         "(1765703505.002000) can1 20000080#0000000000000000\n"
                         "(1765703505.003000) can0 123#02\n"
                         "(1765703505.004000) can0 20000080#0000000000000000\n";
  struct Tap : IFrameTap {
    std::vector<std::string> heard;
    void FrameFiled(const CanFrame& f, const T_CANMSG&) override {
      heard.push_back("filed " + std::to_string(f.id));
    }
    void FrameSeen(const CanFrame& f) override {
      heard.push_back(std::string(f.error ? "error" : "seen") + " can" + std::to_string(f.chan));
    }
  } tap;
  conn->PollLoop().AddFrameTap(&tap);
  TOfflinePlayer player(*clock);
  std::string why;
  ASSERT_TRUE(player.Open(path, ReplayFastest, &why)) << why;
  ASSERT_TRUE(session->Start(&player, 500'000));
  for (int t = 0; t < 10 && player.GetState() == TOfflinePlayer::State::Playing; ++t) Tick();
  EXPECT_EQ(player.GetState(), TOfflinePlayer::State::Ended);
  EXPECT_EQ(player.Frames(), 5);
  conn->PollLoop().RemoveFrameTap(&tap);

  EXPECT_EQ(tap.heard, (std::vector<std::string>{"filed 291", "error can0", "error can1",
                                                 "filed 291", "error can0"}));
  const TRxMonitor& mon = conn->Monitor();
  ASSERT_EQ(mon.RxCount, 3);
  struct Row {
    const char* chan;
    const char* id;
    const char* data;
    int32_t count;
  };
  const Row rows[] = {
      {"1", "     123", " 02", 2},
      {"1", "   Error", " error frame", 2},
      {"2", "   Error", " error frame", 1},
  };
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(sink.Cell(ColChan, r + 1), rows[r].chan);
    EXPECT_EQ(sink.Cell(ColId, r + 1), rows[r].id);
    EXPECT_EQ(sink.Cell(ColData, r + 1), rows[r].data);
    EXPECT_EQ(mon.RxTable[r].Count, rows[r].count);
  }
  // The error row's period is the recording's: 3 ms between CAN1's two.
  EXPECT_EQ(mon.RxTable[1].Period, 3);
  session->End();
  player.Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
