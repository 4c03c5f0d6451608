#include "widgets/string_grid.h"

#include <QFocusEvent>
#include <QFont>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "widgets/named.h"

// ---------------------------------------------------------------------------
// Model

TStringGridModel::TStringGridModel(int cols, int rows, QObject* parent)
    : QAbstractTableModel(parent),
      cols_(std::max(cols, 1)),
      rows_(std::max(rows, 1)),
      cells_(static_cast<size_t>(rows_) * static_cast<size_t>(cols_)),
      notes_(cells_.size()) {
  frame_.setSingleShot(true);
  frame_.setInterval(TStringGrid::FrameMs);
  frame_.setTimerType(Qt::PreciseTimer);
  connect(&frame_, &QTimer::timeout, this, &TStringGridModel::Flush);
}

const QString& TStringGridModel::Cell(int col, int row) const {
  static const QString none;
  if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return none;
  return cells_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)];
}

void TStringGridModel::SetCell(int col, int row, const QString& text) {
  if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return;
  QString& cell =
      cells_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)];
  if (cell == text) return;
  cell = text;
  MarkDirty(col, row);
}

void TStringGridModel::SetCellUtf8(int col, int row, std::string_view utf8) {
  if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return;
  QString& cell =
      cells_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)];
  const auto n = static_cast<qsizetype>(utf8.size());
  const auto byte = [&](qsizetype i) {
    return static_cast<unsigned char>(utf8[static_cast<size_t>(i)]);
  };
  if (cell.size() == n) {
    // A byte from 0x80 is part of a longer character: never equal to one
    // UTF-16 unit, whatever its value.
    const QChar* have = cell.constData();
    qsizetype i = 0;
    while (i < n && byte(i) < 0x80 && have[i].unicode() == byte(i)) ++i;
    if (i == n) return;
    qsizetype j = i;
    while (j < n && byte(j) < 0x80) ++j;
    if (j == n) {
      QChar* d = cell.data();  // detaches only while a painted copy is still held
      for (; i < n; ++i) d[i] = QChar(byte(i));
      MarkDirty(col, row);
      return;
    }
  }
  QString text = QString::fromUtf8(utf8.data(), n);
  if (cell == text) return;
  cell = std::move(text);
  MarkDirty(col, row);
}

const QString& TStringGridModel::CellNote(int col, int row) const {
  static const QString none;
  if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return none;
  return notes_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)];
}

void TStringGridModel::SetCellNote(int col, int row, const QString& note) {
  if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return;
  QString& n =
      notes_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)];
  if (n == note) return;
  n = note;
  MarkDirty(col, row);
}

void TStringGridModel::MarkDirty(int col, int row) {
  if (row == 0) {
    headerDirty_ = true;
  } else if (dirtyTop_ > dirtyBottom_) {
    dirtyTop_ = dirtyBottom_ = row;
    dirtyLeft_ = dirtyRight_ = col;
  } else {
    dirtyTop_ = std::min(dirtyTop_, row);
    dirtyBottom_ = std::max(dirtyBottom_, row);
    dirtyLeft_ = std::min(dirtyLeft_, col);
    dirtyRight_ = std::max(dirtyRight_, col);
  }
  if (!frame_.isActive()) frame_.start();
}

void TStringGridModel::Flush() {
  frame_.stop();
  if (headerDirty_) {
    headerDirty_ = false;
    ++flushes_;
    emit headerDataChanged(Qt::Horizontal, 0, cols_ - 1);
  }
  // Rows removed since the writes may have emptied the rectangle.
  dirtyBottom_ = std::min(dirtyBottom_, rows_ - 1);
  if (dirtyTop_ <= dirtyBottom_) {
    const QModelIndex tl = index(dirtyTop_ - 1, dirtyLeft_);
    const QModelIndex br = index(dirtyBottom_ - 1, dirtyRight_);
    dirtyTop_ = 1;
    dirtyBottom_ = 0;
    ++flushes_;
    emit dataChanged(tl, br, {Qt::DisplayRole, Qt::ForegroundRole, Qt::ToolTipRole});
  }
  dirtyTop_ = 1;
  dirtyBottom_ = 0;
}

void TStringGridModel::SetRowCount(int rows) {
  rows = std::max(rows, 1);
  if (rows == rows_) return;
  const size_t cols = static_cast<size_t>(cols_);
  if (rows > rows_) {
    beginInsertRows({}, rows_ - 1, rows - 2);
    cells_.resize(static_cast<size_t>(rows) * cols);
    notes_.resize(cells_.size());
    rows_ = rows;
    endInsertRows();
  } else {
    beginRemoveRows({}, rows - 1, rows_ - 2);
    cells_.resize(static_cast<size_t>(rows) * cols);
    notes_.resize(cells_.size());
    rows_ = rows;
    endRemoveRows();
  }
}

int TStringGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_ - 1;
}

int TStringGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : cols_;
}

QVariant TStringGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return Cell(index.column(), index.row() + 1);
    case Qt::ToolTipRole:
    case Qt::ForegroundRole: {
      const QString& note = CellNote(index.column(), index.row() + 1);
      if (note.isEmpty()) return {};
      if (role == Qt::ToolTipRole) return note;
      return QColor::fromRgb(TStringGrid::NoteColour);
    }
    default:
      return {};
  }
}

QVariant TStringGridModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return Cell(section, 0);
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags TStringGridModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---------------------------------------------------------------------------
// Delegate: the cell as Qt draws it, then the window's hook.

class TStringGrid::Delegate final : public QStyledItemDelegate {
 public:
  explicit Delegate(TStringGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    if (grid_->OnDrawCell) {
      painter->save();
      grid_->OnDrawCell(index.column(), index.row() + 1, option.rect, *painter);
      painter->restore();
    }
  }

 private:
  TStringGrid* grid_;
};

// ---------------------------------------------------------------------------
// View

TStringGrid::TStringGrid(int cols, int rows, QWidget* parent)
    : QTableView(parent), model_(cols, rows, this), delegate_(new Delegate(this)) {
  setModel(&model_);
  setItemDelegate(delegate_);

  const QFont f = CourierFont(ConsoleFontPx, true);
  setFont(f);
  horizontalHeader()->setFont(f);

  setShowGrid(true);
  setWordWrap(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setTextElideMode(Qt::ElideNone);
  setCornerButtonEnabled(false);

  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(DefaultRowHeight);
  QHeaderView* h = horizontalHeader();
  h->setSectionResizeMode(QHeaderView::Interactive);
  h->setMinimumSectionSize(1);
  h->setHighlightSections(false);
  h->setSectionsClickable(false);
  h->setStretchLastSection(false);
  h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  h->setFixedHeight(DefaultRowHeight);

  h->installEventFilter(this);
}

void TStringGrid::SetRowCount(int rows) {
  model_.SetRowCount(rows);
}

void TStringGrid::SetCell(int col, int row, std::string_view utf8) {
  model_.SetCellUtf8(col, row, utf8);
}

void TStringGrid::SetCellText(int col, int row, const QString& text) {
  model_.SetCell(col, row, text);
}

QString TStringGrid::Cell(int col, int row) const {
  return model_.Cell(col, row);
}
int TStringGrid::RowCount() const {
  return model_.RowCount();
}
int TStringGrid::ColCount() const {
  return model_.ColCount();
}

void TStringGrid::SetColWidth(int col, int width) {
  setColumnWidth(col, std::max(width, 0));
}
int TStringGrid::ColWidth(int col) const {
  return columnWidth(col);
}

QPoint TStringGrid::Selection() const {
  const QModelIndexList sel = selectionModel()->selectedIndexes();
  if (sel.isEmpty()) return {-1, -1};
  return {sel.first().column(), sel.first().row() + 1};
}

void TStringGrid::SetEmptySelection() {
  selectionModel()->clearSelection();
  selectionModel()->clearCurrentIndex();
}

void TStringGrid::SelectCell(int col, int row) {
  const QModelIndex i = model_.index(row - 1, col);
  if (!i.isValid()) return;
  selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
}

QPoint TStringGrid::MouseToCell(QPoint p) const {
  const QHeaderView* h = horizontalHeader();
  if (h->isVisible() && h->geometry().contains(p)) {
    const int col = h->logicalIndexAt(p.x() - h->geometry().left());
    return col < 0 ? QPoint(-1, -1) : QPoint(col, 0);
  }
  if (!viewport()->geometry().contains(p)) return {-1, -1};
  const QPoint v = p - viewport()->geometry().topLeft();
  const int col = columnAt(v.x());
  const int row = rowAt(v.y());
  if (col < 0 || row < 0) return {-1, -1};
  return {col, row + 1};
}

QRect TStringGrid::CellRect(int col, int row) const {
  if (row < 1) return {};
  return visualRect(model_.index(row - 1, col));
}

int TStringGrid::LeftCol() const {
  return horizontalHeader()->logicalIndexAt(0);
}
int TStringGrid::TopRow() const {
  return rowAt(0) + 1;
}

void TStringGrid::SetTopRow(int row) {
  verticalScrollBar()->setValue(std::max(row - 1, 0));
}

void TStringGrid::focusOutEvent(QFocusEvent* e) {
  QTableView::focusOutEvent(e);
  if (OnExit) OnExit();
}

bool TStringGrid::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress && OnMouseDown && watched == horizontalHeader()) {
    auto* me = static_cast<QMouseEvent*>(e);
    OnMouseDown(me->button(), horizontalHeader()->mapTo(this, me->position().toPoint()));
  }
  return QTableView::eventFilter(watched, e);
}

void TStringGrid::mousePressEvent(QMouseEvent* e) {
  // The grid moves its focus cell first, then the window's handler runs.
  QTableView::mousePressEvent(e);
  if (OnMouseDown) OnMouseDown(e->button(), viewport()->mapTo(this, e->position().toPoint()));
}

void TStringGrid::scrollContentsBy(int dx, int dy) {
  QTableView::scrollContentsBy(dx, dy);
  // Scroll up and down only: any sideways move snaps back to column 0.
  if (horizontalScrollBar()->value() != 0) {
    horizontalScrollBar()->setValue(0);
    return;  // the reset scrolls again and reports then
  }
  if (OnTopLeftChanged && (dx != 0 || dy != 0)) OnTopLeftChanged();
}
