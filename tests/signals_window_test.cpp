// The Signals tab end to end: the real main window against the simulated
// adapter's demo bus. "Open DBC" with the demo network's file; the table's
// values are checked against the simulator's frames decoded by hand; a
// ticked signal's samples reach the plot window, an eleventh is refused;
// the filter; "Clear"; a malformed file keeps the DBC that was open; and the
// file opened is offered again at the next start.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <map>
#include <string>

#include "app/last_dbc.h"
#include "app/main_window.h"
#include "dbc/plot_window.h"
#include "dbc/signals_tab.h"
#include "sim/demo_dbc.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"
#include "tests/support/signals_rows.h"
#include "tests/support/window_rig.h"

namespace {

struct Rig : WindowRig {
  // The Signals tab in front; demoDbc as demo mode gives it.
  void Open(std::string demoDbc = {}) {
    WindowRig::Open("tabSignals", [&](TffOptions& o) { o.demoDbc = std::move(demoDbc); });
  }
};

// Every shown row's cells by column, keyed "MESSAGE.SIGNAL".
std::map<QString, QStringList> Table(QAbstractItemModel& m) {
  std::map<QString, QStringList> rows;
  for (int r = 0; r < m.rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < SignalColumns; ++c) cells << m.index(r, c).data().toString();
    rows[cells[SigColMessage] + QLatin1Char('.') + cells[SigColSignal]] = cells;
  }
  return rows;
}

const T_CANMSG* RxRow(const TRxMonitor& mon, uint32_t id) {
  for (int i = 0; i < mon.RxCount; ++i) {
    if (mon.RxTable[i].ID == id) return &mon.RxTable[i];
  }
  return nullptr;
}

TEST(SignalsWindow, DemoSignalsShownPlottedFilteredAndCleared) {
  Rig rig;
  rig.Open();
  Tff& ff = *rig.ff;
  auto* tab = Child<TSignalsTab>(ff, "tabSignals");
  auto* table = Child<QTableView>(ff, "tvSignals");
  QAbstractItemModel& model = *table->model();
  EXPECT_EQ(Child<QLabel>(ff, "lbDbcFile")->text(), "No DBC file open");

  rig.log->openNames << QString::fromUtf8(DemoDbcPath);
  QTest::mouseClick(Child<QPushButton>(ff, "btOpenDbc"), Qt::LeftButton);
  EXPECT_TRUE(Child<QLabel>(ff, "lbDbcFile")->text().startsWith("demo_network.dbc: 16 messages"))
      << Child<QLabel>(ff, "lbDbcFile")->text().toStdString();
  EXPECT_EQ(Child<QLabel>(ff, "lbDbcNotes")->text(), "No warnings.");
  EXPECT_EQ(LoadLastDbcPath(), DemoDbcPath);

  ASSERT_TRUE(rig.Connect()) << rig.log->errors.join('\n').toStdString();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return ShownRow(model, "EngineData.EngineSpeed") >= 0 &&
               ShownRow(model, "GearBrake.Gear") >= 0 &&
               ShownRow(model, "EngineTemperatures.CoolantTemperature") >= 0;
      },
      5000));

  // A ticked signal's samples reach the plot window.
  const int speedRow = ShownRow(model, "EngineData.EngineSpeed");
  model.setData(model.index(speedRow, SigColPlot), Qt::Checked, Qt::CheckStateRole);
  TPlotWindow* plot = tab->PlotWindow();
  ASSERT_NE(plot, nullptr);
  EXPECT_TRUE(plot->isVisible());
  const auto samples = [&] {
    const TPlotSignal* s = plot->Signals().Find("EngineData.EngineSpeed");
    return s ? s->series.Count() : 0;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return samples() >= 10; }, 3000)) << samples();
  const TPlotSample newest =
      plot->Signals().Find("EngineData.EngineSpeed")->series.At(samples() - 1);
  EXPECT_GE(newest.v, 800);  // the simulator's engine runs between 800 and 3200 rpm
  EXPECT_LE(newest.v, 3200);

  // Ten at once at most: the eleventh box stays empty and the line says why.
  int ticked = 1;
  for (int r = 0; r < model.rowCount() && ticked <= 10; ++r) {
    const QModelIndex box = model.index(r, SigColPlot);
    if (box.data(Qt::CheckStateRole).toInt() == Qt::Checked) continue;
    model.setData(box, Qt::Checked, Qt::CheckStateRole);
    if (++ticked == 11) {
      EXPECT_EQ(box.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
      EXPECT_TRUE(Child<QLabel>(ff, "lbSignalsStatus")->text().contains("at most 10 signals"));
    }
  }
  EXPECT_EQ(plot->Signals().Size(), 10u);

  // The filter picks rows by message or signal name as it is typed.
  QTest::keyClicks(Child<QLineEdit>(ff, "eeSignalFilter"), "wheelspeed");
  ASSERT_GT(model.rowCount(), 0);
  for (const auto& [key, cells] : Table(model)) {
    EXPECT_TRUE(key.contains("wheelspeed", Qt::CaseInsensitive)) << key.toStdString();
  }
  EXPECT_LT(ShownRow(model, "EngineData.EngineSpeed"), 0);
  Child<QLineEdit>(ff, "eeSignalFilter")->clear();
  EXPECT_GE(ShownRow(model, "EngineData.EngineSpeed"), 0);

  // Stopped, the table holds the last frames' values: decoded here by hand.
  QTest::mouseClick(Child<QPushButton>(ff, "btDisconnect"), Qt::LeftButton);
  const T_CANMSG* engine = RxRow(rig.state.monitor, 0x0C0);
  const T_CANMSG* gear = RxRow(rig.state.monitor, 0x1A0);
  const T_CANMSG* temps = RxRow(rig.state.monitor, 0x2F0);
  ASSERT_TRUE(engine && gear && temps);
  const char* gears[] = {"Neutral", "First", "Second", "Third", "Fourth", "Fifth", "Sixth"};
  const std::map<QString, QStringList> want = {
      {"EngineData.EngineSpeed",
       {QString::number(engine->Data[0] | engine->Data[1] << 8), "rpm", "",
        QString::asprintf("%02X%02X", engine->Data[1], engine->Data[0]),
        QString::number(engine->Count), QStringLiteral("%1 ms").arg(engine->Period)}},
      {"GearBrake.Gear",
       {QString::number(gear->Data[0]), "", gear->Data[0] <= 6 ? gears[gear->Data[0]] : "",
        QString::asprintf("%02X", gear->Data[0]), QString::number(gear->Count),
        QStringLiteral("%1 ms").arg(gear->Period)}},
      {"EngineTemperatures.CoolantTemperature",
       {QString::number(temps->Data[0] - 40), QString::fromUtf8("\u00b0C"), "",
        QString::asprintf("%02X", temps->Data[0]), QString::number(temps->Count),
        QStringLiteral("%1 ms").arg(temps->Period)}},
  };
  for (const auto& [key, cells] : want) {
    SCOPED_TRACE(key.toStdString());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Table(model)[key].mid(SigColValue, SigColPeriod - SigColValue + 1) == cells; },
        1000))
        << Table(model)[key].join('|').toStdString();
  }

  // Clear: the table empties and the plot starts again; what is plotted stays.
  QTest::mouseClick(Child<QPushButton>(ff, "btClearSignals"), Qt::LeftButton);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(samples(), 0u);
  EXPECT_EQ(plot->Signals().Size(), 10u);
  ASSERT_TRUE(rig.Connect());
  ASSERT_TRUE(QTest::qWaitFor([&] { return samples() >= 3; }, 3000));
  EXPECT_LT(plot->Signals().Find("EngineData.EngineSpeed")->series.At(0).t, 1.0);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return ShownRow(model, "EngineData.EngineSpeed") >= 0; }, 1000));
  EXPECT_EQ(model.index(ShownRow(model, "EngineData.EngineSpeed"), SigColPlot)
                .data(Qt::CheckStateRole)
                .toInt(),
            Qt::Checked);

  // A malformed file: the reason with its line, and the demo DBC stays.
  const QString bad = rig.config.Path() + "/bad.dbc";
  {
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("VERSION \"\"\n\nBO_ 12 Broken 8 X\n");
  }
  rig.log->openNames << bad;
  QTest::mouseClick(Child<QPushButton>(ff, "btOpenDbc"), Qt::LeftButton);
  ASSERT_EQ(rig.log->errors.size(), 1);
  EXPECT_TRUE(rig.log->errors[0].contains("bad.dbc:3:")) << rig.log->errors[0].toStdString();
  EXPECT_TRUE(
      Child<QLabel>(ff, "lbDbcNotes")->text().contains("still decoding with demo_network.dbc"));
  EXPECT_EQ(tab->DbcPath(), QString::fromUtf8(DemoDbcPath));
  EXPECT_EQ(LoadLastDbcPath(), DemoDbcPath);
}

// At start: in demo mode the demo network's file when none is kept; the
// file kept from the last run when there is one; one that has gone since is
// named in the tab, with no dialog in the user's way.
TEST(SignalsWindow, StartOpensTheKeptFileOrTheDemoNetworks) {
  Rig rig;
  rig.Open(DemoDbcPath);
  EXPECT_EQ(Child<TSignalsTab>(*rig.ff, "tabSignals")->DbcPath(), QString::fromUtf8(DemoDbcPath));
  EXPECT_EQ(LoadLastDbcPath(), "");  // only what the user opens is kept
  rig.ff.reset();

  const QString kept = rig.config.Path() + "/kept.dbc";
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(DemoDbcPath), kept));
  ASSERT_TRUE(SaveLastDbcPath(kept.toStdString(), nullptr));
  rig.Open(DemoDbcPath);
  EXPECT_EQ(Child<TSignalsTab>(*rig.ff, "tabSignals")->DbcPath(), kept);
  rig.ff.reset();

  // Gone since, or a folder now stands at its name: the window starts all the
  // same and names it, with the reason.
  ASSERT_TRUE(QFile::remove(kept));
  for (const char* reason : {"No such file or directory", "Is a directory"}) {
    SCOPED_TRACE(reason);
    if (std::string(reason) == "Is a directory") {
      ASSERT_TRUE(QDir().mkdir(kept));
    }
    rig.Open(DemoDbcPath);
    const QString notes = Child<QLabel>(*rig.ff, "lbDbcNotes")->text();
    EXPECT_TRUE(notes.contains("could not be opened again")) << notes.toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("kept.dbc: ") + reason)) << notes.toStdString();
    EXPECT_TRUE(rig.log->errors.isEmpty());
    EXPECT_TRUE(Child<TSignalsTab>(*rig.ff, "tabSignals")->DbcPath().isEmpty());
    rig.ff.reset();
  }
}

}  // namespace
