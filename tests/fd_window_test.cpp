// CAN FD through the real main window, offscreen, against the simulated FD
// adapter's demo bus on a pseudo-terminal: "CAN FD" ticked at Connect, the
// FD nodes' frames in rows of their own (2A0: 64 bytes with bit-rate switch,
// 2B0: 12 bytes), recorded by "Record…" into .blf and .asc files that read
// back whole, and a signal past the eighth byte of the 64-byte message
// decoded in the Signals tab and plotted.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "dbc/plot_window.h"
#include "dbc/signals_tab.h"
#include "sim/adapter_sim.h"
#include "sim/demo_dbc.h"
#include "tests/support/config_dir.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"
#include "tests/support/signals_rows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/trace_read_back.h"
#include "trace/trace_panel.h"
#include "trace/trace_recorder.h"
#include "widgets/string_grid.h"

namespace {

constexpr uint32_t CellsId = 0x2A0;    // 64 bytes, bit-rate switch, every 100 ms
constexpr uint32_t ChargerId = 0x2B0;  // 12 bytes, every 200 ms
constexpr int CellsCounterByte = 63;   // BatteryCells.CellsCounter

// The received table's row of an FD identifier, -1 while there is none.
int FdRow(const TRxMonitor& mon, uint32_t id) {
  for (int i = 0; i < mon.RxCount; ++i)
    if (mon.RxFd[i] != 0 && mon.RxTable[i].ID == id) return i;
  return -1;
}

TEST(FdWindow, ReceivesRecordsAndPlotsFdFrames) {
  ScopedConfigDir config;
  const std::string dir = MakeTempFolder("zorvan-fd-window");
  SimConfig c;
  c.profile = SimProfile::Demo;
  c.fd = true;
  c.blocks.clear();
  AdapterSim sim(c);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  auto log = std::make_shared<PromptLog>();
  TAppState state;
  TffOptions o;
  o.extraPorts = {sim.SlavePath()};
  o.keys = std::make_unique<MemoryKeyTree>();
  o.prompts = std::make_unique<TFakePrompts>(log);
  auto ff = std::make_unique<Tff>(state, std::move(o));
  ff->show();

  // The DBC first, so the Signals tab decodes from the first frame on.
  log->openNames << QString::fromUtf8(DemoDbcPath);
  QTest::mouseClick(Child<QPushButton>(*ff, "btOpenDbc"), Qt::LeftButton);

  Child<QCheckBox>(*ff, "cbCanFd")->setChecked(true);
  auto* ports = Child<QListWidget>(*ff, "lbCOMs");
  const auto items = ports->findItems(QString::fromStdString(sim.SlavePath()), Qt::MatchContains);
  ASSERT_FALSE(items.isEmpty());
  ports->setCurrentItem(items.first());
  QTest::mouseClick(Child<QPushButton>(*ff, "btConnect"), Qt::LeftButton);
  ASSERT_TRUE(ff->Connected()) << log->errors.join('\n').toStdString();
  EXPECT_TRUE(state.conn.SpeaksFd());

  // Rows of their own, every byte shown.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return FdRow(state.monitor, CellsId) >= 0 && FdRow(state.monitor, ChargerId) >= 0; },
      5000));
  auto* sgRx = Child<TStringGrid>(*ff, "sgRx");
  const struct {
    uint32_t id;
    const char* chan;
    int len;
  } rows[] = {{CellsId, "1 FD BRS", 64}, {ChargerId, "1 FD", 12}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    const int i = FdRow(state.monitor, r.id);
    EXPECT_EQ(state.monitor.RxLen[i], r.len);
    EXPECT_EQ(sgRx->Cell(ColChan, i + 1), r.chan);
    EXPECT_EQ(sgRx->Cell(ColData, i + 1).split(' ', Qt::SkipEmptyParts).size(), r.len);
  }

  // A signal in the last byte of the 64-byte message: in the table and the plot.
  Child<QTabWidget>(*ff, "TS")->setCurrentWidget(Child<QWidget>(*ff, "tabSignals"));
  QAbstractItemModel& model = *Child<QTableView>(*ff, "tvSignals")->model();
  const QString key = QStringLiteral("BatteryCells.CellsCounter");
  ASSERT_TRUE(QTest::qWaitFor([&] { return ShownRow(model, key) >= 0; }, 3000));
  model.setData(model.index(ShownRow(model, key), SigColPlot), Qt::Checked, Qt::CheckStateRole);
  TPlotWindow* plot = Child<TSignalsTab>(*ff, "tabSignals")->PlotWindow();
  ASSERT_NE(plot, nullptr);
  const auto samples = [&] {
    const TPlotSignal* s = plot->Signals().Find(key.toStdString());
    return s ? s->series.Count() : 0;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return samples() >= 3; }, 3000)) << samples();
  // Between two ticks the plot's newest sample is the row's last frame.
  const int cells = FdRow(state.monitor, CellsId);
  EXPECT_EQ(plot->Signals().Find(key.toStdString())->series.At(samples() - 1).v,
            state.monitor.RxFdData[cells][CellsCounterByte]);

  // Recorded whole into each format that holds FD frames.
  auto* panel = Child<TTracePanel>(*ff, "tracePanel");
  for (const char* name : {"fd.blf", "fd.asc"}) {
    SCOPED_TRACE(name);
    const std::string path = (std::filesystem::path(dir) / name).string();
    log->saveNames << QString::fromStdString(path);
    QTest::mouseClick(Child<QPushButton>(*ff, "btRecord"), Qt::LeftButton);
    ASSERT_TRUE(panel->Recorder().Recording()) << log->errors.join('\n').toStdString();
    // The 64-byte node sends every 100 ms: a few of its frames.
    const int cellsCount = state.monitor.RxTable[cells].Count;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state.monitor.RxTable[cells].Count >= cellsCount + 3; }, 3000));
    QTest::mouseClick(Child<QPushButton>(*ff, "btRecord"), Qt::LeftButton);
    EXPECT_FALSE(panel->Recorder().Recording());

    int fd64 = 0, fd12 = 0, classic = 0;
    for (const CanFrame& f : ReadBack(path)) {
      if (f.id == CellsId) {
        EXPECT_TRUE(f.fd && f.brs);
        EXPECT_EQ(f.len, 64);
        // Bytes 32 to 62 carry the simulator's pattern, past any classic frame.
        for (int b = 32; b < CellsCounterByte; ++b) EXPECT_EQ(f.data[b], b) << b;
        ++fd64;
      } else if (f.id == ChargerId) {
        EXPECT_TRUE(f.fd);
        EXPECT_FALSE(f.brs);
        EXPECT_EQ(f.len, 12);
        ++fd12;
      } else {
        EXPECT_FALSE(f.fd);
        ++classic;
      }
    }
    EXPECT_GE(fd64, 3);
    EXPECT_GE(fd12, 1);
    EXPECT_GT(classic, 0);
  }
  EXPECT_TRUE(log->errors.isEmpty()) << log->errors.join('\n').toStdString();
  ff.reset();
  sim.Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
