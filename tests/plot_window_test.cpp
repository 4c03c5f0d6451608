// The plot window, offscreen: curves in their colours where their values
// lie, the view following the newest sample, pause, wheel zoom, drag,
// double-click, the cursor and the legend it fills, Clear.
#include "dbc/plot_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "tests/support/qt_app.h"

namespace {

const char* const Speed = "Engine.Speed";
const char* const Temp = "Engine.Temp";

struct ShownPlot {
  ShownPlot() : w(nullptr, 1 << 16) {
    w.resize(1000, 560);
    EXPECT_TRUE(w.AddSignal(Speed, "EngineSpeed", "rpm"));
    EXPECT_TRUE(w.AddSignal(Temp, "CoolantTemp",
                            "\xc2\xb0"
                            "C"));
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
  }
  // 100 samples a second: the speed is the sample's number, the temperature
  // steps from 80 to 90 at 10 s.
  void Feed(int from, int to) {
    for (int i = from; i < to; ++i) {
      w.AddSample(Speed, i / 100.0, i);
      w.AddSample(Temp, i / 100.0, i < 1000 ? 80 : 90);
    }
  }
  QImage Picture() {
    v->Refresh();
    return v->grab().toImage();
  }
  void Mouse(QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, p, v->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(v, &e);
  }
  void Wheel(QPointF p, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWheelEvent e(p, v->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(v, &e);
  }
  // Where a value is drawn now (after a fresh layout).
  QPointF At(size_t signal, double t, double value) {
    v->PlotArea();
    return {v->TimeToX(t), v->ValueToY(signal, value)};
  }

  TPlotWindow w;
  TPlotView* v = w.plotView;
};

// A pixel within a few of p is mostly colour c: nearer it than the white
// it is smoothed into at its edges.
bool ColourNear(const QImage& img, QPointF p, const QColor& c) {
  constexpr int Radius = 2;
  auto distance = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
  };
  for (int dy = -Radius; dy <= Radius; ++dy) {
    for (int dx = -Radius; dx <= Radius; ++dx) {
      const QColor got = img.pixelColor(static_cast<int>(p.x()) + dx, static_cast<int>(p.y()) + dy);
      if (2 * distance(got, c) < distance(got, Qt::white)) return true;
    }
  }
  return false;
}

TEST(PlotWindow, DrawsEachSignalInItsColourAndFollowsTheNewest) {
  ShownPlot p;
  p.Feed(0, 2001);  // 0 .. 20 s
  const QImage img = p.Picture();
  EXPECT_TRUE(p.v->Following());
  EXPECT_DOUBLE_EQ(p.v->ViewEnd(), 20);
  EXPECT_DOUBLE_EQ(p.v->ViewStart(), 20 - PlotDefaultSpan);

  const QColor speed = TPlotView::SignalColour(p.w.Signals().Find(Speed)->colour);
  const QColor temp = TPlotView::SignalColour(p.w.Signals().Find(Temp)->colour);
  ASSERT_NE(speed, temp);
  EXPECT_TRUE(ColourNear(img, p.At(0, 15, 1500), speed));
  EXPECT_TRUE(ColourNear(img, p.At(0, 12, 1200), speed));
  EXPECT_TRUE(ColourNear(img, p.At(1, 14, 90), temp));
  // Each on its own scale: the ramp's 1500 and the flat 90 lie apart, and
  // neither curve runs where the other one's value would be.
  EXPECT_FALSE(ColourNear(img, p.At(0, 15, 1100), speed));
  EXPECT_FALSE(ColourNear(img, p.At(1, 15, 85), temp));

  // The axis speaks for the first signal, in round numbers that hold it.
  EXPECT_EQ(p.v->AxisSignal(), Speed);
  const std::vector<TPlotView::TLegendEntry> legend = p.v->Legend();
  ASSERT_EQ(legend.size(), 2u);
  EXPECT_EQ(legend[0].name, QStringLiteral("EngineSpeed"));
  EXPECT_EQ(legend[0].range, QStringLiteral("800 \u2026 2200 rpm"));
  EXPECT_EQ(legend[0].value, QStringLiteral("2000 rpm"));  // the newest, no cursor
  EXPECT_EQ(legend[1].value, QStringLiteral("90 \u00b0C"));
  EXPECT_TRUE(legend[1].range.endsWith(QStringLiteral(" \u00b0C")));
  EXPECT_EQ(p.v->LegendTitle(), QStringLiteral("Newest values"));

  // New samples move the view on the window's own timer.
  p.Feed(2001, 2501);
  EXPECT_TRUE(QTest::qWaitFor([&] { return p.v->ViewEnd() == 25; }, 2000));
}

TEST(PlotWindow, CursorReadsEverySignalAtItsTime) {
  ShownPlot p;
  p.Feed(0, 2001);
  p.Picture();
  p.v->SetCursorTime(9.994);
  std::vector<TPlotView::TLegendEntry> legend = p.v->Legend();
  EXPECT_EQ(legend[0].value, QStringLiteral("999 rpm"));  // the sample at 9.99 s
  EXPECT_EQ(legend[1].value, QStringLiteral("80 \u00b0C"));
  EXPECT_EQ(p.v->LegendTitle(), QStringLiteral("At 9.99 s"));
  p.v->SetCursorTime(-1);  // before every sample
  EXPECT_EQ(p.v->Legend()[0].value, QStringLiteral("\u2013"));

  // A click pins the cursor where it was; the right button takes it away.
  const QRect plot = p.v->PlotArea();
  const QPointF at(plot.left() + plot.width() / 2, plot.center().y());
  p.Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  p.Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(p.v->CursorTime());
  EXPECT_NEAR(*p.v->CursorTime(), 15, 2 * p.v->Span() / plot.width());
  EXPECT_TRUE(p.v->Following());  // a click is no pan
  p.Mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
  p.Mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
  p.Mouse(QEvent::MouseMove, QPointF(2, 2), Qt::NoButton, Qt::NoButton);  // off the plot
  EXPECT_FALSE(p.v->CursorTime());

  // A click on a legend entry gives the axis to that signal.
  p.Picture();
  const QRect entry = p.v->LegendEntryRect(1);
  ASSERT_FALSE(entry.isEmpty());
  p.Mouse(QEvent::MouseButtonPress, entry.center(), Qt::LeftButton, Qt::LeftButton);
  p.Mouse(QEvent::MouseButtonRelease, entry.center(), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(p.v->AxisSignal(), Temp);
}

// Clear (the Signals tab's, or a new DBC file) takes the cursor with the
// samples: the legend reads the newest values of what comes next, not a
// time of samples that are gone.
TEST(PlotWindow, ClearTakesTheCursorAndItsLegendAway) {
  for (const bool hovered : {false, true}) {
    SCOPED_TRACE(hovered ? "cursor under the mouse" : "cursor pinned by a click");
    ShownPlot p;
    p.Feed(0, 5101);  // 0 .. 51 s
    p.Picture();
    const QRect plot = p.v->PlotArea();
    const QPointF at(p.v->TimeToX(49.5), plot.center().y());
    p.Mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    if (!hovered) {
      p.Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
      p.Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
    ASSERT_TRUE(p.v->CursorTime());
    EXPECT_TRUE(p.v->LegendTitle().startsWith(QStringLiteral("At 49.")));

    p.w.Clear();
    EXPECT_FALSE(p.v->CursorTime());
    EXPECT_EQ(p.v->LegendTitle(), QStringLiteral("Newest values"));
    EXPECT_EQ(p.v->Legend()[0].value, QStringLiteral("\u2013"));

    // A new run from 0 s: the legend follows its newest samples.
    p.Feed(0, 301);
    EXPECT_EQ(p.v->LegendTitle(), QStringLiteral("Newest values"));
    EXPECT_EQ(p.v->Legend()[0].value, QStringLiteral("300 rpm"));
    p.Picture();  // nothing of the old cursor to draw
  }
}

TEST(PlotWindow, WheelZoomsTimeAroundTheMouseAndShiftWheelTheValues) {
  ShownPlot p;
  p.Feed(0, 2001);
  p.Picture();
  const QRect plot = p.v->PlotArea();
  const QPointF at(p.v->TimeToX(12.5), plot.center().y());
  const double before = p.v->XToTime(at.x());

  p.Wheel(at, 120);  // one notch in
  EXPECT_FALSE(p.v->Following());
  EXPECT_NEAR(p.v->Span(), PlotDefaultSpan * 0.8, 1e-9);
  EXPECT_NEAR(p.v->XToTime(at.x()), before, 1e-9);  // the time under the mouse stays
  EXPECT_EQ(p.w.cmbSpan->currentIndex(), -1);
  EXPECT_EQ(p.w.btPause->text(), QStringLiteral("Resume"));

  p.Wheel(at, -240);  // two notches out
  EXPECT_NEAR(p.v->Span(), PlotDefaultSpan * 0.8 / 0.64, 1e-9);

  // Shift: the values zoom, the time range stays.
  const double span = p.v->Span();
  const double y1500 = p.At(0, 0, 1500).y();
  for (int i = 0; i < 4; ++i) p.Wheel(QPointF(at.x(), y1500), 120, Qt::ShiftModifier);
  EXPECT_TRUE(p.v->ZoomedVertically());
  EXPECT_DOUBLE_EQ(p.v->Span(), span);
  EXPECT_NEAR(p.At(0, 0, 1500).y(), y1500, 1.0);  // the value under the mouse stays
  EXPECT_GT(std::abs(p.At(0, 0, 1000).y() - p.At(0, 0, 2000).y()), plot.height());
}

TEST(PlotWindow, PauseStopsFollowingDragPansDoubleClickFollowsAgain) {
  ShownPlot p;
  p.Feed(0, 2001);
  p.Picture();
  p.w.btPause->click();
  EXPECT_FALSE(p.v->Following());
  EXPECT_EQ(p.w.btPause->text(), QStringLiteral("Resume"));
  p.Feed(2001, 3001);
  p.Picture();
  EXPECT_DOUBLE_EQ(p.v->ViewEnd(), 20);  // stays while paused

  // A drag moves the data with the mouse: 100 pixels right shows earlier times.
  const QRect plot = p.v->PlotArea();
  const double perPixel = p.v->Span() / plot.width();
  const QPointF from = plot.center();
  p.Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  p.Mouse(QEvent::MouseMove, from + QPointF(50, 0), Qt::NoButton, Qt::LeftButton);
  p.Mouse(QEvent::MouseMove, from + QPointF(100, 0), Qt::NoButton, Qt::LeftButton);
  p.Mouse(QEvent::MouseButtonRelease, from + QPointF(100, 0), Qt::LeftButton, Qt::NoButton);
  EXPECT_NEAR(p.v->ViewEnd(), 20 - 100 * perPixel, 1e-9);

  // Double-click: following again the span set before the zoom, with the
  // values' own ranges.
  p.Wheel(from, 120);
  p.Wheel(from, 120, Qt::ShiftModifier);
  EXPECT_NE(p.v->Span(), PlotDefaultSpan);
  p.Mouse(QEvent::MouseButtonDblClick, from, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(p.v->Following());
  EXPECT_FALSE(p.v->ZoomedVertically());
  p.Picture();
  EXPECT_DOUBLE_EQ(p.v->ViewEnd(), 30);
  EXPECT_DOUBLE_EQ(p.v->Span(), PlotDefaultSpan);
  EXPECT_EQ(p.w.btPause->text(), QStringLiteral("Pause"));
  EXPECT_EQ(p.w.cmbSpan->currentText(), QStringLiteral("10 s"));

  // A span from the list; "All" shows every sample kept.
  p.w.cmbSpan->setCurrentIndex(p.w.cmbSpan->findText(QStringLiteral("1 min")));
  emit p.w.cmbSpan->activated(p.w.cmbSpan->currentIndex());
  p.Picture();
  EXPECT_DOUBLE_EQ(p.v->ViewStart(), 30 - 60);
  p.w.cmbSpan->setCurrentIndex(p.w.cmbSpan->findText(QStringLiteral("All")));
  emit p.w.cmbSpan->activated(p.w.cmbSpan->currentIndex());
  p.Picture();
  EXPECT_DOUBLE_EQ(p.v->ViewStart(), 0);
  EXPECT_DOUBLE_EQ(p.v->ViewEnd(), 30);
  EXPECT_EQ(p.w.cmbSpan->currentText(), QStringLiteral("All"));
}

TEST(PlotWindow, LineBetweenSamplesFarOutsideCrossesTheView) {
  // One sample half an hour before a 0.1 ms view and one half an hour
  // after: their line crosses the view, and the view's scale holds it.
  TPlotWindow w(nullptr, 1 << 16);
  w.resize(1000, 560);
  w.AddSignal(Speed, "EngineSpeed", "rpm");
  w.AddSample(Speed, 0, 0);
  w.AddSample(Speed, 3600, 3600);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.plotView->SetView(1800, 1800.0001);
  const QImage img = w.plotView->grab().toImage();
  const QColor colour = TPlotView::SignalColour(0);
  for (double t : {1800.00001, 1800.00005, 1800.00009}) {
    EXPECT_TRUE(ColourNear(img, {w.plotView->TimeToX(t), w.plotView->ValueToY(0, t)}, colour)) << t;
  }
}

TEST(PlotWindow, RemovedSignalLeavesThePlotAndClearEmptiesIt) {
  ShownPlot p;
  p.Feed(0, 500);
  EXPECT_TRUE(p.w.RemoveSignal(Speed));
  EXPECT_FALSE(p.w.HasSignal(Speed));
  EXPECT_EQ(p.v->AxisSignal(), Temp);
  ASSERT_EQ(p.v->Legend().size(), 1u);
  p.w.Clear();
  EXPECT_TRUE(p.w.HasSignal(Temp));
  EXPECT_EQ(p.v->Legend()[0].value, QStringLiteral("\u2013"));
  p.Picture();  // nothing to draw is no fault
}

}  // namespace
