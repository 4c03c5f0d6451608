// The plot: what one sample costs on its way in, what the min/max reduction
// of a time range costs, and a whole redraw (reduction, grid, curves, cursor,
// legend) of ten million points into an image of a usual window's size.
// Goal: the redraw of ten million points in at most 16 ms.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbc/plot_series.h"
#include "dbc/plot_window.h"

namespace {

constexpr size_t TenMillion = 10'000'000;
constexpr double SampleRate = 1000;  // Hz
constexpr int ImageWidth = 1200;
constexpr int ImageHeight = 600;
// The plot area of that image, left of the legend.
constexpr size_t PlotColumns = 870;

// A noisy sine: every pixel column of a zoomed-out view holds a real spread
// of values, the hardest case for the drawing.
struct Wave {
  uint32_t noise = 12345;
  double operator()(size_t i, size_t signal) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / SampleRate;
    return 100 * std::sin(t * (0.05 + 0.01 * static_cast<double>(signal))) +
           static_cast<double>(noise >> 24) / 16.0 + 50 * static_cast<double>(signal);
  }
};

std::string Key(size_t i) {
  return "Message.Signal" + std::to_string(i);
}

// `count` signals of TenMillion / count samples each, at 1 kHz.
std::unique_ptr<TPlotSet> TenMillionPoints(size_t count) {
  const size_t each = TenMillion / count;
  auto set = std::make_unique<TPlotSet>(each);
  Wave wave;
  for (size_t s = 0; s < count; ++s) {
    set->AddSignal(Key(s), "Signal " + std::to_string(s), "V");
  }
  for (size_t s = 0; s < count; ++s) {
    const std::string key = Key(s);
    for (size_t i = 0; i < each; ++i) {
      set->AddSample(key, static_cast<double>(i) / SampleRate, wave(i, s));
    }
  }
  return set;
}

const TPlotSet& Points(size_t count) {
  static std::unique_ptr<TPlotSet> one;
  static std::unique_ptr<TPlotSet> eight;
  std::unique_ptr<TPlotSet>& set = count == 1 ? one : eight;
  if (!set) set = TenMillionPoints(count);
  return *set;
}

// Eight plotted count by key, as the Signals tab feeds them; the rings
// fill and wrap on the way.
void BM_AddSample(benchmark::State& state) {
  constexpr size_t Signals = 8;
  TPlotSet set;
  std::vector<std::string> keys;
  for (size_t s = 0; s < Signals; ++s) {
    keys.push_back(Key(s));
    set.AddSignal(keys.back(), keys.back(), "V");
  }
  size_t i = 0;
  for (auto _ : state) {
    set.AddSample(keys[i % Signals], static_cast<double>(i) * 1e-4, static_cast<double>(i & 1023));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["MiB_per_signal_full"] =
      static_cast<double>(set[0].series.MemoryBytes()) / (1 << 20);
}
BENCHMARK(BM_AddSample)->MinTime(2.0);

// The ring alone.
void BM_SeriesAdd(benchmark::State& state) {
  TPlotSeries series;
  size_t i = 0;
  for (auto _ : state) {
    series.Add(static_cast<double>(i) * 1e-3, static_cast<double>(i & 1023));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_sample"] =
      static_cast<double>(series.MemoryBytes()) / static_cast<double>(series.Capacity());
}
BENCHMARK(BM_SeriesAdd)->MinTime(1.0);

// One signal of ten million samples reduced to 870 columns (the plot area of
// a 1200-pixel-wide window); the argument is the seconds shown.
void BM_Reduce(benchmark::State& state) {
  const TPlotSeries& series = Points(1)[0].series;
  const double newest = series.At(series.Count() - 1).t;
  const double span = state.range(0) == 0 ? newest : static_cast<double>(state.range(0));
  std::vector<TPlotColumn> cols(PlotColumns);
  for (auto _ : state) {
    series.Reduce(newest - span, newest, cols);
    benchmark::DoNotOptimize(cols.data());
  }
  state.counters["samples_shown"] = std::min(span * SampleRate, static_cast<double>(TenMillion));
}
BENCHMARK(BM_Reduce)->Arg(0)->Arg(600)->Arg(10)->Unit(benchmark::kMicrosecond);

// A whole redraw of ten million points: one signal of 10 M or eight of
// 1.25 M, all of them shown, with a cursor and the legend.
void BM_Redraw(benchmark::State& state) {
  const TPlotSet& set = Points(static_cast<size_t>(state.range(0)));
  TPlotView view(set);
  view.resize(ImageWidth, ImageHeight);
  view.SetSpanAll();
  double oldest = 0;
  double newest = 0;
  set.TimeSpan(oldest, newest);
  view.SetCursorTime((oldest + newest) / 2);
  QImage image(ImageWidth, ImageHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&image);
    view.Paint(p);
  }
  state.counters["points"] = static_cast<double>(TenMillion);
}
BENCHMARK(BM_Redraw)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Following the newest 10 s of eight count, as a live view redraws.
void BM_RedrawFollowing(benchmark::State& state) {
  const TPlotSet& set = Points(8);
  TPlotView view(set);
  view.resize(ImageWidth, ImageHeight);
  view.SetSpan(PlotDefaultSpan);
  QImage image(ImageWidth, ImageHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&image);
    view.Paint(p);
  }
}
BENCHMARK(BM_RedrawFollowing)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Zoomed in to about one sample every two pixel columns: every piece of
// the eight noisy curves is drawn smoothed.
void BM_RedrawSparse(benchmark::State& state) {
  const TPlotSet& set = Points(8);
  TPlotView view(set);
  view.resize(ImageWidth, ImageHeight);
  const double span = static_cast<double>(PlotColumns) / 2 / SampleRate;
  view.SetView(100, 100 + span);
  QImage image(ImageWidth, ImageHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&image);
    view.Paint(p);
  }
}
BENCHMARK(BM_RedrawSparse)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
