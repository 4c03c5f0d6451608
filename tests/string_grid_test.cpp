// TStringGrid: cells by column and row with the header as row 0, row-count
// changes, the empty selection, mouse-to-cell, the draw hook, scrolling that
// never goes sideways, and writes that are shown once per frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <set>
#include <utility>

#include "tests/support/qt_app.h"
#include "widgets/string_grid.h"

namespace {

constexpr int kWidths[7] = {16, 70, 202, 54, 58, 16, 288};

struct ShownGrid {
  explicit ShownGrid(int rows = 2, int width = 500, int height = 200) : grid(7, rows) {
    for (int c = 0; c < 7; ++c) grid.SetColWidth(c, kWidths[c]);
    grid.resize(width, height);
    grid.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&grid));
  }
  TStringGrid grid;
};

TEST(StringGrid, CellsRowsAndHeaderRow) {
  TStringGrid g(7, 2);
  EXPECT_EQ(g.RowCount(), 2);
  EXPECT_EQ(g.ColCount(), 7);
  EXPECT_EQ(g.model()->rowCount(), 1);  // the header row is not a data row

  g.SetCell(1, 0, "   ID");
  g.SetCell(1, 1, "     123");
  g.SetCellText(6, 1, QString::fromUtf8("\xC3\xBC"));
  EXPECT_EQ(g.Cell(1, 0), "   ID");
  EXPECT_EQ(g.model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "   ID");
  EXPECT_EQ(g.Cell(1, 1), "     123");
  EXPECT_EQ(g.model()->index(0, 1).data().toString(), "     123");
  EXPECT_EQ(g.Cell(6, 1), QString(QChar(0xFC)));

  // Cells outside the grid are neither written nor read.
  g.SetCell(7, 1, "x");
  g.SetCell(0, 2, "x");
  g.SetCell(-1, 1, "x");
  EXPECT_EQ(g.Cell(7, 1), "");
  EXPECT_EQ(g.Cell(0, 2), "");

  g.SetRowCount(5);
  EXPECT_EQ(g.RowCount(), 5);
  EXPECT_EQ(g.model()->rowCount(), 4);
  EXPECT_EQ(g.Cell(1, 1), "     123");
  EXPECT_EQ(g.Cell(1, 4), "");
  g.SetCell(2, 4, " 01");

  // Shrinking drops the rows; growing again brings them back empty.
  g.SetRowCount(2);
  g.SetRowCount(5);
  EXPECT_EQ(g.Cell(2, 4), "");
  EXPECT_EQ(g.Cell(1, 1), "     123");
  EXPECT_EQ(g.Cell(1, 0), "   ID");
}

TEST(StringGrid, RowCountChangesReachTheView) {
  TStringGrid g(7, 2);
  QSignalSpy inserted(g.model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(g.model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(g.model(), &QAbstractItemModel::modelReset);
  g.SetRowCount(257);
  g.SetRowCount(257);
  g.SetRowCount(2);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(g.verticalHeader()->count(), 1);
}

TEST(StringGrid, EmptySelectionAndSelectedCell) {
  ShownGrid s(4);
  TStringGrid& g = s.grid;
  EXPECT_EQ(g.Selection(), QPoint(-1, -1));
  g.SelectCell(2, 3);
  EXPECT_EQ(g.Selection(), QPoint(2, 3));
  g.SelectCell(4, 1);  // single cell: the old one goes
  EXPECT_EQ(g.Selection(), QPoint(4, 1));
  EXPECT_EQ(g.selectionModel()->selectedIndexes().size(), 1);
  g.SetEmptySelection();
  EXPECT_EQ(g.Selection(), QPoint(-1, -1));
  EXPECT_FALSE(g.currentIndex().isValid());
  g.SelectCell(0, 0);  // the header row is not selectable
  EXPECT_EQ(g.Selection(), QPoint(-1, -1));
}

TEST(StringGrid, MouseToCellAndMouseDownHook) {
  ShownGrid s(4);
  TStringGrid& g = s.grid;
  const QRect header = g.horizontalHeader()->geometry();
  const QRect vp = g.viewport()->geometry();
  const int row1y = vp.top() + TStringGrid::DefaultRowHeight / 2;
  const int row3y = vp.top() + 2 * TStringGrid::DefaultRowHeight + 5;
  const struct {
    QPoint at;
    QPoint cell;
  } cases[] = {
      {{header.left() + 5, header.center().y()}, {0, 0}},
      {{header.left() + 16 + 70 + 10, header.center().y()}, {2, 0}},
      {{vp.left() + 5, row1y}, {0, 1}},
      {{vp.left() + 16 + 5, row3y}, {1, 3}},
      {{vp.left() + 16 + 70 + 202 + 54 + 58 + 5, row1y}, {5, 1}},
      {{vp.left() + 5, vp.top() + 4 * TStringGrid::DefaultRowHeight + 2}, {-1, -1}},  // below rows
      {{-5, -5}, {-1, -1}},
  };
  for (const auto& c : cases) EXPECT_EQ(g.MouseToCell(c.at), c.cell) << c.at.x() << "," << c.at.y();

  std::vector<std::pair<Qt::MouseButton, QPoint>> downs;
  g.OnMouseDown = [&](Qt::MouseButton b, QPoint p) { downs.emplace_back(b, g.MouseToCell(p)); };
  QTest::mousePress(g.viewport(), Qt::RightButton, {}, QPoint(16 + 5, row3y - vp.top()));
  QTest::mousePress(g.horizontalHeader(), Qt::LeftButton, {}, QPoint(5, header.height() / 2));
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].first, Qt::RightButton);
  EXPECT_EQ(downs[0].second, QPoint(1, 3));
  EXPECT_EQ(downs[1].second, QPoint(0, 0));
}

TEST(StringGrid, DrawHookRunsAfterEachDataCellWithItsRectangle) {
  ShownGrid s(3);
  TStringGrid& g = s.grid;
  g.SetCell(2, 1, " 01 02");
  std::set<std::pair<int, int>> drawn;
  QRect rect21;
  g.OnDrawCell = [&](int col, int row, const QRect& r, QPainter& p) {
    drawn.insert({col, row});
    if (col == 2 && row == 1) rect21 = r;
    p.setPen(Qt::red);
    p.drawLine(r.left(), r.top() + 16, r.right(), r.top() + 16);
  };
  (void)g.grab();  // paints synchronously
  EXPECT_TRUE(drawn.count({0, 1}));
  EXPECT_TRUE(drawn.count({6, 2}));
  EXPECT_FALSE(drawn.count({0, 0}));  // the header row is not a data cell
  EXPECT_EQ(rect21, g.CellRect(2, 1));
  EXPECT_EQ(g.rowHeight(0), TStringGrid::DefaultRowHeight);
}

TEST(StringGrid, ScrollsUpAndDownButNeverSideways) {
  ShownGrid s(60, 300, 200);  // columns far wider than the grid
  TStringGrid& g = s.grid;
  int topLeftChanges = 0;
  g.OnTopLeftChanged = [&] { ++topLeftChanges; };

  QScrollBar* h = g.horizontalScrollBar();
  ASSERT_GT(h->maximum(), 0);
  h->setValue(3);
  EXPECT_EQ(h->value(), 0);
  EXPECT_EQ(g.LeftCol(), 0);
  g.scrollTo(g.model()->index(10, 6));  // a far-right cell does not pull the grid sideways
  EXPECT_EQ(g.LeftCol(), 0);

  g.SetTopRow(20);
  EXPECT_EQ(g.TopRow(), 20);
  EXPECT_EQ(g.LeftCol(), 0);
  EXPECT_GE(topLeftChanges, 1);
  // The header stays on top while the rows scroll.
  EXPECT_EQ(g.MouseToCell(QPoint(g.horizontalHeader()->geometry().left() + 3,
                                 g.horizontalHeader()->geometry().center().y())),
            QPoint(0, 0));
}

TEST(StringGrid, ManyWritesToOneRowAreShownOncePerFrame) {
  ShownGrid s(3);
  TStringGrid& g = s.grid;
  QSignalSpy changed(g.model(), &QAbstractItemModel::dataChanged);
  int paints = 0;
  struct PaintCounter : QObject {
    int* n;
    explicit PaintCounter(int* count) : n(count) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++*n;
      return false;
    }
  } counter(&paints);
  g.viewport()->installEventFilter(&counter);
  QTest::qWait(50);
  paints = 0;

  for (int i = 0; i < 20000; ++i) {
    g.SetCell(4, 1, std::to_string(i));
    g.SetCell(2, 1, i % 2 ? " 01" : " 02");
  }
  EXPECT_EQ(g.Cell(4, 1), "19999");  // the model is current at once
  EXPECT_EQ(changed.count(), 0);     // the view hears of it at the next frame

  ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, 1000));
  ASSERT_EQ(changed.count(), 1);
  const QModelIndex tl = changed[0][0].value<QModelIndex>();
  const QModelIndex br = changed[0][1].value<QModelIndex>();
  EXPECT_EQ(QPoint(tl.column(), tl.row()), QPoint(2, 0));
  EXPECT_EQ(QPoint(br.column(), br.row()), QPoint(4, 0));
  EXPECT_LE(paints, 3);

  // Writing what a cell already holds shows nothing new.
  g.SetCell(4, 1, "19999");
  QTest::qWait(4 * TStringGrid::FrameMs);
  EXPECT_EQ(changed.count(), 1);
}

// A UTF-8 write over a cell: ASCII of the cell's length is compared and
// written in place, anything else converted; either way the cell ends as the
// text decoded, and only a real change is shown. A copy taken before (what
// the view holds while it paints) keeps the old text.
TEST(StringGrid, Utf8WritesOverACell) {
  struct Case {
    const char* name;
    QString before;
    const char* utf8;
    QString after;
    bool changed;
  } cases[] = {
      {"same ASCII", QStringLiteral("  1234"), "  1234", QStringLiteral("  1234"), false},
      {"ASCII, same length", QStringLiteral(" 01 02"), " 01 03", QStringLiteral(" 01 03"), true},
      {"first character", QStringLiteral("x23"), "123", QStringLiteral("123"), true},
      {"ASCII, longer", QStringLiteral("9"), "10", QStringLiteral("10"), true},
      {"ASCII, shorter", QStringLiteral("100"), "99", QStringLiteral("99"), true},
      {"to empty", QStringLiteral("1"), "", QString(), true},
      {"empty to empty", QString(), "", QString(), false},
      // Two bytes, one character: the lengths differ.
      {"same non-ASCII", QString(QChar(0xFC)), "\xC3\xBC", QString(QChar(0xFC)), false},
      // Two units, two bytes that are one character.
      {"non-ASCII, same byte count", QStringLiteral("ab"), "\xC3\xBC", QString(QChar(0xFC)), true},
      // A unit of the byte's own value is no match for a lead byte.
      {"unit equal to a lead byte", QString(QChar(0xC3)) + QChar(0xBC), "\xC3\xBC",
       QString(QChar(0xFC)), true},
      {"non-ASCII after a same prefix", QStringLiteral(" 1 ab"), " 1 \xC3\xBC",
       QStringLiteral(" 1 ") + QChar(0xFC), true},
      {"from non-ASCII to ASCII", QStringLiteral(" ") + QChar(0xFC), " x", QStringLiteral(" x"),
       true},
  };
  for (const Case& c : cases) {
    TStringGridModel m(7, 3);
    m.SetCell(2, 1, c.before);
    m.Flush();
    const int flushes = m.FlushCount();
    const QString held = m.Cell(2, 1);
    m.SetCellUtf8(2, 1, c.utf8);
    EXPECT_EQ(m.Cell(2, 1), c.after) << c.name;
    EXPECT_EQ(held, c.before) << c.name;
    m.Flush();
    EXPECT_EQ(m.FlushCount() - flushes, c.changed ? 1 : 0) << c.name;
    // No other cell is touched.
    EXPECT_EQ(m.Cell(1, 1), QString()) << c.name;
    EXPECT_EQ(m.Cell(2, 2), QString()) << c.name;
  }
}

TEST(StringGrid, RowsRemovedBeforeTheFrameAreNotReported) {
  TStringGrid g(7, 10);
  QSignalSpy changed(g.model(), &QAbstractItemModel::dataChanged);
  g.SetCell(3, 9, "gone");
  g.SetRowCount(2);
  g.Model().Flush();
  EXPECT_EQ(changed.count(), 0);
  g.SetCell(3, 9, "x");  // now outside
  g.SetCell(3, 1, "kept");
  g.Model().Flush();
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
}

}  // namespace
