// Round numbers for the plot's axes: steps, scales that hold a signal's
// values, tick positions and the texts of ticks and values (the values' as
// the Signals table's, and neither in a comma locale).
#include "dbc/plot_axis.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "dbc/dbc_codec.h"
#include "tests/support/temp_folder.h"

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

TEST(PlotAxis, TickTexts) {
  EXPECT_EQ(PlotTickDecimals(1000), 0);
  EXPECT_EQ(PlotTickDecimals(2.5), 1);
  EXPECT_EQ(PlotTickDecimals(0.25), 2);
  EXPECT_EQ(PlotTickDecimals(0.0005), 4);

  // The step's decimals, up to the Signals table's 15 significant digits.
  struct Case {
    double v, step;
    const char* text;
  } const cases[] = {
      {1500, 500, "1500"},
      {0.3 * 3, 0.3, "0.9"},  // 0.8999999999999999
      {-2.5, 2.5, "-2.5"},
      {2, 0.5, "2.0"},
      {12.75, 0.25, "12.75"},
      {-1e-17, 0.2, "0.0"},  // not "-0.0"
      {1234567.891, 0.001, "1234567.891"},
      {123456789012.345, 0.001, "123456789012.345"},   // 15 digits
      {1234567890123.456, 0.001, "1234567890123.46"},  // 16 would be noise
      {99999999999999.9, 1e-12, "99999999999999.9"},   // 15 whole and tenth
      {1.5e15, 5e14, "1.5e+15"},
      {-2e20, 1e20, "-2e+20"},
      {123456789012345680000.0, 1e19, "1.23456789012346e+20"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlotTickText(c.v, c.step), c.text) << c.v;

  EXPECT_EQ(PlotRangeText(80, 100, 2.5), "80 \u2026 100");
  EXPECT_EQ(PlotRangeText(-2.5, 10, 2.5), "-2.5 \u2026 10.0");
  EXPECT_EQ(PlotRangeText(1.23456789, 1.3456789, 0.02), "1.23 \u2026 1.35");  // zoomed
}

// The legend's values read as the Signals table's: 15 significant digits,
// where the noise of binary scaling does not show.
TEST(PlotAxis, ValueTextsAreTheSignalsTables) {
  struct Case {
    double v;
    const char* text;
  } const cases[] = {
      {1500, "1500"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.3"},
      {4294967295.0, "4294967295"},
      {-12.625, "-12.625"},
      {1234.56789012345, "1234.56789012345"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345.0, "123456789012345"},
      {2.5e-7, "2.5e-07"},
      {1e20, "1e+20"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlotValueText(c.v), c.text) << c.v;
    if (!std::isfinite(c.v)) continue;
    std::string table;
    AppendDisplayValue(c.v, table);
    EXPECT_EQ(PlotValueText(c.v), table) << c.v;
  }
}

#ifdef __GLIBC__
// A comma locale (as the window's could be, Qt takes the user's at start)
// leaves the plot's numbers alone. The locale is made here from a definition
// of its numbers alone, as few machines carry one ready.
TEST(PlotAxis, TextsKeepThePointInACommaLocale) {
  namespace fs = std::filesystem;
  const fs::path folder = MakeTempFolder("plot_axis_locale");
  {
    std::ofstream(folder / "comma.def") << "LC_NUMERIC\n"
                                           "decimal_point \"<U002C>\"\n"
                                           "thousands_sep \"<U002E>\"\n"
                                           "grouping 3;3\n"
                                           "END LC_NUMERIC\n";
  }
  // -c: the other categories are missing on purpose (localedef warns, exits 1).
  const std::string make = "localedef -c -i '" + (folder / "comma.def").string() + "' -f UTF-8 '" +
                           (folder / "xx_COMMA.UTF-8").string() + "' >/dev/null 2>&1";
  (void)std::system(make.c_str());
  setenv("LOCPATH", folder.c_str(), 1);
  const bool comma = std::setlocale(LC_NUMERIC, "xx_COMMA.UTF-8") != nullptr;
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 2.5);
  const std::string viaPrintf = printed;

  const std::string tick = PlotTickText(-2.5, 2.5);
  const std::string value = PlotValueText(1234.5);
  const std::string range = PlotRangeText(0.5, 1.25, 0.25);
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  fs::remove_all(folder);

  if (!comma || viaPrintf != "2,5") GTEST_SKIP() << "no comma locale could be made";
  EXPECT_EQ(tick, "-2.5");
  EXPECT_EQ(value, "1234.5");
  EXPECT_EQ(range, "0.50 \u2026 1.25");
}
#endif

}  // namespace
