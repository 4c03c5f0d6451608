// Round numbers for the plot's axes: a signal's range widened to round
// divisions, tick values at round steps (1, 2, 2.5, 5 times a power of ten)
// and their texts (the values' as the Signals table writes them). No Qt.
#pragma once

#include <string>
#include <vector>

// A vertical scale: divisions steps of step from lo.
struct TPlotScale {
  double lo;
  double step;
  int divisions;
  double Hi() const { return lo + step * divisions; }
};

// The smallest round step at least rough (rough > 0).
double PlotNiceStep(double rough);
// The narrowest scale of round steps, starting at a multiple of the step,
// that holds [min, max] in about `divisions` divisions (at least 2, up to two
// more or fewer). A flat signal gets room around its value so that it runs
// through the middle; no value at all (min > max) gives 0..1.
TPlotScale PlotNiceScale(double min, double max, int divisions);
// Round tick values in [a, b], at most maxTicks of them; step gets their
// distance.
std::vector<double> PlotTicks(double a, double b, int maxTicks, double& step);
// Digits after the point that show every multiple of step exactly.
int PlotTickDecimals(double step);
// A tick value as its axis shows it: "-2.5", "1500", "0", "2.0" beside
// "2.5"; at most DisplayValueDigits significant digits, whatever the locale.
std::string PlotTickText(double v, double step);
// A range as the legend shows it, "80 … 100" (UTF-8): both ends with the
// digits the rounder of them needs, never more than step needs.
std::string PlotRangeText(double lo, double hi, double step);
// A sample's value as the legend shows it, as the Signals table shows it
// (AppendDisplayValue: up to DisplayValueDigits significant digits, "1e+20"),
// whatever the locale; "NaN", "inf", "-inf".
std::string PlotValueText(double v);
