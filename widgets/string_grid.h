// TStringGrid: a grid of text cells addressed by column and row, with one
// fixed header row shown as row 0 (it stays in place while the rows scroll).
// Cell writes land in the model's arrays at once and are shown at most once
// per screen frame, so one row rewritten tens of thousands of times a second
// costs a string store per write, not a repaint.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <string_view>
#include <vector>

class TStringGridModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  TStringGridModel(int cols, int rows, QObject* parent = nullptr);

  // Grid coordinates: row 0 is the header row.
  void SetCell(int col, int row, const QString& text);
  // The same from UTF-8 (valid only during the call). ASCII of a cell's
  // present length is compared and written in place: no conversion and no
  // allocation for a row rewritten with every frame.
  void SetCellUtf8(int col, int row, std::string_view utf8);
  const QString& Cell(int col, int row) const;
  // A cell with a note shows its text in NoteColour and the note as its
  // tooltip; an empty note takes the mark away.
  void SetCellNote(int col, int row, const QString& note);
  const QString& CellNote(int col, int row) const;
  void SetRowCount(int rows);
  int RowCount() const { return rows_; }
  int ColCount() const { return cols_; }

  // Shows what was written since the last frame; the timer calls it.
  void Flush();
  // dataChanged emits so far (what the view repaints on).
  int FlushCount() const { return flushes_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  void MarkDirty(int col, int row);

  int cols_;
  int rows_;
  std::vector<QString> cells_;  // rows_ * cols_, row-major
  std::vector<QString> notes_;  // the same cells' notes, mostly empty
  QTimer frame_;
  // Dirty rectangle in grid rows/columns; top > bottom when clean.
  int dirtyTop_ = 1, dirtyBottom_ = 0, dirtyLeft_ = 0, dirtyRight_ = -1;
  bool headerDirty_ = false;
  int flushes_ = 0;
};

class TStringGrid final : public QTableView {
  Q_OBJECT

 public:
  static constexpr int DefaultRowHeight = 20;
  // Every refresh waits for the next frame at most this long.
  static constexpr int FrameMs = 16;
  // Text colour of a cell with a note (dark orange: apart from the black
  // text and the red underline).
  static constexpr QRgb NoteColour = 0xB85C00;

  TStringGrid(int cols, int rows, QWidget* parent = nullptr);

  // Row count with the header row; a cell's text as UTF-8 (valid only
  // during the call).
  void SetRowCount(int rows);
  void SetCell(int col, int row, std::string_view utf8);

  void SetCellText(int col, int row, const QString& text);
  QString Cell(int col, int row) const;
  void SetCellNote(int col, int row, const QString& note) { model_.SetCellNote(col, row, note); }
  int RowCount() const;
  int ColCount() const;

  void SetColWidth(int col, int width);
  int ColWidth(int col) const;

  // The selected cell as (column, row), (-1, -1) when none.
  QPoint Selection() const;
  void SetEmptySelection();
  void SelectCell(int col, int row);

  // A point in the grid's own coordinates to (column, row); (-1, -1) when
  // no cell is there.
  QPoint MouseToCell(QPoint p) const;
  // A cell's rectangle in viewport coordinates (where OnDrawCell paints).
  QRect CellRect(int col, int row) const;

  // The first column shown; always 0, the grid never scrolls sideways.
  int LeftCol() const;
  int TopRow() const;
  void SetTopRow(int row);

  TStringGridModel& Model() { return model_; }

  // Hooks for the window's handlers.
  std::function<void(int col, int row, const QRect& rect, QPainter& painter)> OnDrawCell;
  std::function<void(Qt::MouseButton button, QPoint pos)> OnMouseDown;  // grid coordinates
  std::function<void()> OnExit;
  std::function<void()> OnTopLeftChanged;

 protected:
  void focusOutEvent(QFocusEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  class Delegate;

  TStringGridModel model_;
  Delegate* delegate_;
};
