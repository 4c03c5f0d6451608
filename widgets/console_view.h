// TConsoleView: a console window of text lines (the receive console, the Tx
// console, the loader's memo). The lines live in a TConsoleLines ring; the
// view draws only the lines on screen, follows the newest line unless the
// user has scrolled up, and lets the user select text and copy it.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPoint>
#include <QRawFont>
#include <QString>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "widgets/console_lines.h"

class QMenu;
class QPainter;

class TConsoleView final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TConsoleView(QWidget* parent = nullptr, size_t cap = ConsoleMaxLines);

  // The memo operations; lines are 8-bit text, shown as Latin-1.
  void Add(std::string_view line);
  // A tick's lines in one call: one scroll bar update and at most one
  // repaint however many lines there are.
  void AddLines(std::span<const std::string> lines);
  void AppendToLast(std::string_view text);
  void Clear();
  const TConsoleLines& Lines() const { return lines_; }
  std::vector<std::string> AllLines() const { return lines_.AllLines(); }
  // Every line, LF between them.
  QString Text() const;

  // Selection, LF between lines; empty when nothing is selected.
  QString SelectedText() const;
  void SelectAll();
  // The selection to the clipboard; nothing when none.
  void Copy() const;
  // "Copy" and "Select All", as the right button shows them; the caller
  // owns the menu.
  QMenu* CreateContextMenu();

  // The line shown at the top of the view, as an index into Lines().
  int TopLine();
  // True while the view shows the newest line and keeps it in view.
  bool FollowsNewest();
  // Why the oldest lines are missing; empty while none were dropped. The
  // view's tooltip says it.
  QString DroppedNotice() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // A place in the text: line counted from the first line added since the
  // last Clear, so it stays on its text while old lines are dropped.
  struct TextPos {
    uint64_t line = 0;
    int col = 0;
    auto operator<=>(const TextPos&) const = default;
  };

  // Around every change of the lines: the scroll bars and the picture
  // follow at most every RepaintMs, since a scroll bar repainted on every
  // tick costs more than the lines themselves.
  void BeforeChange();
  void AfterChange();
  // Brings the scroll bars up to the lines; run before anything reads them
  // or lets the user move them.
  void Sync();
  void UpdateScrollBars();
  int RowsInView() const;
  int LineHeight() const;
  int TextLeft() const;
  // The place under a point of the viewport, clamped into the text.
  TextPos PosAt(QPoint p) const;
  // Column of the character boundary nearest to x (pixels from the text's
  // left edge) in one line.
  int ColumnAt(std::string_view line, int x) const;
  int XOf(std::string_view line, int col) const;
  void LoadGlyphs();
  void DrawLine(QPainter& p, QPoint base, std::string_view line) const;
  bool HasSelection() const { return anchor_ != cursor_; }
  void KeepSelectionInside();
  // A place moved down to the first line kept when its line was dropped.
  TextPos Kept(TextPos p) const;
  void DragTo(QPoint p);

  TConsoleLines lines_;
  TextPos anchor_, cursor_;
  bool selecting_ = false;
  QPoint lastDrag_;
  QBasicTimer autoScroll_;
  // The glyphs of the 256 Latin-1 characters in the view's font: lines are
  // drawn from them without text shaping, which would cost more than the
  // lines themselves; hit tests use the same advances. Without them (no
  // raw font), lines go through drawText.
  QRawFont raw_;
  std::array<quint32, 256> glyph_{};
  std::array<qreal, 256> advance_{};
  bool glyphs_ = false;
  QBasicTimer repaint_;
  // Changes not yet shown: the dropped count and whether the view followed
  // the newest line before the first of them.
  bool syncPending_ = false;
  uint64_t pendingDropped_ = 0;
  bool pendingFollow_ = true;
};
