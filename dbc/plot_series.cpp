#include "dbc/plot_series.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

size_t LevelSize(unsigned level) {
  return size_t{1} << (level * PlotFanoutBits);
}

}  // namespace

double PlotColumnEdge(double t0, double t1, size_t n, size_t k) {
  if (k >= n) return t1;
  return t0 + (t1 - t0) * (static_cast<double>(k) / static_cast<double>(n));
}

TPlotSeries::TPlotSeries(size_t capacity, unsigned chunkBits) {
  chunkBits = std::max(chunkBits, PlotFanoutBits);
  chunkBits_ = (chunkBits + PlotFanoutBits - 1) / PlotFanoutBits * PlotFanoutBits;
  const size_t chunkSize = size_t{1} << chunkBits_;
  chunkMask_ = chunkSize - 1;
  const size_t chunks = std::max<size_t>(1, (capacity + chunkSize - 1) / chunkSize);
  capacity_ = chunks * chunkSize;
  chunks_.resize(chunks);
  levels_ = chunkBits_ / PlotFanoutBits;
  levelOffset_.assign(levels_ + 1, 0);
  size_t offset = 0;
  for (unsigned l = 1; l <= levels_; ++l) {
    levelOffset_[l] = offset;
    offset += chunkSize / LevelSize(l);
  }
  pyramidEntries_ = offset;
}

void TPlotSeries::Allocate(Chunk& c) {
  // Left uninitialised: every slot is written before it is read, and pages
  // never written cost no memory.
  const size_t n = chunkMask_ + 1;
  c.t.reset(new double[n]);
  c.v.reset(new double[n]);
  c.pyramid.reset(new MinMax[pyramidEntries_]);
}

void TPlotSeries::Add(double t, double v) {
  if (!std::isfinite(t)) return;
  if (count_ > 0 && t < newest_) t = newest_;
  newest_ = t;

  size_t w;
  if (count_ < capacity_) {
    w = count_++;
  } else {
    w = head_;
    head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
  }
  Chunk& c = chunks_[w >> chunkBits_];
  if (!c.t) Allocate(c);
  const size_t off = w & chunkMask_;
  c.t[off] = t;
  c.v[off] = v;

  // Each level's entry covers the samples written into its block in this
  // lap of the ring: the first one starts it afresh.
  const bool finite = std::isfinite(v);
  MinMax* pyramid = c.pyramid.get();
  for (unsigned l = 1; l <= levels_; ++l) {
    const unsigned shift = l * PlotFanoutBits;
    MinMax& e = pyramid[levelOffset_[l] + (off >> shift)];
    if ((off & ((size_t{1} << shift) - 1)) == 0) {
      e = finite ? MinMax{v, v} : MinMax{Inf, -Inf};
    } else if (finite) {
      e.min = std::min(e.min, v);
      e.max = std::max(e.max, v);
    }
  }
  ++added_;
}

void TPlotSeries::Clear() {
  for (Chunk& c : chunks_) c = Chunk{};
  head_ = 0;
  count_ = 0;
  newest_ = 0;
}

TPlotSample TPlotSeries::At(size_t i) const {
  const size_t p = Physical(i);
  const Chunk& c = chunks_[p >> chunkBits_];
  return {c.t[p & chunkMask_], c.v[p & chunkMask_]};
}

size_t TPlotSeries::LowerBound(double t) const {
  return Search(0, count_, t);
}

size_t TPlotSeries::AtOrBefore(double t) const {
  size_t lo = 0;  // first index with time > t
  size_t n = count_;
  while (n > 0) {
    const size_t half = n / 2;
    if (!(t < TimeAt(Physical(lo + half)))) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return lo == 0 ? count_ : lo - 1;
}

size_t TPlotSeries::Search(size_t a, size_t b, double t) const {
  while (a < b) {
    const size_t mid = a + (b - a) / 2;
    if (TimeAt(Physical(mid)) < t) {
      a = mid + 1;
    } else {
      b = mid;
    }
  }
  return a;
}

size_t TPlotSeries::LowerBoundNear(size_t lo, size_t guess, double t) const {
  if (lo >= count_ || !(TimeAt(Physical(lo)) < t)) return lo;
  // time(lo) < t. Steps doubling away from the guess find a bracket of the
  // answer in a few probes when the guess is close, as it is for a signal
  // that comes at a steady rate.
  guess = std::clamp(guess, lo + 1, count_);
  if (guess == count_ || TimeAt(Physical(guess)) < t) {
    size_t below = guess == count_ ? lo : guess;  // time(below) < t
    size_t step = 1;
    for (;;) {
      const size_t probe = below + step;
      if (probe >= count_) return Search(below + 1, count_, t);
      if (!(TimeAt(Physical(probe)) < t)) return Search(below + 1, probe, t);
      below = probe;
      step *= 2;
    }
  }
  size_t above = guess;  // time(above) >= t
  size_t step = 1;
  for (;;) {
    if (above - lo <= step) return Search(lo + 1, above, t);
    const size_t probe = above - step;
    if (TimeAt(Physical(probe)) < t) return Search(probe + 1, above, t);
    above = probe;
    step *= 2;
  }
}

void TPlotSeries::PhysicalMinMax(size_t a, size_t b, MinMax& m) const {
  const size_t chunkSize = chunkMask_ + 1;
  while (a < b) {
    const Chunk& c = chunks_[a >> chunkBits_];
    const size_t base = a & ~chunkMask_;
    const size_t end = std::min(b, base + chunkSize);
    // Offsets within the chunk, in units of the present level's blocks: the
    // whole blocks of the next level up are left to that level, the ragged
    // ends are merged here.
    size_t lo = a - base;
    size_t hi = end - base;
    a = end;
    const size_t fanout = LevelSize(1);
    for (unsigned l = 0;; ++l) {
      const size_t lo1 = (lo + fanout - 1) / fanout;
      const size_t hi1 = hi / fanout;
      const bool last = l == levels_ || lo1 >= hi1;
      const size_t headEnd = last ? hi : lo1 * fanout;
      const size_t tailStart = last ? hi : hi1 * fanout;
      if (l == 0) {
        auto raw = [&](size_t from, size_t to) {
          for (size_t i = from; i < to; ++i) {
            const double v = c.v[i];
            if (std::isfinite(v)) {
              m.min = std::min(m.min, v);
              m.max = std::max(m.max, v);
            }
          }
        };
        raw(lo, headEnd);
        raw(tailStart, hi);
      } else {
        const MinMax* level = &c.pyramid[levelOffset_[l]];
        auto blocks = [&](size_t from, size_t to) {
          for (size_t i = from; i < to; ++i) {
            m.min = std::min(m.min, level[i].min);
            m.max = std::max(m.max, level[i].max);
          }
        };
        blocks(lo, headEnd);
        blocks(tailStart, hi);
      }
      if (last) break;
      lo = lo1;
      hi = hi1;
    }
  }
}

void TPlotSeries::RangeMinMax(size_t i0, size_t i1, double& min, double& max) const {
  MinMax m{Inf, -Inf};
  i1 = std::min(i1, count_);
  if (i0 < i1) {
    // A range of the ring in at most two pieces of memory, each written in
    // one lap (the oldest samples in the previous lap, the rest in this one),
    // so every whole block inside a piece has a complete pyramid entry.
    const size_t a = Physical(i0);
    const size_t len = i1 - i0;
    if (a + len <= capacity_) {
      PhysicalMinMax(a, a + len, m);
    } else {
      PhysicalMinMax(a, capacity_, m);
      PhysicalMinMax(0, a + len - capacity_, m);
    }
  }
  min = m.min;
  max = m.max;
}

void TPlotSeries::Reduce(double t0, double t1, std::span<TPlotColumn> cols) const {
  const size_t n = cols.size();
  size_t i = LowerBound(t0);
  size_t previous = 0;  // samples in the column before
  for (size_t k = 0; k < n; ++k) {
    const size_t j = LowerBoundNear(i, i + previous, PlotColumnEdge(t0, t1, n, k + 1));
    previous = j - i;
    TPlotColumn& col = cols[k];
    col.count = j - i;
    if (j > i) {
      RangeMinMax(i, j, col.min, col.max);
      const size_t pf = Physical(i);
      const size_t pl = Physical(j - 1);
      col.first = chunks_[pf >> chunkBits_].v[pf & chunkMask_];
      col.last = chunks_[pl >> chunkBits_].v[pl & chunkMask_];
    } else {
      col.min = Inf;
      col.max = -Inf;
      col.first = NaN;
      col.last = NaN;
    }
    i = j;
  }
}

size_t TPlotSeries::MemoryBytes() const {
  size_t bytes = chunks_.capacity() * sizeof(Chunk);
  const size_t perChunk = (chunkMask_ + 1) * 2 * sizeof(double) + pyramidEntries_ * sizeof(MinMax);
  for (const Chunk& c : chunks_) {
    if (c.t) bytes += perChunk;
  }
  return bytes;
}

TPlotSet::TPlotSet(size_t capacity, unsigned chunkBits)
    : capacity_(capacity), chunkBits_(chunkBits) {}

TPlotSignal* TPlotSet::FindMutable(std::string_view key) {
  for (auto& s : signals_) {
    if (s->key == key) return s.get();
  }
  return nullptr;
}

const TPlotSignal* TPlotSet::Find(std::string_view key) const {
  for (const auto& s : signals_) {
    if (s->key == key) return s.get();
  }
  return nullptr;
}

bool TPlotSet::AddSignal(std::string_view key, std::string_view name, std::string_view unit) {
  if (signals_.size() >= PlotMaxSignals || Find(key)) return false;
  size_t colour = 0;
  while (std::any_of(signals_.begin(), signals_.end(),
                     [colour](const auto& s) { return s->colour == colour; })) {
    ++colour;
  }
  signals_.push_back(std::make_unique<TPlotSignal>(key, name, unit, colour, capacity_, chunkBits_));
  ++revision_;
  return true;
}

bool TPlotSet::RemoveSignal(std::string_view key) {
  const auto it = std::find_if(signals_.begin(), signals_.end(),
                               [key](const auto& s) { return s->key == key; });
  if (it == signals_.end()) return false;
  signals_.erase(it);
  ++revision_;
  return true;
}

void TPlotSet::AddSample(std::string_view key, double t, double v) {
  if (TPlotSignal* s = FindMutable(key)) {
    s->series.Add(t, v);
    ++revision_;
  }
}

void TPlotSet::Clear() {
  for (auto& s : signals_) s->series.Clear();
  ++revision_;
}

bool TPlotSet::TimeSpan(double& oldest, double& newest) const {
  bool any = false;
  for (const auto& s : signals_) {
    const TPlotSeries& series = s->series;
    if (series.Count() == 0) continue;
    const double a = series.At(0).t;
    const double b = series.At(series.Count() - 1).t;
    oldest = any ? std::min(oldest, a) : a;
    newest = any ? std::max(newest, b) : b;
    any = true;
  }
  return any;
}
