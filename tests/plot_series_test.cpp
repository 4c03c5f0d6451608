// The plot's sample ring: its bound and wrap, the time rules, the cursor's
// lookup, and the min/max reduction against a brute-force reference over
// tables of cases and random series; then the set of plotted signals.
#include "dbc/plot_series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// What the ring should hold after the same Adds: times made non-decreasing,
// non-finite times dropped, the newest `capacity` kept.
std::vector<TPlotSample> Kept(const std::vector<TPlotSample>& added, size_t capacity) {
  std::vector<TPlotSample> out;
  for (TPlotSample s : added) {
    if (!std::isfinite(s.t)) continue;
    if (!out.empty()) s.t = std::max(s.t, out.back().t);
    out.push_back(s);
  }
  if (out.size() > capacity) out.erase(out.begin(), out.end() - static_cast<long>(capacity));
  return out;
}

// Brute force: every kept sample placed into its column by the edge rule.
std::vector<TPlotColumn> ReferenceReduce(const std::vector<TPlotSample>& kept, double t0, double t1,
                                         size_t n) {
  std::vector<TPlotColumn> cols(n, TPlotColumn{Inf, -Inf, NaN, NaN, 0});
  for (size_t k = 0; k < n; ++k) {
    const double a = PlotColumnEdge(t0, t1, n, k);
    const double b = PlotColumnEdge(t0, t1, n, k + 1);
    for (const TPlotSample& s : kept) {
      if (!(s.t >= a && s.t < b)) continue;
      TPlotColumn& c = cols[k];
      if (c.count++ == 0) c.first = s.v;
      c.last = s.v;
      if (std::isfinite(s.v)) {
        c.min = std::min(c.min, s.v);
        c.max = std::max(c.max, s.v);
      }
    }
  }
  return cols;
}

bool Same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

void ExpectSameColumns(const std::vector<TPlotColumn>& got, const std::vector<TPlotColumn>& want,
                       const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < got.size(); ++k) {
    const TPlotColumn& g = got[k];
    const TPlotColumn& w = want[k];
    EXPECT_EQ(g.count, w.count) << what << " column " << k;
    EXPECT_EQ(g.HasRange(), w.HasRange()) << what << " column " << k;
    if (g.HasRange() && w.HasRange()) {
      EXPECT_EQ(g.min, w.min) << what << " column " << k;
      EXPECT_EQ(g.max, w.max) << what << " column " << k;
    }
    if (w.count > 0) {
      EXPECT_TRUE(Same(g.first, w.first)) << what << " column " << k;
      EXPECT_TRUE(Same(g.last, w.last)) << what << " column " << k;
    }
  }
}

std::vector<TPlotSample> Ramp(size_t n, double dt = 1, double t0 = 0) {
  std::vector<TPlotSample> out;
  for (size_t i = 0; i < n; ++i) out.push_back({t0 + dt * i, static_cast<double>(i)});
  return out;
}

struct ReduceCase {
  const char* name;
  size_t capacity;
  unsigned chunkBits;
  std::vector<TPlotSample> samples;
  double t0, t1;
  size_t columns;
};

const std::vector<ReduceCase>& ReduceCases() {
  static const std::vector<ReduceCase> cases = {
      {"empty series", 64, 4, {}, 0, 10, 5},
      {"one sample", 64, 4, {{3.5, 7}}, 0, 10, 5},
      {"one sample before the range", 64, 4, {{-1, 7}}, 0, 10, 5},
      {"a sample at t1 lies outside", 64, 4, {{10, 7}}, 0, 10, 5},
      {"a sample at t0 lies in column 0", 64, 4, {{0, 7}}, 0, 10, 5},
      {"samples exactly on column edges", 64, 4, Ramp(11), 0, 10, 10},
      {"more columns than samples", 64, 4, Ramp(5, 0.5), 0, 3, 17},
      {"gaps leave empty columns", 64, 4, {{0.1, 1}, {0.2, 5}, {7.7, -2}, {7.8, 3}}, 0, 10, 10},
      {"equal times in one column", 64, 4, {{2, 1}, {2, 9}, {2, -4}, {2, 3}}, 0, 10, 4},
      {"a time going back is stored as the newest", 64, 4, {{5, 1}, {3, 2}, {6, 3}}, 0, 10, 10},
      {"NaN and infinite times are dropped",
       64,
       4,
       {{1, 1}, {NaN, 2}, {Inf, 3}, {-Inf, 4}, {2, 5}},
       0,
       10,
       5},
      {"NaN values skipped by min and max, kept as first and last",
       64,
       4,
       {{1, NaN}, {1.2, 4}, {1.4, -2}, {1.6, NaN}, {5, 8}},
       0,
       10,
       5},
      {"a column of NaN only has no range", 64, 4, {{1, NaN}, {1.5, NaN}, {6, 2}}, 0, 10, 5},
      {"infinite values are not drawn", 64, 4, {{1, Inf}, {1.5, -Inf}, {1.7, 3}}, 0, 10, 5},
      {"ring wrapped in a small chunk", 32, 4, Ramp(100), 0, 120, 12},
      {"ring wrapped, range starts in the oldest lap", 32, 4, Ramp(100), 70, 90, 20},
      {"wrapped ring, whole blocks at both ends", 512, 8, Ramp(1300), 0, 1400, 3},
      {"wrapped ring, one column", 512, 8, Ramp(1300), -5, 2000, 1},
      {"wrapped ring, columns of a few samples", 512, 8, Ramp(1300), 780, 1300, 130},
      {"full view of several chunks", 4096, 8, Ramp(4000, 0.001), 0, 4, 7},
  };
  return cases;
}

TEST(PlotSeries, ReduceAgreesWithBruteForceOnEveryCase) {
  for (const ReduceCase& c : ReduceCases()) {
    TPlotSeries s(c.capacity, c.chunkBits);
    for (const TPlotSample& x : c.samples) s.Add(x.t, x.v);
    std::vector<TPlotColumn> got(c.columns);
    s.Reduce(c.t0, c.t1, got);
    ExpectSameColumns(got, ReferenceReduce(Kept(c.samples, s.Capacity()), c.t0, c.t1, c.columns),
                      c.name);
  }
}

TEST(PlotSeries, ColumnsFollowTheEdgeRule) {
  // Sample k at time k: column k holds it alone; the one at t1 is outside.
  TPlotSeries s(64, 4);
  for (const TPlotSample& x : Ramp(11)) s.Add(x.t, x.v);
  std::vector<TPlotColumn> cols(10);
  s.Reduce(0, 10, cols);
  for (size_t k = 0; k < cols.size(); ++k) {
    EXPECT_EQ(cols[k].count, 1u) << k;
    EXPECT_EQ(cols[k].min, static_cast<double>(k)) << k;
    EXPECT_EQ(cols[k].max, static_cast<double>(k)) << k;
  }
  // NaN: first and last keep it, min and max do not see it.
  TPlotSeries n(64, 4);
  n.Add(1, NaN);
  n.Add(1.1, 4);
  n.Add(1.2, NaN);
  std::vector<TPlotColumn> one(1);
  n.Reduce(0, 2, one);
  EXPECT_EQ(one[0].count, 3u);
  EXPECT_TRUE(std::isnan(one[0].first));
  EXPECT_TRUE(std::isnan(one[0].last));
  EXPECT_EQ(one[0].min, 4);
  EXPECT_EQ(one[0].max, 4);
}

// Random series (repeated times, gaps, NaN, wrapped rings of several chunks)
// and random queries: every reduction and every index range must match.
TEST(PlotSeries, ReduceAndRangeMatchBruteForceOnRandomSeries) {
  std::mt19937_64 rng(18);
  for (int round = 0; round < 40; ++round) {
    const unsigned chunkBits = round % 2 ? 4 : 8;
    const size_t capacity = std::uniform_int_distribution<size_t>(1, 1500)(rng);
    const size_t adds = std::uniform_int_distribution<size_t>(0, 3000)(rng);
    std::vector<TPlotSample> added;
    double t = std::uniform_real_distribution<double>(-50, 50)(rng);
    for (size_t i = 0; i < adds; ++i) {
      const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
      if (kind == 0)
        t += std::uniform_real_distribution<double>(0, 40)(rng);  // a gap
      else if (kind > 3)
        t += std::uniform_real_distribution<double>(0, 0.1)(rng);
      const double v = kind == 1 ? NaN : std::round(std::normal_distribution<double>(0, 100)(rng));
      added.push_back({t, v});
    }
    TPlotSeries s(capacity, chunkBits);
    for (const TPlotSample& x : added) s.Add(x.t, x.v);
    const std::vector<TPlotSample> kept = Kept(added, s.Capacity());
    ASSERT_EQ(s.Count(), kept.size());
    const double lo = kept.empty() ? 0 : kept.front().t;
    const double hi = kept.empty() ? 1 : kept.back().t;
    for (int q = 0; q < 8; ++q) {
      double a = std::uniform_real_distribution<double>(lo - 5, hi + 5)(rng);
      double b = std::uniform_real_distribution<double>(lo - 5, hi + 5)(rng);
      if (a > b) std::swap(a, b);
      if (b - a < 1e-3) b = a + 1;
      const size_t n = std::uniform_int_distribution<size_t>(1, 300)(rng);
      std::vector<TPlotColumn> got(n);
      s.Reduce(a, b, got);
      ExpectSameColumns(got, ReferenceReduce(kept, a, b, n),
                        "round " + std::to_string(round) + " query " + std::to_string(q));

      const size_t i0 = std::uniform_int_distribution<size_t>(0, kept.size())(rng);
      const size_t i1 = std::uniform_int_distribution<size_t>(i0, kept.size())(rng);
      double min = 0;
      double max = 0;
      s.RangeMinMax(i0, i1, min, max);
      double wantMin = Inf;
      double wantMax = -Inf;
      for (size_t i = i0; i < i1; ++i) {
        if (!std::isfinite(kept[i].v)) continue;
        wantMin = std::min(wantMin, kept[i].v);
        wantMax = std::max(wantMax, kept[i].v);
      }
      EXPECT_EQ(min, wantMin) << "round " << round << " range " << i0 << ".." << i1;
      EXPECT_EQ(max, wantMax) << "round " << round << " range " << i0 << ".." << i1;
    }
  }
}

TEST(PlotSeries, RingKeepsTheNewestUpToItsBound) {
  TPlotSeries s(100, 4);  // rounded up to whole chunks of 16
  EXPECT_EQ(s.Capacity(), 112u);
  EXPECT_EQ(s.MemoryBytes() > 0, true);
  const size_t empty = s.MemoryBytes();
  for (int i = 0; i < 20; ++i) s.Add(i, i);
  EXPECT_EQ(s.Count(), 20u);
  const size_t twoChunks = s.MemoryBytes();
  EXPECT_GT(twoChunks, empty);  // memory comes with the samples

  for (int i = 20; i < 1000; ++i) s.Add(i, i);
  EXPECT_EQ(s.Count(), 112u);
  EXPECT_EQ(s.Added(), 1000u);
  EXPECT_EQ(s.At(0).t, 1000 - 112);  // the oldest kept
  EXPECT_EQ(s.At(111).v, 999);
  for (size_t i = 1; i < s.Count(); ++i) ASSERT_EQ(s.At(i).t, s.At(i - 1).t + 1);

  s.Clear();
  EXPECT_EQ(s.Count(), 0u);
  EXPECT_EQ(s.MemoryBytes(), empty);  // memory given back
  s.Add(-3, 5);                       // a fresh start may go back in time
  EXPECT_EQ(s.Count(), 1u);
  EXPECT_EQ(s.At(0).t, -3);
}

TEST(PlotSeries, DefaultRingHoldsAnHourAt1kHz) {
  TPlotSeries s;
  EXPECT_GE(s.Capacity(), 3'600'000u);
}

TEST(PlotSeries, CursorReadsTheSampleAtOrBeforeItsTime) {
  TPlotSeries s(32, 4);
  // Times 0, 1, 1, 2, ... with values 0, 1, 2, 3, ...; 40 samples wrap the
  // ring so the oldest kept is sample 8 (time 7).
  s.Add(0, 0);
  for (int i = 1; i < 40; ++i) s.Add(i == 1 ? 1 : i - 1, i);
  ASSERT_EQ(s.Count(), 32u);
  ASSERT_EQ(s.At(0).t, 7);

  struct Case {
    double t;
    double value;  // NaN: none
  } const cases[] = {
      {6.9, NaN},                                                      // before the oldest kept
      {7, 8},     {7.5, 8}, {8, 9}, {20.25, 21}, {38, 39}, {1e9, 39},  // the newest holds on
  };
  for (const Case& c : cases) {
    const size_t i = s.AtOrBefore(c.t);
    if (std::isnan(c.value)) {
      EXPECT_EQ(i, s.Count()) << c.t;
    } else {
      ASSERT_LT(i, s.Count()) << c.t;
      EXPECT_EQ(s.At(i).v, c.value) << c.t;
    }
  }
  // Equal times: the last of them is the value held.
  TPlotSeries eq(64, 4);
  eq.Add(1, 10);
  eq.Add(1, 11);
  eq.Add(1, 12);
  eq.Add(2, 13);
  EXPECT_EQ(eq.At(eq.AtOrBefore(1)).v, 12);
  EXPECT_EQ(eq.LowerBound(1), 0u);
  EXPECT_EQ(eq.AtOrBefore(0.5), eq.Count());
  EXPECT_EQ(TPlotSeries(64, 4).AtOrBefore(1), 0u);  // empty: none
}

TEST(PlotSet, SignalsByKeyEachWithItsOwnColour) {
  TPlotSet set(64, 4);
  EXPECT_TRUE(set.AddSignal("Engine.Speed", "Speed", "rpm"));
  EXPECT_TRUE(set.AddSignal("Engine.Temp", "Temp",
                            "\xc2\xb0"
                            "C"));
  EXPECT_FALSE(set.AddSignal("Engine.Speed", "Speed again", ""));
  EXPECT_EQ(set.Size(), 2u);
  EXPECT_EQ(set[0].colour, 0u);
  EXPECT_EQ(set[1].colour, 1u);

  const uint64_t r0 = set.Revision();
  set.AddSample("Engine.Speed", 1.5, 1200);
  set.AddSample("Body.Unknown", 1.6, 1);  // not plotted: ignored
  EXPECT_NE(set.Revision(), r0);
  EXPECT_EQ(set.Find("Engine.Speed")->series.Count(), 1u);
  set.AddSample("Engine.Temp", 0.5, 80);
  double oldest = 0;
  double newest = 0;
  ASSERT_TRUE(set.TimeSpan(oldest, newest));
  EXPECT_EQ(oldest, 0.5);
  EXPECT_EQ(newest, 1.5);

  // A removed signal's colour is the next one given.
  EXPECT_TRUE(set.RemoveSignal("Engine.Speed"));
  EXPECT_FALSE(set.RemoveSignal("Engine.Speed"));
  EXPECT_TRUE(set.AddSignal("Engine.Load", "Load", "%"));
  EXPECT_EQ(set.Find("Engine.Load")->colour, 0u);

  // Clear keeps the signals, drops their samples.
  const uint64_t r1 = set.Revision();
  set.Clear();
  EXPECT_NE(set.Revision(), r1);
  EXPECT_EQ(set.Size(), 2u);
  EXPECT_FALSE(set.TimeSpan(oldest, newest));

  // At most PlotMaxSignals, all in different colours.
  for (size_t i = set.Size(); i < PlotMaxSignals; ++i) {
    EXPECT_TRUE(set.AddSignal("M.S" + std::to_string(i), "S", ""));
  }
  EXPECT_FALSE(set.AddSignal("M.OneTooMany", "S", ""));
  std::vector<size_t> colours;
  for (size_t i = 0; i < set.Size(); ++i) colours.push_back(set[i].colour);
  std::sort(colours.begin(), colours.end());
  EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end());
}

}  // namespace
