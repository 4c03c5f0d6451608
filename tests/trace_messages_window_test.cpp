// Whole messages in the Trace tab, offscreen: a J1939 broadcast from the
// simulator's node shows as one message after its last packet, named and
// decoded by the demo DBC from its group number; a hand-built ISO-TP
// exchange shows each request and answer whole with its UDS service; the
// J1939 columns split 29-bit identifiers.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "diag/trace_reassembly.h"
#include "expr/trace_tab.h"
#include "link/port_discovery.h"
#include "sim/adapter_sim.h"
#include "sim/demo_dbc.h"
#include "sim/sim_bus.h"
#include "tests/support/config_dir.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"

namespace {

// The tab's columns (the received table's names are taken).
enum {
  TColTime,
  TColChan,
  TColDir,
  TColId,
  TColName,
  TColLen,
  TColData,
  TColPgn,
  TColSource,
  TColDest
};

QString Cell(const QAbstractItemModel& m, int row, int col, int role = Qt::DisplayRole) {
  return m.index(row, col).data(role).toString();
}

QString Hex(const std::vector<uint8_t>& bytes) {
  QStringList parts;
  for (uint8_t b : bytes) parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
  return parts.join(QLatin1Char(' '));
}

CanFrame Frame(uint32_t id, std::vector<uint8_t> data, int64_t timeUs, bool sent = false) {
  CanFrame f;
  f.id = id;
  f.extended = id > 0x7FF;
  f.len = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), f.data);
  f.timeUs = timeUs;
  f.sent = sent;
  return f;
}

}  // namespace

TEST(TraceMessagesWindow, AnIsoTpExchangeShowsWholeWithItsServices) {
  TTraceTab tab;
  tab.SetAssembler(std::make_unique<TTraceReassembly>());
  const QAbstractItemModel& model = *tab.tvTrace->model();
  // The tester asks for the VIN (sent by the program), the ECU answers in
  // three frames after the tester's flow control; a functional request
  // (7DF) is answered with a negative response; frames of other
  // identifiers run between them.
  const std::vector<std::pair<CanFrame, bool>> frames = {
      {Frame(0x7E0, {0x03, 0x22, 0xF1, 0x90, 0, 0, 0, 0}, 1000, true), true},
      {Frame(0x0C0, {1, 2, 3, 4, 5, 6, 7, 8}, 1500), false},
      {Frame(0x7E8, {0x10, 0x14, 0x62, 0xF1, 0x90, 'W', '0', 'L'}, 2000), false},
      {Frame(0x7E0, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0}, 2100, true), true},
      {Frame(0x7E8, {0x21, '0', 'J', 'B', 'D', '1', 'E', 'X'}, 2200), false},
      {Frame(0x7E8, {0x22, '2', '3', '4', '5', '6', '7', '8'}, 2300), false},
      {Frame(0x0C0, {1, 2, 3, 4, 5, 6, 7, 8}, 2400), false},
      {Frame(0x7DF, {0x02, 0x10, 0x02, 0, 0, 0, 0, 0}, 3000, true), true},
      {Frame(0x7E8, {0x03, 0x7F, 0x10, 0x22, 0, 0, 0, 0}, 3100), false},
  };
  for (const auto& [f, sent] : frames) {
    if (sent) {
      tab.SendTap()->FrameSent(f);
    } else {
      tab.Tap()->FrameSeen(f);
    }
  }
  tab.Refresh();

  struct Row {
    bool message;
    const char* id;
    const char* name;
    int len;
  };
  const std::vector<Row> want = {
      {false, "7E0", "", 8},
      {true, "7E0", "ISO-TP: ReadDataByIdentifier", 3},
      {false, "0C0", "", 8},
      {false, "7E8", "", 8},
      {false, "7E0", "", 8},  // flow control: no message
      {false, "7E8", "", 8},
      {false, "7E8", "", 8},
      {true, "7E8", "ISO-TP: ReadDataByIdentifier response", 20},
      {false, "0C0", "", 8},
      {false, "7DF", "", 8},
      {true, "7DF", "ISO-TP: DiagnosticSessionControl", 2},
      {false, "7E8", "", 8},
      {true, "7E8", "ISO-TP: negative response 0x22 conditionsNotCorrect to 0x10", 3},
  };
  ASSERT_EQ(tab.Rows(), static_cast<int>(want.size()));
  for (int r = 0; r < tab.Rows(); ++r) {
    SCOPED_TRACE(r);
    const Row& w = want[static_cast<size_t>(r)];
    EXPECT_EQ(tab.MessageAtRow(r).has_value(), w.message);
    EXPECT_EQ(Cell(model, r, TColId), w.id);
    EXPECT_EQ(Cell(model, r, TColName), w.name);
    EXPECT_EQ(Cell(model, r, TColLen).toInt(), w.len);
    // Marked: a row of its own colour and a note of what it is.
    EXPECT_EQ(model.index(r, TColData).data(Qt::BackgroundRole).isValid(), w.message);
    if (w.message) {
      EXPECT_TRUE(Cell(model, r, TColData, Qt::ToolTipRole).startsWith(w.name));
    }
  }
  EXPECT_EQ(Cell(model, 7, TColData), Hex({0x62, 0xF1, 0x90, 'W', '0', 'L', '0', 'J', 'B', 'D',
                                           '1',  'E',  'X',  '2', '3', '4', '5', '6', '7', '8'}));
  EXPECT_EQ(Cell(model, 1, TColDir), "Tx");
  EXPECT_EQ(Cell(model, 7, TColDir), "Rx");
  // A message row's frame is the one it follows: find goes on from there.
  EXPECT_EQ(tab.FrameAtRow(7), tab.Store().First() + 5);

  // A filter shows frames only; off again, the messages are back.
  tab.eeFilter->setText("id == 0x7E8");
  ASSERT_TRUE(tab.ApplyFilter());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        tab.Refresh();
        return !tab.FilterRunning() && tab.Rows() == 4;
      },
      5000));
  for (int r = 0; r < tab.Rows(); ++r) EXPECT_FALSE(tab.MessageAtRow(r));
  tab.eeFilter->clear();
  ASSERT_TRUE(tab.ApplyFilter());
  EXPECT_EQ(tab.Rows(), static_cast<int>(want.size()));

  // Cleared: frames and messages go, and a transfer under way with them.
  tab.Tap()->FrameSeen(Frame(0x7E8, {0x10, 0x09, 0x62, 0xF1, 0x90, 1, 2, 3}, 4000));
  tab.ClearTrace();
  tab.Tap()->FrameSeen(Frame(0x7E8, {0x21, 4, 5, 6, 7, 8, 9, 10}, 4100));
  tab.Refresh();
  EXPECT_EQ(tab.Rows(), 1);
  EXPECT_FALSE(tab.MessageAtRow(0));
}

TEST(TraceMessagesWindow, J1939ColumnsSplitTheIdentifier) {
  TTraceTab tab;
  const QAbstractItemModel& model = *tab.tvTrace->model();
  tab.Tap()->FrameSeen(Frame(0x18FECA25, {1}, 0));
  tab.Tap()->FrameSeen(Frame(0x1CEC0300, {1}, 0));
  tab.Tap()->FrameSeen(Frame(0x123, {1}, 0));
  tab.Refresh();
  // The columns shown, in the order shown.
  auto shown = [&] {
    std::vector<int> cols;
    const QHeaderView& h = *tab.tvTrace->horizontalHeader();
    for (int v = 0; v < h.count(); ++v)
      if (!h.isSectionHidden(h.logicalIndex(v))) cols.push_back(h.logicalIndex(v));
    return cols;
  };
  // Hidden until asked for: the present columns as they were.
  EXPECT_EQ(shown(),
            (std::vector<int>{TColTime, TColChan, TColDir, TColId, TColName, TColLen, TColData}));
  tab.cbJ1939->click();
  // Shown after the identifier.
  EXPECT_EQ(shown(), (std::vector<int>{TColTime, TColChan, TColDir, TColId, TColPgn, TColSource,
                                       TColDest, TColName, TColLen, TColData}));
  const char* const want[3][3] = {{"0FECA", "25", "all"}, {"0EC00", "00", "03"}, {"", "", ""}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(Cell(model, r, TColPgn + c), want[r][c]) << r << c;
}

TEST(TraceMessagesWindow, TheJ1939NodesBroadcastIsOneMessageDecodedByTheDbc) {
  ScopedConfigDir config;
  SimConfig c;
  c.profile = SimProfile::Demo;
  c.j1939BamMs = 400;
  AdapterSim sim(c);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  TAppState state;
  auto log = std::make_shared<PromptLog>();
  TffOptions o;
  o.extraPorts = {sim.SlavePath()};
  o.keys = std::make_unique<MemoryKeyTree>();
  o.prompts = std::make_unique<TFakePrompts>(log);
  o.demoDbc = DemoDbcPath;
  auto ff = std::make_unique<Tff>(state, std::move(o));
  Child<QTabWidget>(*ff, "TS")->setCurrentWidget(Child<QWidget>(*ff, "tabTrace"));
  ff->show();
  auto* tab = Child<TTraceTab>(*ff, "tabTrace");
  // The demo DBC, opened in the Signals tab, names and decodes for the trace.
  log->openNames << QString::fromUtf8(DemoDbcPath);
  QTest::mouseClick(Child<QPushButton>(*ff, "btOpenDbc"), Qt::LeftButton);
  const QAbstractItemModel& model = *tab->tvTrace->model();
  auto* ports = Child<QListWidget>(*ff, "lbCOMs");
  ports->setCurrentItem(
      ports->findItems(QString::fromStdString(sim.SlavePath()), Qt::MatchContains).first());
  QTest::mouseClick(Child<QPushButton>(*ff, "btConnect"), Qt::LeftButton);
  ASSERT_TRUE(ff->Connected()) << log->errors.join('\n').toStdString();

  // Two broadcasts whole.
  auto messageRows = [&] {
    std::vector<int> rows;
    for (int r = 0; r < tab->Rows(); ++r)
      if (tab->MessageAtRow(r)) rows.push_back(r);
    return rows;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return messageRows().size() >= 2; }, 10000));
  tab->cbPause->setChecked(true);
  tab->cbJ1939->setChecked(true);
  const std::vector<int> rows = messageRows();
  for (int r : rows) {
    SCOPED_TRACE(r);
    // Right after its last packet, which the row before it is.
    EXPECT_EQ(Cell(model, r - 1, TColId), "1CEBFF00");
    EXPECT_TRUE(Cell(model, r - 1, TColData).startsWith("02 "));
    EXPECT_EQ(Cell(model, r, TColName), "J1939 BAM: DM1");
    EXPECT_EQ(Cell(model, r, TColLen), "10");
    EXPECT_EQ(Cell(model, r, TColPgn), "0FECA");
    EXPECT_EQ(Cell(model, r, TColSource), "00");
    EXPECT_EQ(Cell(model, r, TColDest), "all");
    // The payload is one of the node's messages: lamps and two codes.
    EXPECT_TRUE(Cell(model, r, TColData).startsWith(Hex({0x04, 0xFF, 0x6E, 0x00, 0x10})));
    const QString decoded = Cell(model, r, TColData, Qt::ToolTipRole);
    EXPECT_TRUE(decoded.contains("DM1.SPN1 = 110")) << decoded.toStdString();
    EXPECT_TRUE(decoded.contains("DM1.FMI2 = 2")) << decoded.toStdString();
    EXPECT_TRUE(decoded.contains("DM1.AmberWarningLampStatus = 1 (On)")) << decoded.toStdString();
  }
  // One message a broadcast: the rows between two are frames, three of them
  // the next broadcast's.
  int tp = 0;
  for (int r = rows[0] + 1; r < rows[1]; ++r) {
    EXPECT_FALSE(tab->MessageAtRow(r)) << r;
    const QString id = Cell(model, r, TColId);
    if (id == "1CECFF00" || id == "1CEBFF00") ++tp;
  }
  EXPECT_EQ(tp, 3);
  ff.reset();
  sim.Stop();
}
