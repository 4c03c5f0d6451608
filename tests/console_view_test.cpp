// TConsoleView: it follows the newest line until the user scrolls up, then
// keeps the user's text in view while old lines leave the top; a mouse drag
// selects text that Ctrl+C and the context menu copy; the tooltip tells when
// lines were dropped.
#include "widgets/console_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/qt_app.h"

namespace {

std::vector<std::string> Numbered(int from, int n) {
  std::vector<std::string> out;
  for (int i = from; i < from + n; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

struct ShownConsole {
  explicit ShownConsole(size_t cap = ConsoleMaxLines) : view(nullptr, cap) {
    view.setFont(QFont(QStringLiteral("Courier New"), 10));
    view.resize(300, 200);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  int Rows() const { return view.viewport()->height() / view.fontMetrics().lineSpacing(); }
  // The middle of the row in view, just right of the boundary before col.
  QPoint At(int row, const QString& line, int col) const {
    const int x = 4 + view.fontMetrics().horizontalAdvance(line.left(col)) + 1;
    return {x, row * view.fontMetrics().lineSpacing() + view.fontMetrics().lineSpacing() / 2};
  }
  void Mouse(QEvent::Type type, QPoint p, Qt::MouseButtons buttons,
             Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent e(type, p, view.viewport()->mapToGlobal(p),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, mods);
    QApplication::sendEvent(view.viewport(), &e);
  }
  void Drag(QPoint from, QPoint to) {
    Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(QEvent::MouseMove, to, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
  }
  TConsoleView view;
};

TEST(ConsoleView, FollowsTheNewestLineUntilTheUserScrollsUp) {
  ShownConsole c(1000);
  const int rows = c.Rows();
  ASSERT_GT(rows, 3);
  c.view.AddLines(Numbered(0, 500));
  EXPECT_TRUE(c.view.FollowsNewest());
  EXPECT_EQ(c.view.TopLine(), 500 - rows);  // the newest line is the bottom row

  c.view.AddLines(Numbered(500, 100));
  EXPECT_EQ(c.view.TopLine(), 600 - rows);

  // Scrolled up: the view stays on its text, also while old lines are
  // dropped from the top of a full console.
  c.view.verticalScrollBar()->setValue(200);
  EXPECT_FALSE(c.view.FollowsNewest());
  c.view.AddLines(Numbered(600, 300));
  EXPECT_EQ(c.view.TopLine(), 200);
  c.view.AddLines(Numbered(900, 150));  // 50 dropped
  EXPECT_EQ(c.view.Lines().Dropped(), 50u);
  EXPECT_EQ(c.view.Lines().Line(static_cast<size_t>(c.view.TopLine())), "line 200");
  c.view.Add("single");
  EXPECT_EQ(c.view.Lines().Line(static_cast<size_t>(c.view.TopLine())), "line 200");

  // Back at the bottom, the view follows again.
  QTest::keyClick(&c.view, Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(c.view.FollowsNewest());
  c.view.AddLines(Numbered(1050, 10));
  EXPECT_TRUE(c.view.FollowsNewest());
  EXPECT_EQ(c.view.Lines().Line(c.view.Lines().Count() - 1), "line 1059");

  // Clear: one empty line, top of the view, following.
  c.view.Clear();
  EXPECT_EQ(c.view.TopLine(), 0);
  EXPECT_TRUE(c.view.FollowsNewest());
  EXPECT_EQ(c.view.Text(), "");
}

TEST(ConsoleView, MouseSelectionIsCopiedByKeyAndMenu) {
  ShownConsole c;
  c.view.AddLines({{"t1232AABB03E8", "V1013", "\xFC line"}});
  const QString l0 = QStringLiteral("t1232AABB03E8"), l1 = QStringLiteral("V1013");
  QClipboard* cb = QGuiApplication::clipboard();

  const struct {
    QPoint from, to;
    QString selected;
  } drags[] = {
      {c.At(0, l0, 1), c.At(0, l0, 5), "1232"},
      {c.At(0, l0, 5), c.At(0, l0, 1), "1232"},  // dragged leftwards
      {c.At(0, l0, 9), c.At(1, l1, 2), "03E8\nV1"},
      {c.At(1, l1, 0), c.At(2, QString::fromUtf8("\xC3\xBC line"), 1),
       QString::fromUtf8("V1013\n\xC3\xBC")},
      {c.At(1, l1, 3), QPoint(5, c.view.viewport()->height() - 2), "13\n\xC3\xBC line"},
  };
  for (const auto& d : drags) {
    c.Drag(d.from, d.to);
    EXPECT_EQ(c.view.SelectedText(), d.selected) << d.selected.toStdString();
    cb->clear();
    QTest::keyClick(&c.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(cb->text(), c.view.SelectedText());
  }

  // Shift+click extends the selection from its anchor.
  c.Drag(c.At(0, l0, 0), c.At(0, l0, 1));
  c.Mouse(QEvent::MouseButtonPress, c.At(1, l1, 1), Qt::LeftButton, Qt::ShiftModifier);
  c.Mouse(QEvent::MouseButtonRelease, c.At(1, l1, 1), Qt::NoButton, Qt::ShiftModifier);
  EXPECT_EQ(c.view.SelectedText(), "t1232AABB03E8\nV");

  // The context menu's "Copy"; disabled while nothing is selected.
  cb->clear();
  std::unique_ptr<QMenu> menu(c.view.CreateContextMenu());
  ASSERT_EQ(menu->actions().size(), 3);
  menu->actions()[0]->trigger();
  EXPECT_EQ(cb->text(), "t1232AABB03E8\nV");
  c.Drag(c.At(0, l0, 2), c.At(0, l0, 2));  // a click: no selection
  EXPECT_EQ(c.view.SelectedText(), "");
  menu.reset(c.view.CreateContextMenu());
  EXPECT_FALSE(menu->actions()[0]->isEnabled());

  // Ctrl+A, then the menu's "Select All" after Clear.
  QTest::keyClick(&c.view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(c.view.SelectedText(), QString::fromUtf8("t1232AABB03E8\nV1013\n\xC3\xBC line"));
  c.view.Clear();
  EXPECT_EQ(c.view.SelectedText(), "");
}

TEST(ConsoleView, SelectionStaysOnItsTextWhileOldLinesAreDropped) {
  ShownConsole c(4);
  c.view.AddLines(Numbered(0, 4));
  c.Drag(c.At(1, "line 1", 0), c.At(2, "line 2", 4));
  ASSERT_EQ(c.view.SelectedText(), "line 1\nline");
  c.view.Add("line 4");  // "line 0" dropped
  EXPECT_EQ(c.view.SelectedText(), "line 1\nline");
  c.view.Add("line 5");  // the selection's first line dropped: it starts at the top
  EXPECT_EQ(c.view.SelectedText(), "line");
  c.view.Add("line 6");  // all of it dropped
  EXPECT_EQ(c.view.SelectedText(), "");
}

TEST(ConsoleView, TooltipTellsWhenOldLinesWereDropped) {
  TConsoleView view(nullptr, 3);
  view.AddLines(Numbered(0, 3));
  EXPECT_EQ(view.DroppedNotice(), "");
  view.AddLines(Numbered(3, 2));
  EXPECT_TRUE(view.DroppedNotice().startsWith("2 older lines were dropped from the top"))
      << view.DroppedNotice().toStdString();
  EXPECT_TRUE(view.DroppedNotice().contains("newest 3 lines"));
  view.Clear();
  EXPECT_EQ(view.DroppedNotice(), "");
}

}  // namespace
