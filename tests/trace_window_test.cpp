// The recordings' row of the real main window, offscreen, against the
// simulated adapter on a pseudo-terminal: a recording read back (the frames
// the adapter sent, the one the window sent marked as sent; closed whole by
// "Stop", by Disconnect and on a full disk), a recording opened offline (the
// received table's rows, counts and periods are the recording's), and a
// recording replayed onto the simulated bus (the recorded spacing kept).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "sim/adapter_sim.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_folder.h"
#include "tests/support/trace_read_back.h"
#include "tests/support/window_rig.h"
#include "trace/trace_log.h"
#include "trace/trace_panel.h"
#include "trace/trace_reader.h"
#include "widgets/string_grid.h"

namespace {

constexpr int64_t T0 = 1'765'703'505'000'000;

// A quiet adapter with no boot blocks behind it.
SimConfig QuietBus() {
  SimConfig c = WindowRig::Quiet();
  c.blocks.clear();
  return c;
}

struct Rig : WindowRig {
  explicit Rig(bool withSim = true)
      : WindowRig(withSim ? std::optional<SimConfig>(QuietBus()) : std::nullopt) {
    Open();
    panel = Child<TTracePanel>(*ff, "tracePanel");
  }
  ~Rig() {
    ff.reset();  // the window closes its recordings first
    std::filesystem::remove_all(dir);
  }
  std::string Path(const char* name) const { return (std::filesystem::path(dir) / name).string(); }

  void Connect(bool twoChannels = true) {
    Child<QRadioButton>(*ff, twoChannels ? "rb_formatXL" : "rb_format0")->setChecked(true);
    ASSERT_TRUE(WindowRig::Connect()) << Errors();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->State().open; }, 2000));
  }

  std::string dir = MakeTempFolder("zorvan-trace-window");
  TTracePanel* panel = nullptr;
};

T_CANMSG BusFrame(uint32_t id, uint8_t chan, uint8_t seq) {
  T_CANMSG m{};
  m.ID = id;
  m.Ext = id > StdIdMax ? ExtExtended : ExtStandard;
  m.Chan = chan;
  m.DLC = 2;
  m.Data[0] = seq;
  m.Data[1] = static_cast<uint8_t>(~seq);
  return m;
}

// Frames from the bus while recording, and one the window sends, in a file
// of each ending; "Stop" closes the first, Disconnect the last.
TEST(TraceWindow, RecordsWhatTheAdapterSentAndWhatTheWindowSent) {
  Rig rig;
  rig.Connect();
  auto* btRecord = Child<QPushButton>(*rig.ff, "btRecord");
  for (const char* name : {"run.blf", "run.asc", "run.log"}) {
    SCOPED_TRACE(name);
    const std::string path = rig.Path(name);
    rig.log->saveNames << QString::fromStdString(path);
    QTest::mouseClick(btRecord, Qt::LeftButton);
    ASSERT_TRUE(rig.panel->Recorder().Recording()) << rig.log->errors.join('\n').toStdString();
    // The dialog offered a name with the date and time.
    EXPECT_TRUE(rig.log->suggested.startsWith("zorvan-20")) << rig.log->suggested.toStdString();
    EXPECT_EQ(btRecord->text(), "Stop");

    constexpr int Frames = 40;
    for (int i = 0; i < Frames; ++i) {
      rig.sim->InjectFrame(BusFrame(i % 2 ? 0x18FF1302 : 0x123, static_cast<uint8_t>(i % 2),
                                    static_cast<uint8_t>(i)));
      if (i == Frames / 2) QTest::mouseClick(Child<QPushButton>(*rig.ff, "bt_TX"), Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.panel->Recorder().Frames() >= Frames + 1; }, 5000))
        << rig.panel->Recorder().Frames();
    const bool last = std::string(name) == "run.log";
    if (last) {
      QTest::mouseClick(Child<QPushButton>(*rig.ff, "btDisconnect"), Qt::LeftButton);
    } else {
      QTest::mouseClick(btRecord, Qt::LeftButton);
    }
    EXPECT_FALSE(rig.panel->Recorder().Recording());
    EXPECT_TRUE(rig.log->errors.isEmpty()) << rig.log->errors.join('\n').toStdString();

    const auto back = ReadBack(path);
    std::vector<CanFrame> received;
    std::vector<CanFrame> sent;
    for (const auto& f : back) (f.sent ? sent : received).push_back(f);
    // Each channel's frames in the order the adapter sent them (the two
    // buses run side by side, so the channels may interleave otherwise).
    ASSERT_EQ(received.size(), static_cast<size_t>(Frames));
    std::vector<CanFrame> perChannel[2];
    for (const auto& f : received) perChannel[f.chan & 1].push_back(f);
    for (uint8_t chan = 0; chan < 2; ++chan) {
      ASSERT_EQ(perChannel[chan].size(), static_cast<size_t>(Frames / 2));
      for (int k = 0; k < Frames / 2; ++k) {
        SCOPED_TRACE(k);
        const int i = 2 * k + chan;
        const CanFrame& f = perChannel[chan][static_cast<size_t>(k)];
        const T_CANMSG want = BusFrame(chan ? 0x18FF1302 : 0x123, chan, static_cast<uint8_t>(i));
        EXPECT_EQ(f.id, want.ID);
        EXPECT_EQ(f.extended, chan == 1);
        ASSERT_EQ(f.len, 2);
        EXPECT_EQ(f.data[0], want.Data[0]);
        EXPECT_EQ(f.data[1], want.Data[1]);
        if (k > 0) {
          EXPECT_GE(f.timeUs, perChannel[chan][static_cast<size_t>(k - 1)].timeUs);
        }
      }
    }
    // The transmit table's line, as the adapter got it, marked as sent.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0x001u);
    EXPECT_EQ(sent[0].len, 8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.sim->HostFrames().empty(); }, 2000));
    EXPECT_EQ(rig.sim->HostFrames().back().msg.ID, 0x001u);
    rig.sim->ClearHostFrames();
  }
  // Disconnected: "Record…" waits for a connection.
  EXPECT_FALSE(btRecord->isEnabled());
}

TEST(TraceWindow, AFullDiskStopsTheRecordingWithAMessageNamingTheFile) {
  Rig rig;
  rig.Connect();
  const std::string link = rig.Path("full.blf");
  std::filesystem::create_symlink("/dev/full", link);
  rig.log->saveNames << QString::fromStdString(link);
  QTest::mouseClick(Child<QPushButton>(*rig.ff, "btRecord"), Qt::LeftButton);
  ASSERT_TRUE(rig.panel->Recorder().Recording());
  rig.sim->InjectFrame(BusFrame(0x123, 0, 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.log->errors.isEmpty(); }, 5000));
  const QString error = rig.log->errors.first();
  EXPECT_TRUE(error.contains(QString::fromStdString(link))) << error.toStdString();
  EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
  EXPECT_FALSE(rig.panel->Recorder().Recording());
  EXPECT_EQ(Child<QPushButton>(*rig.ff, "btRecord")->text(), QString::fromUtf8("Record\u2026"));
  // The connection carries on.
  EXPECT_TRUE(rig.ff->Connected());
}

// A recording of three messages on both channels with their own periods
// and one message that changes its length, opened offline as fast as
// possible.
TEST(TraceWindow, OpenedOfflineTheTableHoldsTheRecordingsRowsCountsAndPeriods) {
  Rig rig;
  const std::string path = rig.Path("drive.trc");
  std::map<std::tuple<uint32_t, int, int>, int> counts;  // (id, chan, len) -> frames
  {
    std::string why;
    auto w = TraceWriter::Open(path, TraceFormat::PeakTrc, &why);
    ASSERT_TRUE(w) << why;
    for (int ms = 0; ms < 2000; ++ms) {
      auto put = [&](uint32_t id, uint8_t chan, uint8_t len) {
        CanFrame f;
        f.timeUs = T0 + int64_t{ms} * 1000;
        f.id = id;
        f.chan = chan;
        f.len = len;
        f.data[0] = static_cast<uint8_t>(ms);
        ASSERT_TRUE(w->Write(f));
        ++counts[{id, chan, len}];
      };
      if (ms % 10 == 0) put(0x100, 0, 8);
      if (ms % 50 == 0) put(0x200, 1, 4);
      if (ms % 100 == 0) put(0x300, 0, ms % 200 == 0 ? 1 : 2);
    }
    ASSERT_TRUE(w->Close(&why)) << why;
  }
  Child<QComboBox>(*rig.ff, "cbTraceSpeed")->setCurrentIndex(0);  // fastest
  rig.log->openNames << QString::fromStdString(path);
  QTest::mouseClick(Child<QPushButton>(*rig.ff, "btOpenTrace"), Qt::LeftButton);
  EXPECT_EQ(Child<QLabel>(*rig.ff, "Label3")->text(), "OFFLINE");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return rig.panel->Player().GetState() == TOfflinePlayer::State::Ended; }, 10000));
  EXPECT_TRUE(rig.log->errors.isEmpty()) << rig.log->errors.join('\n').toStdString();

  const TRxMonitor& mon = rig.state.monitor;
  ASSERT_EQ(mon.RxCount, static_cast<int>(counts.size()));
  auto* sgRx = Child<TStringGrid>(*rig.ff, "sgRx");
  EXPECT_EQ(sgRx->RowCount(), mon.RxCount + 1);
  for (int r = 0; r < mon.RxCount; ++r) {
    const T_CANMSG& row = mon.RxTable[r];
    SCOPED_TRACE(row.ID);
    EXPECT_EQ(row.Count, (counts[{row.ID, row.Chan, row.DLC}]));
    EXPECT_EQ(sgRx->Cell(ColCount, r + 1).trimmed().toInt(), row.Count);
    const int period = row.ID == 0x100 ? 10 : row.ID == 0x200 ? 50 : 200;
    EXPECT_EQ(row.Period, period);
    EXPECT_EQ(sgRx->Cell(ColPeriod, r + 1).trimmed().toInt(), period);
  }
  // While offline, Connect ends the play first; "Again" plays once more.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Child<QPushButton>(*rig.ff, "btTracePause")->text() == "Again"; }, 2000));
  QTest::mouseClick(Child<QPushButton>(*rig.ff, "btTraceStop"), Qt::LeftButton);
  EXPECT_EQ(rig.panel->Player().GetState(), TOfflinePlayer::State::Closed);
  EXPECT_EQ(Child<QLabel>(*rig.ff, "Label3")->text(), "DISCONNECTED");

  // A record that is broken halfway: the frames before it are shown, and
  // the message names the place.
  const std::string broken = rig.Path("broken.log");
  std::ofstream(broken) << "(1765703505.000000) can0 123#01\n"
                           "(1765703505.010000) can0 123#02\n"
                           "(1765703505.020000) can0 123#0\n";
  rig.log->openNames << QString::fromStdString(broken);
  QTest::mouseClick(Child<QPushButton>(*rig.ff, "btOpenTrace"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.log->errors.isEmpty(); }, 5000));
  EXPECT_TRUE(rig.log->errors.first().contains("broken.log:3: odd number"))
      << rig.log->errors.first().toStdString();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return rig.panel->Player().GetState() == TOfflinePlayer::State::Failed; }, 5000));
  EXPECT_EQ(rig.state.monitor.RxCount, 1);
  EXPECT_EQ(rig.state.monitor.RxTable[0].Count, 2);
  EXPECT_EQ(rig.log->errors.size(), 1);
}

// 40 frames 20 ms apart on both channels, replayed at x1: the adapter gets
// them in order, on their channels, with their spacing.
TEST(TraceWindow, ReplayKeepsTheRecordedSpacing) {
  Rig rig;
  rig.Connect();
  constexpr int Frames = 40;
  constexpr int SpacingMs = 20;
  const std::string path = rig.Path("replay.log");
  {
    std::ofstream out(path);
    for (int i = 0; i < Frames; ++i) {
      const int64_t us = T0 + int64_t{i} * SpacingMs * 1000;
      char line[64];
      std::snprintf(line, sizeof line, "(%lld.%06lld) can%d %03X#AA\n",
                    static_cast<long long>(us / 1'000'000), static_cast<long long>(us % 1'000'000),
                    i % 2, 0x100 + i);
      out << line;
    }
  }
  rig.log->openNames << QString::fromStdString(path);
  QTest::mouseClick(Child<QPushButton>(*rig.ff, "btReplay"), Qt::LeftButton);
  EXPECT_EQ(Child<QPushButton>(*rig.ff, "btTraceStop")->text(), "Stop");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.panel->Sender().Running(); }, 10000));
  EXPECT_EQ(rig.panel->Sender().GetProgress().state, TReplaySender::State::Done);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return rig.sim->HostFrames().size() == static_cast<size_t>(Frames); }, 2000));
  const auto got = rig.sim->HostFrames();
  for (int i = 0; i < Frames; ++i) {
    EXPECT_EQ(got[i].msg.ID, static_cast<uint32_t>(0x100 + i)) << i;
    EXPECT_EQ(got[i].msg.Chan, i % 2) << i;
  }
  // The spacing: the whole run takes its recorded time (never less, and
  // nowhere near twice as long), and consecutive frames mostly keep it.
  const double totalMs = static_cast<double>(got.back().arrivalNs - got.front().arrivalNs) / 1e6;
  const double recordedMs = (Frames - 1) * SpacingMs;
  EXPECT_GE(totalMs, recordedMs - 5) << totalMs;
  EXPECT_LE(totalMs, recordedMs * 1.25) << totalMs;
  // The first gap too: the play starts with its first frame.
  EXPECT_GE(static_cast<double>(got[1].arrivalNs - got[0].arrivalNs) / 1e6, SpacingMs / 2.0);
  std::vector<double> gaps;
  for (int i = 1; i < Frames; ++i)
    gaps.push_back(static_cast<double>(got[i].arrivalNs - got[i - 1].arrivalNs) / 1e6);
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  EXPECT_NEAR(gaps[gaps.size() / 2], SpacingMs, 3);
  EXPECT_TRUE(rig.log->errors.isEmpty()) << rig.log->errors.join('\n').toStdString();

  // Disconnect in the middle of a replay: it ends there, the port closed.
  rig.sim->ClearHostFrames();
  Child<QCheckBox>(*rig.ff, "cbReplayLoop")->setChecked(true);
  rig.log->openNames << QString::fromStdString(path);
  QTest::mouseClick(Child<QPushButton>(*rig.ff, "btTraceStop"), Qt::LeftButton);  // "Close"
  QTest::mouseClick(Child<QPushButton>(*rig.ff, "btReplay"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig.sim->HostFrames().size() >= 5; }, 2000));
  QTest::mouseClick(Child<QPushButton>(*rig.ff, "btDisconnect"), Qt::LeftButton);
  EXPECT_FALSE(rig.panel->Sender().Running());
  const size_t after = rig.sim->HostFrames().size();
  QTest::qWait(100);
  EXPECT_EQ(rig.sim->HostFrames().size(), after);
  EXPECT_FALSE(Child<QPushButton>(*rig.ff, "btReplay")->isEnabled());
}

// Frames the adapter refused are told in the replay's row at its end: here a
// closed channel refuses every one.
TEST(TraceWindow, ReplayRowTellsTheFramesTheAdapterRefused) {
  Rig rig;
  rig.Connect();
  const std::string path = rig.Path("refused.log");
  {
    std::ofstream out(path);
    for (int i = 0; i < 5; ++i) out << "(1765703505." << 100000 + i * 1000 << ") can0 123#01\n";
  }
  rig.state.port.SendLine("C");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.sim->State().open; }, 2000));
  rig.log->openNames << QString::fromStdString(path);
  QTest::mouseClick(Child<QPushButton>(*rig.ff, "btReplay"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.panel->Sender().Running(); }, 5000));
  EXPECT_EQ(rig.panel->Sender().GetProgress().state, TReplaySender::State::Done);
  auto* label = Child<QLabel>(*rig.ff, "lbTraceState");
  EXPECT_TRUE(QTest::qWaitFor([&] { return label->text().endsWith(", 5 refused"); }, 3000))
      << label->text().toStdString();
  EXPECT_TRUE(label->text().startsWith("done: 5 of 5 frames")) << label->text().toStdString();
}

}  // namespace
