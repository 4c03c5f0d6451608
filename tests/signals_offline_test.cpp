// The Signals tab's plot against a recording played offline in the real main
// window: a sample's time is the frame's own, counted from the first frame
// after "Clear", whatever the speed of the play (as fast as possible or x10
// collapse three recorded seconds into a few host ticks); one sample per
// frame, with the recorded value; and a move back with the position slider
// starts the curves again from the recording's start.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "dbc/plot_window.h"
#include "dbc/signals_tab.h"
#include "sim/demo_dbc.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"
#include "tests/support/signals_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/window_rig.h"
#include "trace/trace_panel.h"

namespace {

constexpr int64_t T0 = 1'765'703'505'000'000;  // the recording's first frame, in µs
constexpr int EngineFrames = 30;               // EngineData every 100 ms: 0.0 .. 2.9 s
constexpr int64_t EnginePeriodUs = 100'000;
constexpr int64_t GearOffsetUs = 50'000;  // GearBrake between them: 0.05 .. 2.95 s

constexpr int SpeedFastest = 0;  // cbTraceSpeed's items: fastest, x1, x2, x10
constexpr int SpeedX10 = 3;

int EngineSpeed(int i) {
  return 800 + 75 * i;
}
int Gear(int i) {
  return i % 7;
}

// The plotted samples wanted for a signal: frame i at offset(i) µs after the
// recording's first frame, with value(i).
struct Curve {
  const char* key;
  int64_t (*offsetUs)(int i);
  int (*value)(int i);
};
const Curve Curves[] = {
    {"EngineData.EngineSpeed", [](int i) { return i * EnginePeriodUs; }, EngineSpeed},
    {"GearBrake.Gear", [](int i) { return i * EnginePeriodUs + GearOffsetUs; }, Gear},
};

// A SocketCAN log of the demo network's EngineData (0x0C0) and GearBrake
// (0x1A0), and an identifier the DBC does not know between them, e.g.
//   (1765703505.100000) can0 0C0#6B03010000000000
void WriteRecording(const std::string& path) {
  std::ofstream out(path);
  auto line = [&](int64_t us, const char* rest) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "(%lld.%06lld) ", static_cast<long long>(us / 1'000'000),
                  static_cast<long long>(us % 1'000'000));
    out << stamp << rest << '\n';
  };
  for (int i = 0; i < EngineFrames; ++i) {
    const int64_t at = T0 + i * EnginePeriodUs;
    char rest[64];
    std::snprintf(rest, sizeof rest, "can0 0C0#%02X%02X%02X0000000000", EngineSpeed(i) & 0xFF,
                  EngineSpeed(i) >> 8, i);
    line(at, rest);
    line(at + 20'000, "can0 555#0102");
    std::snprintf(rest, sizeof rest, "can0 1A0#%02X00", Gear(i));
    line(at + GearOffsetUs, rest);
  }
}

// The window with no adapter, the Signals tab in front.
struct Rig : WindowRig {
  Rig() : WindowRig(std::nullopt) {
    Open("tabSignals");
    panel = Child<TTracePanel>(*ff, "tracePanel");
  }
  ~Rig() {
    ff.reset();  // before the folder of the recording it plays
    std::filesystem::remove_all(dir);
  }
  bool Ended() const { return panel->Player().GetState() == TOfflinePlayer::State::Ended; }

  std::string dir = MakeTempFolder("zorvan-signals-offline");
  TTracePanel* panel = nullptr;
};

// Every sample of the signal, oldest first.
std::vector<TPlotSample> Samples(const TPlotWindow& plot, const char* key) {
  std::vector<TPlotSample> out;
  if (const TPlotSignal* s = plot.Signals().Find(key)) {
    for (size_t i = 0; i < s->series.Count(); ++i) out.push_back(s->series.At(i));
  }
  return out;
}

// Each curve holds one sample per recorded frame, at the frame's time after
// the recording's first, with the recorded value.
void ExpectRecordedCurves(const TPlotWindow& plot) {
  for (const Curve& c : Curves) {
    SCOPED_TRACE(c.key);
    const auto got = Samples(plot, c.key);
    ASSERT_EQ(got.size(), static_cast<size_t>(EngineFrames));
    for (int i = 0; i < EngineFrames; ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(got[static_cast<size_t>(i)].t, static_cast<double>(c.offsetUs(i)) / 1e6, 1e-6);
      EXPECT_EQ(got[static_cast<size_t>(i)].v, c.value(i));
    }
  }
}

TEST(SignalsOffline, PlotRunsOnTheRecordingsTimeAtAnySpeedAndStartsAgainWhenMovedBack) {
  Rig rig;
  Tff& ff = *rig.ff;
  const std::string path = (std::filesystem::path(rig.dir) / "drive.log").string();
  WriteRecording(path);
  auto* speed = Child<QComboBox>(ff, "cbTraceSpeed");
  auto* again = Child<QPushButton>(ff, "btTracePause");
  auto* slider = Child<QSlider>(ff, "slTracePosition");
  QAbstractItemModel& model = *Child<QTableView>(ff, "tvSignals")->model();

  rig.log->openNames << QString::fromUtf8(DemoDbcPath);
  QTest::mouseClick(Child<QPushButton>(ff, "btOpenDbc"), Qt::LeftButton);
  ASSERT_EQ(Child<TSignalsTab>(ff, "tabSignals")->DbcPath(), QString::fromUtf8(DemoDbcPath));

  // A first play brings the rows whose boxes put the signals into the plot.
  speed->setCurrentIndex(SpeedFastest);
  rig.log->openNames << QString::fromStdString(path);
  QTest::mouseClick(Child<QPushButton>(ff, "btOpenTrace"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig.Ended(); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const Curve& c : Curves)
          if (ShownRow(model, c.key) < 0) return false;
        return true;
      },
      5000));
  for (const Curve& c : Curves)
    model.setData(model.index(ShownRow(model, c.key), SigColPlot), Qt::Checked, Qt::CheckStateRole);
  TPlotWindow* plot = Child<TSignalsTab>(ff, "tabSignals")->PlotWindow();
  ASSERT_NE(plot, nullptr);
  ASSERT_EQ(plot->Signals().Size(), std::size(Curves));
  QTest::mouseClick(Child<QPushButton>(ff, "btClearSignals"), Qt::LeftButton);

  // "Again" as fast as possible: all thirty frames in a tick or two, yet
  // each sample at its own recorded time.
  ASSERT_TRUE(QTest::qWaitFor([&] { return again->text() == "Again"; }, 5000));
  QTest::mouseClick(again, Qt::LeftButton);
  const auto engineSamples = [&] { return Samples(*plot, Curves[0].key).size(); };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return rig.Ended() && engineSamples() == static_cast<size_t>(EngineFrames); }, 10000))
      << engineSamples();
  {
    SCOPED_TRACE("fastest");
    ExpectRecordedCurves(*plot);
  }

  // x10, moved back to the start with the slider: the frames' time goes
  // back, the curves are emptied and fill again from 0 s, at the
  // recording's times, not the host's (about 0.3 s in all).
  speed->setCurrentIndex(SpeedX10);
  const int endMs =
      static_cast<int>((EngineFrames - 1) * EnginePeriodUs / 1000 + GearOffsetUs / 1000);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return slider->isEnabled() && slider->maximum() == endMs && slider->value() == endMs; },
      5000))
      << slider->maximum() << " " << slider->value();
  slider->setValue(0);
  ASSERT_EQ(rig.panel->Player().GetState(), TOfflinePlayer::State::Playing);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return rig.Ended() && engineSamples() == static_cast<size_t>(EngineFrames); }, 10000))
      << engineSamples();
  {
    SCOPED_TRACE("x10 after moving back");
    ExpectRecordedCurves(*plot);
  }
  // Emptied, not piled on: each series took both plays' samples and holds
  // the last one's only.
  for (const Curve& c : Curves)
    EXPECT_EQ(plot->Signals().Find(c.key)->series.Added(), uint64_t{2} * EngineFrames) << c.key;
  EXPECT_TRUE(rig.log->errors.isEmpty()) << rig.log->errors.join('\n').toStdString();
}

}  // namespace
