#include "dbc/plot_window.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "widgets/named.h"

namespace {

// One wheel notch shows this share of the range, around the mouse.
constexpr double PlotWheelZoom = 0.8;
constexpr double WheelNotch = 120;
// Vertical zoom: from a millionth of a signal's range to a thousand times it.
constexpr double MinVerticalZoom = 1e-6;
constexpr double MaxVerticalZoom = 1e3;
// Grid rows wanted: one per this many pixels of height, within limits.
constexpr int PixelsPerDivision = 60;
constexpr int MinDivisions = 2;
constexpr int MaxDivisions = 10;
// Room between time labels, in widths of the widest label.
constexpr double TimeLabelRoom = 1.8;
// A piece of a curve this many times taller than wide is drawn unsmoothed.
constexpr double SteepSlope = 2;
constexpr int Gap = 8;
// Share of a signal's range left free above and below its values.
constexpr double Headroom = 0.03;
constexpr int CursorMarker = 3;

const QColor Background(255, 255, 255);
const QColor GridColour(229, 231, 235);
const QColor FrameColour(156, 163, 175);
const QColor TextColour(31, 41, 55);
const QColor MutedText(107, 114, 128);
const QColor LegendBackground(248, 249, 251);
const QColor LegendBorder(209, 213, 219);
const QColor CursorColour(55, 65, 81);

QString Utf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString WithUnit(const std::string& text, const std::string& unit) {
  return unit.empty() ? Utf8(text) : Utf8(text) + QLatin1Char(' ') + Utf8(unit);
}

}  // namespace

TPlotView::TPlotView(const TPlotSet& set, QWidget* parent) : QWidget(parent), set_(set) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 200);
}

QColor TPlotView::SignalColour(size_t colour) {
  // Ten colours apart in hue and lightness, all readable on white.
  static const QColor palette[PlotMaxSignals] = {
      QColor(31, 119, 180),  QColor(255, 127, 14), QColor(44, 160, 44),   QColor(214, 39, 40),
      QColor(148, 103, 189), QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127),
      QColor(188, 189, 34),  QColor(23, 190, 207)};
  return palette[colour % PlotMaxSignals];
}

void TPlotView::Invalidate() {
  layerValid_ = false;
  update();
}

void TPlotView::SetFollowing(bool on) {
  if (following_ == on) return;
  following_ = on;
  if (on && !all_) span_ = std::clamp(t1_ - t0_, PlotMinSpan, PlotMaxSpan);
  Follow();
  Invalidate();
  emit ViewChanged();
}

void TPlotView::SetSpan(double seconds) {
  all_ = chosenAll_ = false;
  span_ = chosenSpan_ = std::clamp(seconds, PlotMinSpan, PlotMaxSpan);
  t0_ = t1_ - span_;
  Follow();
  Invalidate();
  emit ViewChanged();
}

void TPlotView::SetSpanAll() {
  all_ = chosenAll_ = true;
  double oldest = 0;
  double newest = 0;
  if (set_.TimeSpan(oldest, newest)) {
    t1_ = newest;
    t0_ = newest - std::max(newest - oldest, PlotMinSpan);
  }
  Follow();
  Invalidate();
  emit ViewChanged();
}

void TPlotView::SetView(double t0, double t1) {
  const double span = std::clamp(t1 - t0, PlotMinSpan, PlotMaxSpan);
  const double mid = (t0 + t1) / 2;
  following_ = false;
  all_ = false;
  t0_ = mid - span / 2;
  t1_ = mid + span / 2;
  span_ = span;
  Invalidate();
  emit ViewChanged();
}

void TPlotView::ResetZoom() {
  vy0_ = 0;
  vy1_ = 1;
  frozen_.clear();
  following_ = true;
  span_ = chosenSpan_;
  all_ = chosenAll_;
  Follow();
  Invalidate();
  emit ViewChanged();
}

std::optional<double> TPlotView::CursorTime() const {
  if (pinned_) return pinned_;
  if (hoverX_) return XToTime(*hoverX_ + 0.5);
  return std::nullopt;
}

void TPlotView::SetCursorTime(std::optional<double> t) {
  pinned_ = t;
  update();
}

void TPlotView::ClearCursor() {
  pinned_.reset();
  hoverX_.reset();
  update();
}

size_t TPlotView::AxisIndex() const {
  for (size_t i = 0; i < set_.Size(); ++i) {
    if (set_[i].key == axisKey_) return i;
  }
  return 0;
}

std::string TPlotView::AxisSignal() const {
  return set_.Size() ? set_[AxisIndex()].key : std::string();
}

void TPlotView::SetAxisSignal(std::string_view key) {
  axisKey_ = key;
  Invalidate();
}

double TPlotView::TimeToX(double t) const {
  return plot_.left() + (t - t0_) / (t1_ - t0_) * plot_.width();
}

double TPlotView::XToTime(double x) const {
  return t0_ + (x - plot_.left()) / plot_.width() * (t1_ - t0_);
}

double TPlotView::ValueToY(size_t i, double v) {
  if (i >= views_.size() || views_[i].hi <= views_[i].lo) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Pixel centres: the top of the range on the frame's top line, the bottom
  // on its bottom line, so that a flat line at a round value is one sharp row.
  const SignalView& s = views_[i];
  const double bottom = plot_.top() + plot_.height() + 0.5;
  return bottom - (v - s.lo) / (s.hi - s.lo) * plot_.height();
}

QRect TPlotView::PlotArea() {
  Prepare();
  return plot_;
}

const TPlotScale* TPlotView::FrozenScale(const std::string& key) const {
  for (const auto& [k, scale] : frozen_) {
    if (k == key) return &scale;
  }
  return nullptr;
}

void TPlotView::FreezeScales() {
  if (ZoomedVertically()) return;  // held since the zoom began
  frozen_.clear();
  for (size_t i = 0; i < set_.Size() && i < views_.size(); ++i) {
    frozen_.emplace_back(set_[i].key, views_[i].scale);
  }
}

void TPlotView::Follow() {
  if (!following_) return;
  double oldest = 0;
  double newest = 0;
  const bool any = set_.TimeSpan(oldest, newest);
  if (any) t1_ = newest;
  t0_ = t1_ - (all_ && any ? std::max(newest - oldest, PlotMinSpan) : span_);
}

void TPlotView::Prepare() {
  Follow();

  // Layout: axis labels left, time labels below, legend right.
  const QFontMetrics fm(font());
  const int lh = fm.height();
  const int legendWidth = std::clamp(fm.averageCharWidth() * 30, 170, 300);
  const int left = fm.horizontalAdvance(QStringLiteral("-0000000.00")) + Gap;
  const int top = lh + Gap;
  const int bottom = 2 * lh + Gap + 4;
  plot_ = QRect(left, top, std::max(10, width() - left - legendWidth - 2 * Gap),
                std::max(10, height() - top - bottom));
  legend_ = QRect(plot_.right() + 1 + Gap, plot_.top(), legendWidth, plot_.height());
  divisions_ = std::clamp(plot_.height() / PixelsPerDivision, MinDivisions, MaxDivisions);

  // Every curve reduced to the plot's columns, plus one column right of the
  // last, where the newest sample (at the right edge while following) lies.
  const size_t n = static_cast<size_t>(plot_.width());
  t1x_ = t0_ + (t1_ - t0_) * static_cast<double>(n + 1) / static_cast<double>(n);
  views_.resize(set_.Size());
  for (size_t i = 0; i < set_.Size(); ++i) {
    SignalView& v = views_[i];
    v.cols.resize(n + 1);
    set_[i].series.Reduce(t0_, t1x_, v.cols);
    double min = std::numeric_limits<double>::infinity();
    double max = -min;
    for (const TPlotColumn& c : v.cols) {
      if (!c.HasRange()) continue;
      min = std::min(min, c.min);
      max = std::max(max, c.max);
    }
    // The samples either side of the view too: the line between them crosses
    // it even when no sample lies inside.
    const TPlotSeries& series = set_[i].series;
    for (size_t j : {series.LowerBound(t0_) - 1, series.LowerBound(t1x_)}) {
      if (j >= series.Count() || !std::isfinite(series.At(j).v)) continue;
      min = std::min(min, series.At(j).v);
      max = std::max(max, series.At(j).v);
    }
    if (min < max) {
      // Room above and below, so that a value at either end (a switch's 0
      // and 1) does not hide under the frame.
      const double room = (max - min) * Headroom;
      min -= room;
      max += room;
    }
    const TPlotScale* frozen = ZoomedVertically() ? FrozenScale(set_[i].key) : nullptr;
    v.scale = frozen ? *frozen : PlotNiceScale(min, max, divisions_);
    const double range = v.scale.Hi() - v.scale.lo;
    v.lo = v.scale.lo + range * vy0_;
    v.hi = v.scale.lo + range * vy1_;
  }
  drawnRevision_ = set_.Revision();
}

void TPlotView::Refresh() {
  if (set_.Revision() != drawnRevision_) Invalidate();
}

void TPlotView::PaintCurve(QPainter& p, size_t i) {
  const TPlotSeries& series = set_[i].series;
  const SignalView& v = views_[i];
  // One device pixel wide: wider pens go through Qt's stroker, which costs
  // some fifty times as much on a noisy curve.
  QPen pen(SignalColour(set_[i].colour), 0);
  p.setPen(pen);
  line_.clear();
  steep_.clear();
  shallow_.clear();
  // The samples just outside the view join the curve to the plot's edges.
  std::optional<QPointF> before;
  auto flush = [&] {
    before.reset();  // a break between it and the view
    DrawPieces(p);
    line_.clear();
  };
  auto add = [&](QPointF pt) {
    if (before) {
      line_.push_back(*before);
      before.reset();
    }
    if (line_.empty() || line_.back() != pt) line_.push_back(pt);
  };

  // From the last sample before the view, so the line enters from the left.
  const size_t firstIn = series.LowerBound(t0_);
  if (firstIn > 0) {
    const TPlotSample s = series.At(firstIn - 1);
    if (std::isfinite(s.v)) before = QPointF(TimeToX(s.t), ValueToY(i, s.v));
  }
  const double x0 = plot_.left() + 0.5;
  for (size_t k = 0; k < v.cols.size(); ++k) {
    const TPlotColumn& c = v.cols[k];
    if (c.count == 0) continue;
    const double x = x0 + static_cast<double>(k);
    // A value that is not a number breaks the line where it stands.
    if (!std::isfinite(c.first)) flush();
    if (c.HasRange()) {
      // Up and down the column from the end nearer its first value, then
      // to its last value, where the join to the next column starts.
      const bool upward = !(std::abs(c.first - c.max) < std::abs(c.first - c.min));
      add(QPointF(x, ValueToY(i, upward ? c.min : c.max)));
      add(QPointF(x, ValueToY(i, upward ? c.max : c.min)));
      if (std::isfinite(c.last)) add(QPointF(x, ValueToY(i, c.last)));
    }
    if (!std::isfinite(c.last)) flush();
  }
  // On to the first sample after the view.
  const size_t after = series.LowerBound(t1x_);
  if (after < series.Count() && (before || !line_.empty())) {
    const TPlotSample s = series.At(after);
    if (std::isfinite(s.v)) add(QPointF(TimeToX(s.t), ValueToY(i, s.v)));
  }
  flush();
  p.drawLines(shallow_.data(), static_cast<int>(shallow_.size()));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.drawLines(steep_.data(), static_cast<int>(steep_.size()));
  p.setRenderHint(QPainter::Antialiasing, true);
}

void TPlotView::DrawPieces(QPainter& p) {
  // Steep pieces within a pixel column or two (the columns of dense data and
  // the joins between them) look the same unsmoothed and cost a fraction:
  // they are gathered and drawn at once, one crisp pixel wide. Everything
  // else is drawn smoothed.
  if (line_.empty()) return;
  if (line_.size() == 1) {
    p.drawPoint(line_.front());
    return;
  }
  size_t run = 0;  // where the present shallow run starts
  auto endRun = [&](size_t end) {
    if (end == run + 1) {
      shallow_.emplace_back(line_[run], line_[end]);
    } else if (end > run + 1) {
      p.drawPolyline(&line_[run], static_cast<int>(end - run + 1));
    }
  };
  for (size_t k = 1; k < line_.size(); ++k) {
    const QPointF d = line_[k] - line_[k - 1];
    if (std::abs(d.x()) <= 1 && std::abs(d.y()) >= SteepSlope * std::abs(d.x())) {
      endRun(k - 1);
      steep_.emplace_back(line_[k - 1], line_[k]);
      run = k;
    }
  }
  endRun(line_.size() - 1);
}

void TPlotView::PaintLayer(QPainter& p) {
  const QFontMetrics fm(font());
  p.fillRect(rect(), Background);

  // Value grid at the axis signal's round ticks.
  const bool any = set_.Size() > 0;
  const size_t axis = AxisIndex();
  const double plotBottom = plot_.top() + plot_.height();
  std::vector<double> valueTicks;
  double valueStep = 1;
  if (any && !ZoomedVertically()) {
    // The scale's own divisions, from its index so that they stay round.
    const TPlotScale& s = views_[axis].scale;
    valueStep = s.step;
    const double first = std::round(s.lo / s.step);
    for (int k = 0; k <= s.divisions; ++k) valueTicks.push_back((first + k) * s.step);
  } else if (any) {
    valueTicks = PlotTicks(views_[axis].lo, views_[axis].hi, divisions_, valueStep);
  }
  p.setPen(QPen(GridColour, 1));
  for (double v : valueTicks) {
    const double y = std::floor(ValueToY(axis, v)) + 0.5;
    p.drawLine(QPointF(plot_.left(), y), QPointF(plot_.right() + 1, y));
  }

  // Time grid: as many round ticks as their labels leave room for.
  double timeStep = 1;
  std::vector<double> timeTicks;
  for (int wanted = std::max(2, plot_.width() / 70); wanted >= 2; --wanted) {
    timeTicks = PlotTicks(t0_, t1_, wanted, timeStep);
    int widest = 0;
    for (double t : timeTicks) {
      widest = std::max(widest, fm.horizontalAdvance(Utf8(PlotTickText(t, timeStep))));
    }
    if (timeStep / (t1_ - t0_) * plot_.width() >= widest * TimeLabelRoom) break;
  }
  for (double t : timeTicks) {
    const double x = std::round(TimeToX(t)) + 0.5;
    p.drawLine(QPointF(x, plot_.top()), QPointF(x, plotBottom));
  }

  // Curves, the axis signal's last so that it lies on top.
  p.save();
  p.setClipRect(plot_.adjusted(0, 0, 1, 0));
  p.setRenderHint(QPainter::Antialiasing, true);
  for (size_t k = 0; k < set_.Size(); ++k) {
    const size_t i = k == set_.Size() - 1 ? axis : (k >= axis ? k + 1 : k);
    PaintCurve(p, i);
  }
  p.restore();

  // Frame and labels.
  p.setPen(QPen(FrameColour, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(plot_).adjusted(0.5, 0.5, 0.5, 0.5));
  p.setPen(TextColour);
  const int lh = fm.height();
  for (double t : timeTicks) {
    const double x = TimeToX(t);
    p.drawLine(QPointF(std::round(x) + 0.5, plotBottom),
               QPointF(std::round(x) + 0.5, plotBottom + 4));
    const QString text = Utf8(PlotTickText(t, timeStep));
    const int w = fm.horizontalAdvance(text);
    p.drawText(QPointF(x - w / 2.0, plotBottom + 4 + fm.ascent()), text);
  }
  const QString timeTitle = QStringLiteral("Time (s)");
  p.setPen(MutedText);
  p.drawText(QPointF(plot_.center().x() - fm.horizontalAdvance(timeTitle) / 2.0,
                     plotBottom + 4 + lh + fm.ascent()),
             timeTitle);

  if (!any) {
    p.setPen(MutedText);
    p.drawText(plot_, Qt::AlignCenter, QStringLiteral("No signals plotted"));
    return;
  }
  const TPlotSignal& axisSignal = set_[axis];
  const QColor axisColour = SignalColour(axisSignal.colour).darker(135);
  p.setPen(axisColour);
  for (double v : valueTicks) {
    const double y = ValueToY(axis, v);
    p.drawLine(QPointF(plot_.left() - 4, std::floor(y) + 0.5),
               QPointF(plot_.left(), std::floor(y) + 0.5));
    const QString text = Utf8(PlotTickText(v, valueStep));
    p.drawText(QPointF(plot_.left() - 6 - fm.horizontalAdvance(text), y + fm.ascent() / 2.0 - 1),
               text);
  }
  // The axis's signal and unit above it.
  const QString title = axisSignal.unit.empty() ? Utf8(axisSignal.name)
                                                : Utf8(axisSignal.name) + QStringLiteral(" (") +
                                                      Utf8(axisSignal.unit) + QLatin1Char(')');
  QFont bold = font();
  bold.setBold(true);
  p.setFont(bold);
  p.drawText(QPointF(4, plot_.top() - Gap / 2.0 - fm.descent()),
             QFontMetrics(bold).elidedText(title, Qt::ElideRight, plot_.right() - 4));
  p.setFont(font());
}

QString TPlotView::TimeText(double t) const {
  // As many decimals as one pixel of the time axis resolves.
  const double perPixel = (t1_ - t0_) / std::max(1, plot_.width());
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(perPixel))), 0, 9);
  return QStringLiteral("%1 s").arg(t, 0, 'f', decimals);
}

QString TPlotView::Title() const {
  const std::optional<double> t = CursorTime();
  return t ? QStringLiteral("At ") + TimeText(*t) : QStringLiteral("Newest values");
}

QString TPlotView::LegendTitle() {
  Prepare();
  return Title();
}

std::vector<TPlotView::TLegendEntry> TPlotView::Legend() {
  Prepare();
  return Entries();
}

std::vector<TPlotView::TLegendEntry> TPlotView::Entries() const {
  std::vector<TLegendEntry> out;
  const std::optional<double> t = CursorTime();
  for (size_t i = 0; i < set_.Size() && i < views_.size(); ++i) {
    const TPlotSignal& s = set_[i];
    const size_t at = t ? s.series.AtOrBefore(*t) : s.series.Count() - 1;
    TLegendEntry e;
    e.name = Utf8(s.name);
    e.colour = SignalColour(s.colour);
    e.value = s.series.Count() == 0 || at >= s.series.Count()
                  ? QStringLiteral("\u2013")
                  : WithUnit(PlotValueText(s.series.At(at).v), s.unit);
    const SignalView& v = views_[i];
    const double step =
        ZoomedVertically() ? PlotNiceStep((v.hi - v.lo) / divisions_) : v.scale.step;
    e.range = WithUnit(PlotRangeText(v.lo, v.hi, step), s.unit);
    out.push_back(std::move(e));
  }
  return out;
}

void TPlotView::PaintOverlay(QPainter& p) {
  const QFontMetrics fm(font());
  const int lh = fm.height();
  const std::optional<double> cursor = CursorTime();

  // The cursor: a line at its time, a dot on each curve's value there.
  if (cursor) {
    const double x = TimeToX(*cursor);
    if (x >= plot_.left() && x <= plot_.right() + 1) {
      const double xr = std::round(x) + 0.5;
      QPen pen(CursorColour, 1, Qt::DashLine);
      p.setPen(pen);
      p.drawLine(QPointF(xr, plot_.top()), QPointF(xr, plot_.top() + plot_.height()));
      p.save();
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setClipRect(plot_);
      for (size_t i = 0; i < set_.Size() && i < views_.size(); ++i) {
        const TPlotSeries& series = set_[i].series;
        const size_t at = series.AtOrBefore(*cursor);
        if (at >= series.Count() || !std::isfinite(series.At(at).v)) continue;
        p.setPen(QPen(Background, 1.5));
        p.setBrush(SignalColour(set_[i].colour));
        p.drawEllipse(QPointF(xr, ValueToY(i, series.At(at).v)), CursorMarker + 0.5,
                      CursorMarker + 0.5);
      }
      p.restore();
    }
  }

  // The legend: what the cursor reads, then one entry per signal.
  p.setPen(LegendBorder);
  p.setBrush(LegendBackground);
  p.drawRect(QRectF(legend_).adjusted(0.5, 0.5, -0.5, -0.5));
  p.setBrush(Qt::NoBrush);
  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics fmBold(bold);
  const int pad = Gap;
  const int textLeft = legend_.left() + pad + 18;
  const int textWidth = legend_.right() - pad - textLeft;
  int y = legend_.top() + pad;
  p.setPen(TextColour);
  p.setFont(bold);
  p.drawText(QPointF(legend_.left() + pad, y + fmBold.ascent()), Title());
  y += lh + pad;

  const std::vector<TLegendEntry> entries = Entries();
  const size_t axis = AxisIndex();
  legendHits_.assign(entries.size(), QRect());
  const int entryHeight = 3 * lh + pad;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TLegendEntry& e = entries[i];
    const QRect hit(legend_.left() + 2, y - pad / 2, legend_.width() - 4, entryHeight);
    if (hit.bottom() > legend_.bottom()) break;  // the rest would not fit
    legendHits_[i] = hit;
    if (i == axis) {
      QColor tint = e.colour;
      tint.setAlpha(28);
      p.fillRect(hit, tint);
    }
    p.fillRect(QRect(legend_.left() + pad, y + lh / 2 - 2, 12, 4), e.colour);
    p.setFont(bold);
    p.setPen(TextColour);
    p.drawText(QPointF(textLeft, y + fm.ascent()),
               fmBold.elidedText(e.name, Qt::ElideRight, textWidth));
    p.setFont(font());
    p.drawText(QPointF(textLeft, y + lh + fm.ascent()),
               fm.elidedText(e.value, Qt::ElideRight, textWidth));
    p.setPen(MutedText);
    p.drawText(QPointF(textLeft, y + 2 * lh + fm.ascent()),
               fm.elidedText(e.range, Qt::ElideRight, textWidth));
    y += entryHeight;
  }

  // The cursor's time on the time axis.
  if (cursor) {
    const double x = TimeToX(*cursor);
    if (x >= plot_.left() && x <= plot_.right() + 1) {
      const QString text = TimeText(*cursor);
      const int w = fm.horizontalAdvance(text) + 8;
      const QRectF box(std::clamp(x - w / 2.0, 0.0, double(width() - w)),
                       plot_.top() + plot_.height() + 2, w, lh + 2);
      p.setPen(CursorColour);
      p.setBrush(CursorColour);
      p.drawRect(box);
      p.setPen(Background);
      p.drawText(box, Qt::AlignCenter, text);
    }
  }
}

void TPlotView::Paint(QPainter& p) {
  Prepare();
  PaintLayer(p);
  PaintOverlay(p);
}

void TPlotView::paintEvent(QPaintEvent*) {
  const qreal dpr = devicePixelRatioF();
  const QSize pixels = size() * dpr;
  if (!layerValid_ || layer_.size() != pixels) {
    Prepare();
    if (layer_.size() != pixels) layer_ = QPixmap(pixels);
    layer_.setDevicePixelRatio(dpr);
    QPainter lp(&layer_);
    lp.setFont(font());
    PaintLayer(lp);
    layerValid_ = true;
  }
  QPainter p(this);
  p.drawPixmap(0, 0, layer_);
  PaintOverlay(p);
}

void TPlotView::resizeEvent(QResizeEvent* e) {
  layerValid_ = false;
  QWidget::resizeEvent(e);
}

void TPlotView::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (e->button() == Qt::LeftButton) {
    for (size_t i = 0; i < legendHits_.size() && i < set_.Size(); ++i) {
      if (legendHits_[i].contains(pos)) {
        SetAxisSignal(set_[i].key);
        return;
      }
    }
    if (plot_.contains(pos)) {
      pressed_ = true;
      dragging_ = false;
      pressPos_ = pos;
      pressT0_ = t0_;
      pressT1_ = t1_;
      pressVy0_ = vy0_;
      pressVy1_ = vy1_;
    }
  } else if (e->button() == Qt::RightButton) {
    SetCursorTime(std::nullopt);
  }
}

void TPlotView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (pressed_) {
    if (!dragging_ && (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
      dragging_ = true;
    }
    if (dragging_) {
      // The data follow the mouse: time and, when zoomed, values.
      const double dt = (pos.x() - pressPos_.x()) * (pressT1_ - pressT0_) / plot_.width();
      if (ZoomedVertically()) {
        const double dv = (pos.y() - pressPos_.y()) * (pressVy1_ - pressVy0_) / plot_.height();
        vy0_ = pressVy0_ + dv;
        vy1_ = pressVy1_ + dv;
      }
      SetView(pressT0_ - dt, pressT1_ - dt);
    }
  }
  if (plot_.contains(pos)) {
    hoverX_ = pos.x();
  } else {
    hoverX_.reset();
  }
  update();
}

void TPlotView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (pressed_ && !dragging_) SetCursorTime(XToTime(e->position().x() + 0.5));
  pressed_ = false;
  dragging_ = false;
}

void TPlotView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !plot_.contains(e->position().toPoint())) return;
  pinned_.reset();  // the click before it set one
  ResetZoom();
}

void TPlotView::wheelEvent(QWheelEvent* e) {
  const QPointF pos = e->position();
  if (!plot_.contains(pos.toPoint())) {
    e->ignore();
    return;
  }
  // Some systems turn a shifted wheel into a horizontal one.
  const QPoint d = e->angleDelta();
  const int delta = d.y() != 0 ? d.y() : d.x();
  if (delta == 0) return;
  const double factor = std::pow(PlotWheelZoom, delta / WheelNotch);
  if (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
    FreezeScales();
    const double f = (plot_.top() + plot_.height() - pos.y()) / plot_.height();
    const double mid = vy0_ + f * (vy1_ - vy0_);
    const double span = std::clamp((vy1_ - vy0_) * factor, MinVerticalZoom, MaxVerticalZoom);
    const double scale = span / (vy1_ - vy0_);
    vy0_ = mid - (mid - vy0_) * scale;
    vy1_ = mid + (vy1_ - mid) * scale;
    Invalidate();
    emit ViewChanged();
  } else {
    const double t = XToTime(pos.x());
    const double span = std::clamp((t1_ - t0_) * factor, PlotMinSpan, PlotMaxSpan);
    const double scale = span / (t1_ - t0_);
    SetView(t - (t - t0_) * scale, t + (t1_ - t) * scale);
  }
  e->accept();
}

void TPlotView::leaveEvent(QEvent* e) {
  hoverX_.reset();
  update();
  QWidget::leaveEvent(e);
}

namespace {

struct SpanChoice {
  const char* text;
  double seconds;  // 0: everything kept
};
const SpanChoice SpanChoices[] = {
    {"1 s", 1},     {"2 s", 2},      {"5 s", 5},       {"10 s", 10},  {"30 s", 30}, {"1 min", 60},
    {"5 min", 300}, {"10 min", 600}, {"30 min", 1800}, {"1 h", 3600}, {"All", 0},
};

}  // namespace

TPlotWindow::TPlotWindow(QWidget* parent, size_t capacity)
    : QWidget(parent, Qt::Window), set_(capacity) {
  setObjectName(QStringLiteral("PlotWindow"));
  setWindowTitle(QStringLiteral("Plot"));
  resize(1000, 560);

  btPause = Button("btPause", "Pause");
  btPause->setToolTip(QStringLiteral("Stop or resume following the newest samples"));
  auto* spanLabel = new QLabel(QStringLiteral("Span"));
  cmbSpan = Named(new QComboBox, "cmbSpan");
  for (const SpanChoice& c : SpanChoices) {
    cmbSpan->addItem(QString::fromLatin1(c.text), c.seconds);
  }
  cmbSpan->setPlaceholderText(QStringLiteral("Zoomed"));
  lbHint = Named(new QLabel(QStringLiteral(
                     "Wheel: zoom time \u00b7 Shift+wheel: zoom values \u00b7 Drag: pan \u00b7 "
                     "Click: cursor \u00b7 Double-click: follow newest")),
                 "lbHint");
  hint_ = lbHint->text();
  lbHint->setStyleSheet(QStringLiteral("color: #6b7280"));
  // A narrow window cuts the hint short (resizeEvent) rather than growing.
  lbHint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lbHint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lbHint->setToolTip(hint_);
  plotView = Named(new TPlotView(set_), "plotView");

  auto* bar = new QHBoxLayout;
  bar->addWidget(btPause);
  bar->addSpacing(Gap);
  bar->addWidget(spanLabel);
  bar->addWidget(cmbSpan);
  bar->addWidget(lbHint, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(plotView, 1);

  tmRefresh = Named(new QTimer(this), "tmRefresh");
  tmRefresh->setInterval(PlotRefreshMs);
  connect(tmRefresh, &QTimer::timeout, plotView, &TPlotView::Refresh);
  connect(btPause, &QPushButton::clicked, this,
          [this] { plotView->SetFollowing(!plotView->Following()); });
  connect(cmbSpan, &QComboBox::activated, this, [this](int index) {
    const double seconds = cmbSpan->itemData(index).toDouble();
    if (seconds > 0) {
      plotView->SetSpan(seconds);
    } else {
      plotView->SetSpanAll();
    }
  });
  connect(plotView, &TPlotView::ViewChanged, this, &TPlotWindow::ShowViewState);
  ShowViewState();
}

// A signal that comes or goes, or a Clear, is shown at once: the legend
// must never pair a signal with another one's scale.
bool TPlotWindow::AddSignal(std::string_view key, std::string_view name, std::string_view unit) {
  const bool added = set_.AddSignal(key, name, unit);
  plotView->Refresh();
  return added;
}

bool TPlotWindow::RemoveSignal(std::string_view key) {
  const bool removed = set_.RemoveSignal(key);
  plotView->Refresh();
  return removed;
}

void TPlotWindow::Clear() {
  set_.Clear();
  plotView->ClearCursor();
  plotView->Refresh();
}

void TPlotWindow::ShowViewState() {
  btPause->setText(plotView->Following() ? QStringLiteral("Pause") : QStringLiteral("Resume"));
  int index = -1;
  for (int i = 0; i < cmbSpan->count(); ++i) {
    const double seconds = cmbSpan->itemData(i).toDouble();
    if (plotView->SpanAll() ? seconds == 0
                            : std::abs(seconds - plotView->Span()) <= seconds * 1e-9) {
      index = i;
      break;
    }
  }
  cmbSpan->setCurrentIndex(index);
}

void TPlotWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  lbHint->setText(lbHint->fontMetrics().elidedText(hint_, Qt::ElideRight, lbHint->width()));
}

void TPlotWindow::showEvent(QShowEvent* e) {
  tmRefresh->start();
  plotView->Refresh();
  QWidget::showEvent(e);
}

void TPlotWindow::hideEvent(QHideEvent* e) {
  tmRefresh->stop();
  QWidget::hideEvent(e);
}
