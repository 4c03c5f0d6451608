#include "widgets/console_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGlyphRun>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <limits>

namespace {

// Blank space left of the text, as a text field's document margin.
constexpr int TextMarginPx = 4;
// How often a drag past the top or bottom edge scrolls one more line.
constexpr int AutoScrollMs = 50;
// A flood scrolls past faster than anyone reads: 25 pictures a second look
// smooth, and painting once per 10 ms tick would cost four times as much.
constexpr int RepaintMs = 40;

QString Latin1(std::string_view s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

bool WordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return QChar(u).isLetterOrNumber() || c == '_';
}

}  // namespace

TConsoleView::TConsoleView(QWidget* parent, size_t cap) : QAbstractScrollArea(parent), lines_(cap) {
  setFocusPolicy(Qt::StrongFocus);
  verticalScrollBar()->installEventFilter(this);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
  LoadGlyphs();
  UpdateScrollBars();
}

// ---------------------------------------------------------------------------
// Memo operations

void TConsoleView::Add(std::string_view line) {
  BeforeChange();
  lines_.Add(line);
  AfterChange();
}

void TConsoleView::AddLines(std::span<const std::string> lines) {
  if (lines.empty()) return;
  BeforeChange();
  lines_.AddLines(lines);
  AfterChange();
}

void TConsoleView::AppendToLast(std::string_view text) {
  BeforeChange();
  lines_.AppendToLast(text);
  AfterChange();
}

void TConsoleView::Clear() {
  lines_.Clear();
  syncPending_ = false;
  anchor_ = cursor_ = TextPos{};
  selecting_ = false;
  autoScroll_.stop();
  UpdateScrollBars();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
}

QString TConsoleView::Text() const {
  QString out;
  for (size_t i = 0; i < lines_.Count(); ++i) {
    if (i) out += QLatin1Char('\n');
    out += Latin1(lines_.Line(i));
  }
  return out;
}

void TConsoleView::BeforeChange() {
  if (syncPending_) return;
  pendingDropped_ = lines_.Dropped();
  const QScrollBar* v = verticalScrollBar();
  pendingFollow_ = v->value() >= v->maximum();
}

void TConsoleView::AfterChange() {
  syncPending_ = true;
  // The first change after a quiet spell shows at once, later ones with the
  // next picture.
  if (repaint_.isActive()) return;
  Sync();
  repaint_.start(RepaintMs, this);
}

void TConsoleView::Sync() {
  if (!syncPending_) return;
  syncPending_ = false;
  const uint64_t gone = lines_.Dropped() - pendingDropped_;
  QScrollBar* v = verticalScrollBar();
  const int top = v->value();
  KeepSelectionInside();
  UpdateScrollBars();
  if (pendingFollow_) {
    v->setValue(v->maximum());
  } else {
    // Scrolled up: the same text stays in view while old lines leave the
    // top, until it is dropped itself.
    v->setValue(static_cast<int>(std::max<int64_t>(0, top - static_cast<int64_t>(gone))));
  }
  viewport()->update();
}

bool TConsoleView::eventFilter(QObject* watched, QEvent* e) {
  // The user takes the vertical scroll bar: it first shows where the lines
  // are now.
  if (watched == verticalScrollBar()) {
    const QEvent::Type t = e->type();
    if (t == QEvent::MouseButtonPress || t == QEvent::Wheel || t == QEvent::KeyPress) Sync();
  }
  return QAbstractScrollArea::eventFilter(watched, e);
}

TConsoleView::TextPos TConsoleView::Kept(TextPos p) const {
  return p.line < lines_.Dropped() ? TextPos{lines_.Dropped(), 0} : p;
}

void TConsoleView::KeepSelectionInside() {
  anchor_ = Kept(anchor_);
  cursor_ = Kept(cursor_);
}

// ---------------------------------------------------------------------------
// Geometry

int TConsoleView::LineHeight() const {
  return std::max(fontMetrics().lineSpacing(), 1);
}

int TConsoleView::RowsInView() const {
  return std::max(viewport()->height() / LineHeight(), 1);
}

int TConsoleView::TextLeft() const {
  return TextMarginPx - horizontalScrollBar()->value();
}

int TConsoleView::TopLine() {
  Sync();
  return verticalScrollBar()->value();
}

bool TConsoleView::FollowsNewest() {
  Sync();
  return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TConsoleView::UpdateScrollBars() {
  const int rows = RowsInView();
  QScrollBar* v = verticalScrollBar();
  v->setPageStep(rows);
  v->setRange(0, std::max(static_cast<int>(lines_.Count()) - rows, 0));

  const int charWidth = std::max(fontMetrics().horizontalAdvance(QLatin1Char('M')), 1);
  const int64_t textWidth =
      static_cast<int64_t>(lines_.LongestLine() + 1) * charWidth + 2 * TextMarginPx;
  QScrollBar* h = horizontalScrollBar();
  h->setSingleStep(charWidth);
  h->setPageStep(viewport()->width());
  h->setRange(0, static_cast<int>(std::clamp<int64_t>(textWidth - viewport()->width(), 0,
                                                      std::numeric_limits<int>::max())));
}

void TConsoleView::LoadGlyphs() {
  glyphs_ = false;
  raw_ = QRawFont::fromFont(font());
  if (!raw_.isValid()) return;
  QString all(256, Qt::Uninitialized);
  for (int c = 0; c < 256; ++c) all[c] = QChar(c);
  const QList<quint32> idx = raw_.glyphIndexesForString(all);
  if (idx.size() != 256) return;
  const QList<QPointF> adv = raw_.advancesForGlyphIndexes(idx);
  if (adv.size() != 256) return;
  for (size_t c = 0; c < 256; ++c) {
    glyph_[c] = idx[static_cast<qsizetype>(c)];
    advance_[c] = adv[static_cast<qsizetype>(c)].x();
  }
  glyphs_ = true;
}

void TConsoleView::DrawLine(QPainter& p, QPoint base, std::string_view line) const {
  if (!glyphs_) return p.drawText(base, Latin1(line));
  if (line.empty()) return;
  QList<quint32> idx(static_cast<qsizetype>(line.size()));
  QList<QPointF> pos(static_cast<qsizetype>(line.size()));
  qreal x = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    idx[static_cast<qsizetype>(i)] = glyph_[c];
    pos[static_cast<qsizetype>(i)] = QPointF(x, 0);
    x += advance_[c];
  }
  QGlyphRun run;
  run.setRawFont(raw_);
  run.setGlyphIndexes(idx);
  run.setPositions(pos);
  p.drawGlyphRun(base, run);
}

int TConsoleView::XOf(std::string_view line, int col) const {
  col = std::clamp(col, 0, static_cast<int>(line.size()));
  if (!glyphs_) {
    return fontMetrics().horizontalAdvance(Latin1(line.substr(0, static_cast<size_t>(col))));
  }
  qreal x = 0;
  for (int i = 0; i < col; ++i)
    x += advance_[static_cast<unsigned char>(line[static_cast<size_t>(i)])];
  return qRound(x);
}

int TConsoleView::ColumnAt(std::string_view line, int x) const {
  const QFontMetrics fm = fontMetrics();
  qreal left = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const qreal w = glyphs_ ? advance_[c] : fm.horizontalAdvance(QChar(c));
    if (x < left + w / 2) return static_cast<int>(i);
    left += w;
  }
  return static_cast<int>(line.size());
}

TConsoleView::TextPos TConsoleView::PosAt(QPoint p) const {
  const int lh = LineHeight();
  const int row = p.y() >= 0 ? p.y() / lh : -((-p.y() + lh - 1) / lh);
  const int64_t last = static_cast<int64_t>(lines_.Count()) - 1;
  const int64_t want = static_cast<int64_t>(verticalScrollBar()->value()) + row;
  const int64_t idx = std::clamp<int64_t>(want, 0, last);
  const std::string_view line = lines_.Line(static_cast<size_t>(idx));
  int col = ColumnAt(line, p.x() - TextLeft());
  if (want > last) col = static_cast<int>(line.size());  // below the text: its end
  if (want < 0) col = 0;                                 // above it: its start
  return TextPos{lines_.Dropped() + static_cast<uint64_t>(idx), col};
}

// ---------------------------------------------------------------------------
// Selection

QString TConsoleView::SelectedText() const {
  const TextPos a = Kept(anchor_), c = Kept(cursor_);
  if (a == c) return {};
  const TextPos s = std::min(a, c);
  const TextPos e = std::max(a, c);
  const uint64_t first = lines_.Dropped();
  QString out;
  for (uint64_t n = s.line; n <= e.line; ++n) {
    const std::string_view line = lines_.Line(static_cast<size_t>(n - first));
    const size_t c0 = n == s.line ? std::min<size_t>(static_cast<size_t>(s.col), line.size()) : 0;
    const size_t c1 =
        n == e.line ? std::min<size_t>(static_cast<size_t>(e.col), line.size()) : line.size();
    if (n != s.line) out += QLatin1Char('\n');
    if (c1 > c0) out += Latin1(line.substr(c0, c1 - c0));
  }
  return out;
}

void TConsoleView::SelectAll() {
  anchor_ = TextPos{lines_.Dropped(), 0};
  const size_t last = lines_.Count() - 1;
  cursor_ = TextPos{lines_.Dropped() + last, static_cast<int>(lines_.Line(last).size())};
  viewport()->update();
}

void TConsoleView::Copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

QMenu* TConsoleView::CreateContextMenu() {
  auto* menu = new QMenu(this);
  QAction* copy = menu->addAction(tr("&Copy"), this, &TConsoleView::Copy);
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(HasSelection());
  menu->addSeparator();
  QAction* all = menu->addAction(tr("Select All"), this, &TConsoleView::SelectAll);
  all->setShortcut(QKeySequence::SelectAll);
  return menu;
}

QString TConsoleView::DroppedNotice() const {
  if (lines_.Dropped() == 0) return {};
  return tr("%L1 older lines were dropped from the top: the console keeps the newest %L2 lines.")
      .arg(lines_.Dropped())
      .arg(lines_.Cap());
}

// ---------------------------------------------------------------------------
// Events

void TConsoleView::paintEvent(QPaintEvent* e) {
  Sync();
  QPainter p(viewport());
  const QFontMetrics fm = fontMetrics();
  const int lh = LineHeight();
  const int left = TextLeft();
  const int width = viewport()->width();
  const QPalette& pal = palette();
  const bool sel = HasSelection();
  const TextPos s = std::min(anchor_, cursor_);
  const TextPos en = std::max(anchor_, cursor_);
  // The line break of a selected line shows as a little highlight past its
  // end, as in a text field.
  const int breakWidth = std::max(fm.horizontalAdvance(QLatin1Char(' ')), 1);

  const int firstRow = std::max(e->rect().top() / lh, 0);
  const int lastRow = e->rect().bottom() / lh;
  for (int row = firstRow; row <= lastRow; ++row) {
    const size_t idx = static_cast<size_t>(verticalScrollBar()->value() + row);
    if (idx >= lines_.Count()) break;
    const std::string_view line = lines_.Line(idx);
    const int y = row * lh;
    const QPoint base(left, y + fm.ascent());
    const uint64_t n = lines_.Dropped() + idx;
    if (!sel || n < s.line || n > en.line) {
      p.setPen(pal.color(QPalette::Text));
      DrawLine(p, base, line);
      continue;
    }
    const int x0 = left + (n == s.line ? XOf(line, s.col) : 0);
    const int x1 = left + (n == en.line ? XOf(line, en.col)
                                        : XOf(line, static_cast<int>(line.size())) + breakWidth);
    const QRect lineRect(0, y, width, lh);
    const QRect selRect(x0, y, std::max(x1 - x0, 0), lh);
    p.fillRect(selRect, pal.brush(QPalette::Highlight));
    p.save();
    p.setClipRegion(QRegion(lineRect).subtracted(QRegion(selRect)));
    p.setPen(pal.color(QPalette::Text));
    DrawLine(p, base, line);
    p.setClipRect(selRect);
    p.setPen(pal.color(QPalette::HighlightedText));
    DrawLine(p, base, line);
    p.restore();
  }
}

void TConsoleView::resizeEvent(QResizeEvent* e) {
  const bool following = FollowsNewest();  // brought up to date first
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollBars();
  if (following) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TConsoleView::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange) {
    LoadGlyphs();
    UpdateScrollBars();
    viewport()->update();
  }
}

bool TConsoleView::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    const QString notice = DroppedNotice();
    if (notice.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), notice, viewport());
    }
    return true;
  }
  return QAbstractScrollArea::viewportEvent(e);
}

void TConsoleView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  Sync();
  const TextPos at = PosAt(e->position().toPoint());
  if (!(e->modifiers() & Qt::ShiftModifier)) anchor_ = at;
  cursor_ = at;
  selecting_ = true;
  lastDrag_ = e->position().toPoint();
  viewport()->update();
}

void TConsoleView::DragTo(QPoint p) {
  lastDrag_ = p;
  cursor_ = PosAt(p);
  viewport()->update();
}

void TConsoleView::mouseMoveEvent(QMouseEvent* e) {
  if (!selecting_ || !(e->buttons() & Qt::LeftButton)) return;
  Sync();
  DragTo(e->position().toPoint());
  const bool outside = lastDrag_.y() < 0 || lastDrag_.y() >= viewport()->height();
  if (outside && !autoScroll_.isActive()) autoScroll_.start(AutoScrollMs, this);
  if (!outside) autoScroll_.stop();
}

void TConsoleView::timerEvent(QTimerEvent* e) {
  if (e->timerId() == repaint_.timerId()) {
    if (syncPending_) {
      Sync();
    } else {
      repaint_.stop();
    }
    return;
  }
  if (e->timerId() != autoScroll_.timerId()) return QAbstractScrollArea::timerEvent(e);
  QScrollBar* v = verticalScrollBar();
  Sync();
  v->setValue(v->value() + (lastDrag_.y() < 0 ? -1 : 1));
  DragTo(lastDrag_);
}

void TConsoleView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  selecting_ = false;
  autoScroll_.stop();
  // X11's primary selection: what is selected can be pasted with the middle
  // button elsewhere.
  QClipboard* cb = QGuiApplication::clipboard();
  if (HasSelection() && cb->supportsSelection()) cb->setText(SelectedText(), QClipboard::Selection);
}

void TConsoleView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  Sync();
  // The word under the pointer.
  const TextPos at = PosAt(e->position().toPoint());
  const std::string_view line = lines_.Line(static_cast<size_t>(at.line - lines_.Dropped()));
  size_t b = std::min<size_t>(static_cast<size_t>(at.col), line.size());
  size_t end = b;
  while (b > 0 && WordChar(line[b - 1])) --b;
  while (end < line.size() && WordChar(line[end])) ++end;
  anchor_ = TextPos{at.line, static_cast<int>(b)};
  cursor_ = TextPos{at.line, static_cast<int>(end)};
  selecting_ = false;
  viewport()->update();
}

void TConsoleView::keyPressEvent(QKeyEvent* e) {
  Sync();
  QScrollBar* v = verticalScrollBar();
  if (e == QKeySequence::Copy) {
    Copy();
  } else if (e == QKeySequence::SelectAll) {
    SelectAll();
  } else if (e == QKeySequence::MoveToStartOfDocument) {
    v->setValue(0);
  } else if (e == QKeySequence::MoveToEndOfDocument) {
    v->setValue(v->maximum());
  } else {
    QAbstractScrollArea::keyPressEvent(e);
  }
}

void TConsoleView::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = CreateContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(e->globalPos());
}
