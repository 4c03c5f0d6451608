// Round numbers for the plot's axes: steps, scales that hold a signal's
// values, tick positions and the texts of ticks and values.
#include "dbc/plot_axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(PlotAxis, NiceStepIsTheNextRoundStep) {
  struct Case {
    double rough, step;
  } const cases[] = {
      {1, 1},      {1.01, 2},    {0.3, 0.5}, {0.21, 0.25}, {2.5, 2.5}, {7, 10},
      {600, 1000}, {3e-7, 5e-7}, {0.1, 0.1}, {1e12, 1e12}, {0, 1},     {-4, 1},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(PlotNiceStep(c.rough), c.step) << c.rough;
}

TEST(PlotAxis, ScaleHoldsTheValuesInRoundSteps) {
  struct Case {
    const char* name;
    double min, max;
    int divisions;
    double lo, step;
    int got;
  } const cases[] = {
      {"0..3000 in steps of 500", 0, 3000, 5, 0, 500, 6},
      {"negative values", -12, 7, 5, -15, 5, 5},
      {"fractions", 0.12, 0.93, 5, 0, 0.2, 5},
      {"far from zero", 1000.1, 1000.2, 5, 1000.1, 0.02, 5},
      {"flat: room either side", 90, 90, 5, 80, 5, 4},
      {"flat at zero", 0, 0, 5, -1, 0.5, 4},
      {"nothing to show", std::numeric_limits<double>::infinity(),
       -std::numeric_limits<double>::infinity(), 5, 0, 0.2, 5},
  };
  for (const Case& c : cases) {
    const TPlotScale s = PlotNiceScale(c.min, c.max, c.divisions);
    EXPECT_NEAR(s.lo, c.lo, 1e-9) << c.name;
    EXPECT_DOUBLE_EQ(s.step, c.step) << c.name;
    EXPECT_EQ(s.divisions, c.got) << c.name;
    if (c.min <= c.max) {
      EXPECT_LE(s.lo, c.min) << c.name;
      EXPECT_GE(s.Hi(), c.max) << c.name;
    }
  }
}

TEST(PlotAxis, TicksAreRoundMultiplesInsideTheRange) {
  double step = 0;
  std::vector<double> ticks = PlotTicks(12.3, 17.9, 6, step);
  EXPECT_DOUBLE_EQ(step, 1);
  EXPECT_EQ(ticks, (std::vector<double>{13, 14, 15, 16, 17}));

  ticks = PlotTicks(-0.35, 0.35, 4, step);
  EXPECT_DOUBLE_EQ(step, 0.2);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_NEAR(ticks[0], -0.2, 1e-12);
  EXPECT_EQ(PlotTickText(ticks[1], step), "0.0");
  EXPECT_EQ(PlotTickText(-1e-17, step), "0.0");  // not "-0.0"

  // Ends that are round are ticks themselves.
  ticks = PlotTicks(0, 10, 5, step);
  EXPECT_EQ(ticks.front(), 0);
  EXPECT_EQ(ticks.back(), 10);
  EXPECT_TRUE(PlotTicks(5, 5, 4, step).empty());
}

TEST(PlotAxis, TickAndValueTexts) {
  EXPECT_EQ(PlotTickDecimals(1000), 0);
  EXPECT_EQ(PlotTickDecimals(2.5), 1);
  EXPECT_EQ(PlotTickDecimals(0.25), 2);
  EXPECT_EQ(PlotTickDecimals(0.0005), 4);

  EXPECT_EQ(PlotTickText(1500, 500), "1500");
  EXPECT_EQ(PlotTickText(0.3 * 3, 0.3), "0.9");  // 0.8999999999999999
  EXPECT_EQ(PlotTickText(-2.5, 2.5), "-2.5");
  EXPECT_EQ(PlotTickText(12.75, 0.25), "12.75");

  EXPECT_EQ(PlotRangeText(80, 100, 2.5), "80 \u2026 100");
  EXPECT_EQ(PlotRangeText(-2.5, 10, 2.5), "-2.5 \u2026 10.0");
  EXPECT_EQ(PlotRangeText(1.23456789, 1.3456789, 0.02), "1.23 \u2026 1.35");  // zoomed

  EXPECT_EQ(PlotValueText(1500), "1500");
  EXPECT_EQ(PlotValueText(-0.0), "0");
  EXPECT_EQ(PlotValueText(0.1 + 0.2), "0.3");
  EXPECT_EQ(PlotValueText(4294967295.0), "4294967295");
  EXPECT_EQ(PlotValueText(-12.625), "-12.625");
  EXPECT_EQ(PlotValueText(1e20), "1e+20");
  EXPECT_EQ(PlotValueText(std::nan("")), "NaN");
  EXPECT_EQ(PlotValueText(-std::numeric_limits<double>::infinity()), "-inf");
}

}  // namespace
