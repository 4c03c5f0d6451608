// The Trace tab end to end: the real main window against the simulated
// adapter's demo bus, with the demo network's DBC open. Frames come in, in
// order, named from the DBC; a filter narrows them (and a mistaken one is
// shown with its caret while the view keeps the filter it had); find jumps
// from match to match; a paused view stands still while the trace goes on.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <string>

#include "app/main_window.h"
#include "expr/trace_tab.h"
#include "sim/demo_dbc.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_rig.h"

namespace {

enum { ColTime, ColChan, ColDir, ColId, ColName, ColLen, ColData };

struct Rig : WindowRig {
  // The Trace tab in front, the demo network's DBC open.
  void Open() {
    WindowRig::Open("tabTrace", [](TffOptions& o) { o.demoDbc = DemoDbcPath; });
  }
};

QString Cell(const QAbstractItemModel& m, int row, int col) {
  return m.index(row, col).data().toString();
}

TEST(TraceTabWindow, FramesInOrderFilteredAndFound) {
  Rig rig;
  rig.Open();
  Tff& ff = *rig.ff;
  auto* tab = Child<TTraceTab>(ff, "tabTrace");
  const QAbstractItemModel& model = *Child<QTableView>(ff, "tvTrace")->model();
  ASSERT_TRUE(rig.Connect()) << rig.log->errors.join('\n').toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab->Rows() >= 200; }, 10000)) << tab->Rows();

  // In arrival order: each row the next frame of the store (or a whole
  // message, after the frame that completed it: the J1939 node's
  // broadcast), the times since the start never going back (received
  // frames keep the adapter's unwrapped time).
  double lastTime = -1;
  uint64_t next = tab->Store().First();
  for (int r = 0; r < 200; ++r) {
    if (tab->MessageAtRow(r)) {
      ASSERT_EQ(tab->FrameAtRow(r), next - 1);
    } else {
      ASSERT_EQ(tab->FrameAtRow(r), next++);
    }
    if (Cell(model, r, ColDir) != "Rx") continue;
    const double t = Cell(model, r, ColTime).toDouble();
    EXPECT_GE(t, lastTime) << "row " << r;
    lastTime = t;
  }
  // Named from the DBC: the engine's frame, identifier 0C0.
  int engineRow = -1;
  for (int r = 0; r < tab->Rows() && engineRow < 0; ++r)
    if (Cell(model, r, ColId) == "0C0") engineRow = r;
  ASSERT_GE(engineRow, 0);
  EXPECT_EQ(Cell(model, engineRow, ColName), "EngineData");
  EXPECT_EQ(Cell(model, engineRow, ColLen), "8");
  EXPECT_EQ(Cell(model, engineRow, ColData).size(), 8 * 3 - 1);

  // A filter narrows the view to its matches, old frames and new.
  const uint64_t before = tab->Store().End();
  tab->eeFilter->setText("msg == EngineData and EngineData.EngineSpeed > 0");
  QTest::keyClick(tab->eeFilter, Qt::Key_Return);
  EXPECT_FALSE(tab->lbExprError->isVisible());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return tab->Rows() > 0 && *tab->FrameAtRow(tab->Rows() - 1) > before; }, 10000));
  for (int r = 0; r < tab->Rows(); ++r) ASSERT_EQ(Cell(model, r, ColName), "EngineData") << r;

  // A mistake shows under the box with its caret; the view keeps the filter.
  const int shown = tab->Rows();
  tab->eeFilter->setText("id >");
  EXPECT_FALSE(tab->ApplyFilter());
  EXPECT_TRUE(tab->lbExprError->isVisible());
  EXPECT_TRUE(tab->lbExprError->text().contains("^")) << tab->lbExprError->text().toStdString();
  EXPECT_GE(tab->Rows(), shown);
  EXPECT_EQ(Cell(model, 0, ColName), "EngineData");

  // No filter: every frame again. Find jumps to the next match and back.
  tab->eeFilter->clear();
  ASSERT_TRUE(tab->ApplyFilter());
  EXPECT_FALSE(tab->lbExprError->isVisible());
  EXPECT_EQ(tab->FrameAtRow(0), tab->Store().First());
  tab->eeFind->setText("id == 0x1A0");  // GearBrake
  tab->tvTrace->setCurrentIndex(model.index(0, 0));
  ASSERT_TRUE(tab->FindNext());
  const int first = tab->CurrentRow();
  EXPECT_GT(first, 0);
  EXPECT_EQ(Cell(model, first, ColName), "GearBrake");
  for (int r = 1; r < first; ++r) EXPECT_NE(Cell(model, r, ColId), "1A0") << r;
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab->FindNext(); }, 5000));
  const int second = tab->CurrentRow();
  EXPECT_GT(second, first);
  EXPECT_EQ(Cell(model, second, ColId), "1A0");
  for (int r = first + 1; r < second; ++r) EXPECT_NE(Cell(model, r, ColId), "1A0") << r;
  ASSERT_TRUE(tab->FindPrevious());
  EXPECT_EQ(tab->CurrentRow(), first);

  // A paused view stands still; the trace goes on taking frames.
  tab->cbPause->setChecked(true);
  const int frozen = tab->Rows();
  const uint64_t held = tab->Store().End();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab->Store().End() > held + 20; }, 5000));
  QTest::qWait(2 * TraceViewRefreshMs);
  EXPECT_EQ(tab->Rows(), frozen);
  tab->cbPause->setChecked(false);
  EXPECT_GT(tab->Rows(), frozen);
}

}  // namespace
