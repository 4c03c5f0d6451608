#include "dbc/plot_axis.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "dbc/dbc_codec.h"

namespace {

// Round multipliers of a power of ten, in increasing order.
constexpr double NiceMultipliers[] = {1, 2, 2.5, 5, 10};
// Relative slack for values that are round up to floating-point error.
constexpr double RoundSlack = 1e-9;
// Values this large get the exponent form; whole digits would only be noise.
constexpr double ExponentFrom = 1e15;
constexpr int MaxDecimals = 12;
// Room for any double in fixed form with MaxDecimals (below ExponentFrom).
constexpr int TickTextMax = 48;
// A scale has at least this many divisions, and may have this many more or
// fewer than asked for.
constexpr int MinDivisions = 2;
constexpr int DivisionLeeway = 2;

}  // namespace

double PlotNiceStep(double rough) {
  if (!(rough > 0) || !std::isfinite(rough)) return 1;
  // A negative power as 1 / 10^n: 10^n is exact, so the quotient is the
  // double nearest the step (some C libraries' pow(10, -2) is a bit off).
  const double exponent = std::floor(std::log10(rough));
  const double base = exponent < 0 ? 1 / std::pow(10.0, -exponent) : std::pow(10.0, exponent);
  for (double m : NiceMultipliers) {
    if (m * base >= rough * (1 - RoundSlack)) return m * base;
  }
  return 10 * base;
}

namespace {

// The narrowest scale of exactly `divisions` round steps over [min, max].
TPlotScale FitScale(double min, double max, int divisions) {
  double step = PlotNiceStep((max - min) / divisions);
  for (;;) {
    double lo = std::floor(min / step) * step;
    if (lo > min) lo -= step;  // k * step rounded above min
    if (lo + step * divisions >= max) return {lo, step, divisions};
    step = PlotNiceStep(step * (1 + 1e-6));
  }
}

}  // namespace

TPlotScale PlotNiceScale(double min, double max, int divisions) {
  divisions = std::max(divisions, MinDivisions);
  if (!(min <= max) || !std::isfinite(min) || !std::isfinite(max)) {
    min = 0;
    max = 1;
  }
  if (max - min <= std::abs(max) * RoundSlack) {
    // Flat: a tenth of the value on either side, or 1 around zero.
    const double pad = min != 0 ? std::abs(min) * 0.1 : 1;
    min -= pad;
    max += pad;
  }
  // A few divisions more or fewer often fit the values much closer (0 to
  // 3000 in 6 steps of 500, not 5 steps of 1000); nearer the wish wins ties.
  TPlotScale best = FitScale(min, max, divisions);
  for (int off = 1; off <= DivisionLeeway; ++off) {
    for (int d : {divisions + off, divisions - off}) {
      if (d < MinDivisions) continue;
      const TPlotScale s = FitScale(min, max, d);
      if (s.Hi() - s.lo < (best.Hi() - best.lo) * (1 - RoundSlack)) best = s;
    }
  }
  return best;
}

std::vector<double> PlotTicks(double a, double b, int maxTicks, double& step) {
  std::vector<double> ticks;
  if (maxTicks < 1) maxTicks = 1;
  step = PlotNiceStep((b - a) / maxTicks);
  if (!(b > a) || !std::isfinite(a) || !std::isfinite(b)) return ticks;
  // Multiples of step, computed from their index so they stay round.
  const double first = std::ceil(a / step - RoundSlack);
  for (double k = first;; k += 1) {
    const double v = k * step;
    if (v > b + step * RoundSlack) break;
    ticks.push_back(v);
  }
  return ticks;
}

int PlotTickDecimals(double step) {
  double scaled = step;
  for (int d = 0; d < MaxDecimals; ++d) {
    if (std::abs(scaled - std::round(scaled)) <= std::abs(scaled) * 1e-6) return d;
    scaled *= 10;
  }
  return MaxDecimals;
}

// to_chars, not printf: the window's locale must not turn the point into a
// comma. Fixed with the step's decimals, so that "2.0" stands beside "2.5",
// yet no more significant digits than the Signals table shows.
std::string PlotTickText(double v, double step) {
  if (std::abs(v) < step * 1e-6) v = 0;  // no "-0"
  std::string out;
  if (!(std::abs(v) < ExponentFrom)) {
    AppendDisplayValue(v, out);
    return out;
  }
  char buf[TickTextMax];
  auto r = std::to_chars(buf, buf + sizeof buf, std::trunc(v), std::chars_format::fixed, 0);
  const int whole = static_cast<int>(r.ptr - buf) - (buf[0] == '-' ? 1 : 0);
  const int decimals = std::min(PlotTickDecimals(step), std::max(0, DisplayValueDigits - whole));
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.assign(buf, r.ptr);
  return out;
}

std::string PlotRangeText(double lo, double hi, double step) {
  const int decimals = PlotTickDecimals(step);
  const double pace =
      std::pow(10.0, -std::min(decimals, std::max(PlotTickDecimals(lo), PlotTickDecimals(hi))));
  return PlotTickText(lo, pace) + " \u2026 " + PlotTickText(hi, pace);
}

std::string PlotValueText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string out;
  AppendDisplayValue(v, out);  // as the Signals table shows it
  return out;
}
