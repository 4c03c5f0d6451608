// The plot window: plotted signals over time, each in its own colour and on
// its own vertical scale, drawn from the min/max reduction of its ring
// (plot_series.h). TPlotView is the canvas (axes, curves, cursor, legend,
// mouse); TPlotWindow is the top-level window around it and the interface
// the Signals tab feeds. Everything runs on the user-interface thread.
#pragma once

#include <QColor>
#include <QLineF>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/plot_axis.h"
#include "dbc/plot_series.h"

class QComboBox;
class QLabel;
class QPainter;
class QPushButton;
class QTimer;

// Seconds shown while following, until the user picks another span.
inline constexpr double PlotDefaultSpan = 10;
// The narrowest and widest time range a zoom reaches.
inline constexpr double PlotMinSpan = 1e-4;
inline constexpr double PlotMaxSpan = 1e7;
// How often the window looks for new samples: fast enough to look live, far
// below the rate samples come at.
inline constexpr int PlotRefreshMs = 40;

class TPlotView final : public QWidget {
  Q_OBJECT

 public:
  explicit TPlotView(const TPlotSet& set, QWidget* parent = nullptr);

  // Following: the view ends at the newest sample and scrolls with it.
  bool Following() const { return following_; }
  void SetFollowing(bool on);
  // Seconds shown; SetSpan keeps the right edge. All: from the oldest sample
  // kept to the newest.
  double Span() const { return t1_ - t0_; }
  bool SpanAll() const { return all_; }
  void SetSpan(double seconds);
  void SetSpanAll();
  double ViewStart() const { return t0_; }
  double ViewEnd() const { return t1_; }
  // Shows [t0, t1] and stops following.
  void SetView(double t0, double t1);
  // Back to following the span last set, with the values' own ranges (what
  // a double-click does).
  void ResetZoom();
  bool ZoomedVertically() const { return vy0_ != 0 || vy1_ != 1; }

  // The cursor: a time whose values the legend reads; none while the mouse
  // is elsewhere and no time was clicked.
  std::optional<double> CursorTime() const;
  void SetCursorTime(std::optional<double> t);
  // No cursor, pinned or under the mouse, until the next click or move:
  // what the legend read belongs to samples that are gone.
  void ClearCursor();
  // The signal whose values label the vertical axis (a click on its legend
  // entry picks it); empty when none is plotted.
  std::string AxisSignal() const;
  void SetAxisSignal(std::string_view key);

  struct TLegendEntry {
    QString name;
    QString value;  // at the cursor, or the newest; with its unit
    QString range;  // the vertical range shown, with its unit
    QColor colour;
  };
  // The legend as drawn now: what the cursor reads, and each signal's range.
  QString LegendTitle();
  std::vector<TLegendEntry> Legend();

  // Geometry of the last layout, for tests and the mouse.
  QRect PlotArea();
  // Where legend entry i was drawn (a click there picks the axis signal);
  // empty when it did not fit.
  QRect LegendEntryRect(size_t i) const {
    return i < legendHits_.size() ? legendHits_[i] : QRect();
  }
  double TimeToX(double t) const;
  double XToTime(double x) const;
  // Where value v of plotted signal i lies; NaN when the signal has no scale.
  double ValueToY(size_t i, double v);

  // The palette: colour index to colour, distinct on white.
  static QColor SignalColour(size_t colour);

  // Called by the window's timer: follows the newest data and repaints when
  // anything changed since the last paint.
  void Refresh();
  // The whole picture (no cached layer), for the benchmark and screenshots.
  void Paint(QPainter& p);

 Q_SIGNALS:
  // Following, the span or the zoom changed.
  void ViewChanged();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  struct SignalView {
    std::vector<TPlotColumn> cols;
    TPlotScale scale{0, 1, 1};
    double lo = 0;  // range shown, after a vertical zoom
    double hi = 1;
  };
  // While following: the time range that ends at the newest sample.
  void Follow();
  // View range, geometry, reductions and scales for the present data.
  void Prepare();
  void Invalidate();
  void PaintLayer(QPainter& p);    // grid, curves, axes
  void PaintOverlay(QPainter& p);  // cursor and legend
  void PaintCurve(QPainter& p, size_t i);
  std::vector<TLegendEntry> Entries() const;
  QString Title() const;
  QString TimeText(double t) const;
  void FreezeScales();
  const TPlotScale* FrozenScale(const std::string& key) const;
  size_t AxisIndex() const;

  const TPlotSet& set_;
  bool following_ = true;
  bool all_ = false;
  double span_ = PlotDefaultSpan;
  // The span last set (the window's list), which a reset returns to.
  double chosenSpan_ = PlotDefaultSpan;
  bool chosenAll_ = false;
  double t0_ = -PlotDefaultSpan;
  double t1_ = 0;
  // Vertical zoom: the part of each signal's own range shown, 0..1 unzoomed.
  double vy0_ = 0;
  double vy1_ = 1;
  // Ranges held while zoomed vertically, so the zoom does not drift.
  std::vector<std::pair<std::string, TPlotScale>> frozen_;
  std::string axisKey_;

  std::optional<double> pinned_;
  std::optional<int> hoverX_;
  bool pressed_ = false;
  bool dragging_ = false;
  QPoint pressPos_;
  double pressT0_ = 0, pressT1_ = 0, pressVy0_ = 0, pressVy1_ = 1;

  // Layout of the last Prepare.
  QRect plot_;
  double t1x_ = 0;  // end of the reduced range: one column past t1_
  QRect legend_;
  std::vector<QRect> legendHits_;
  int divisions_ = 5;
  std::vector<SignalView> views_;
  void DrawPieces(QPainter& p);
  // Reused for every curve: the points of a piece without a break, and the
  // lines gathered to be drawn at once.
  std::vector<QPointF> line_;
  std::vector<QLineF> steep_;
  std::vector<QLineF> shallow_;

  QPixmap layer_;
  bool layerValid_ = false;
  uint64_t drawnRevision_ = ~uint64_t{0};
};

class TPlotWindow final : public QWidget {
  Q_OBJECT

 public:
  // A top-level window even with a parent. capacity: samples per signal.
  explicit TPlotWindow(QWidget* parent = nullptr, size_t capacity = PlotRingSamples);

  // The interface of the Signals tab. key is "MESSAGE.SIGNAL"; name and unit
  // as the legend shows them (UTF-8). AddSignal fails when the key is
  // plotted already or PlotMaxSignals are.
  bool AddSignal(std::string_view key, std::string_view name, std::string_view unit);
  bool RemoveSignal(std::string_view key);
  bool HasSignal(std::string_view key) const { return set_.Find(key) != nullptr; }
  // Cheap and free of allocation per sample; the window redraws on its
  // own timer, at most every PlotRefreshMs.
  void AddSample(std::string_view key, double timeSeconds, double value) {
    set_.AddSample(key, timeSeconds, value);
  }
  // Every signal's samples dropped, and the cursor that read them; the
  // signals stay plotted.
  void Clear();
  const TPlotSet& Signals() const { return set_; }

  TPlotView* plotView;
  QPushButton* btPause;
  QComboBox* cmbSpan;
  QLabel* lbHint;

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void ShowViewState();

  QString hint_;  // lbHint's whole text
  TPlotSet set_;
  QTimer* tmRefresh;
};
