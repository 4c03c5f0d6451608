// TPlotSeries: the samples of one plotted signal in a bounded ring, with a
// min/max pyramid that reduces any time range to one minimum and maximum per
// pixel column at a cost set by the column count, not the sample count.
// TPlotSet: the plotted signals by key ("MESSAGE.SIGNAL"), each with its own
// series and colour. No Qt; everything here runs on the thread that plots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One hour of a 1 kHz signal fits: 2^22 samples, 70 minutes at 1 kHz.
inline constexpr size_t PlotRingSamples = size_t{1} << 22;
// The ring grows in blocks of 2^16 samples (1 MiB of times and values) as
// samples come, so a slow signal never holds the memory of a fast one.
inline constexpr unsigned PlotChunkBits = 16;
// Each level of the pyramid sums up 2^4 entries of the level below.
inline constexpr unsigned PlotFanoutBits = 4;
// One colour each, and a legend that still reads.
inline constexpr size_t PlotMaxSignals = 10;

struct TPlotSample {
  double t = 0;  // seconds
  double v = 0;
};

// One pixel column of a reduced range. min > max when the column holds no
// finite value: no sample at all (count 0), or only NaN and infinities, which
// are kept and read back but never drawn. first and last are the values of
// the column's first and last sample as stored (NaN included), so a line can
// join the columns and break where a value is missing.
struct TPlotColumn {
  double min;
  double max;
  double first;
  double last;
  size_t count;
  bool HasRange() const { return min <= max; }
};

// Left edge of column k of n over [t0, t1); edge n is t1. A sample on an edge
// belongs to the column on its right. Callers that place samples into columns
// themselves use this same rule.
double PlotColumnEdge(double t0, double t1, size_t n, size_t k);

class TPlotSeries {
 public:
  // capacity is rounded up to whole chunks of 2^chunkBits samples; chunkBits
  // is rounded up to a multiple of PlotFanoutBits (at least one level).
  explicit TPlotSeries(size_t capacity = PlotRingSamples, unsigned chunkBits = PlotChunkBits);

  // The newest sample; once the ring is full it replaces the oldest. Times
  // never go back: a time earlier than the newest is stored as the newest,
  // so the ring stays sorted for the search. A sample whose time is NaN or
  // infinite is dropped. Allocates only when it enters a chunk for the first
  // time since the last Clear.
  void Add(double t, double v);
  // No samples; the chunks' memory goes back.
  void Clear();

  size_t Count() const { return count_; }
  size_t Capacity() const { return capacity_; }
  // Samples ever added to this series, Clear or not.
  uint64_t Added() const { return added_; }
  // Sample i, 0 the oldest kept. i < Count().
  TPlotSample At(size_t i) const;
  // Index of the first sample with time >= t (Count() when none).
  size_t LowerBound(double t) const;
  // Index of the sample at or before t (the value a signal held at t);
  // Count() when every sample is later than t or there are none.
  size_t AtOrBefore(double t) const;

  // Minimum and maximum of the finite values of samples [i0, i1).
  // min > max when none.
  void RangeMinMax(size_t i0, size_t i1, double& min, double& max) const;
  // cols.size() columns over [t0, t1), PlotColumnEdge's rule. t1 > t0.
  void Reduce(double t0, double t1, std::span<TPlotColumn> cols) const;

  // Bytes held now for samples and pyramid.
  size_t MemoryBytes() const;

 private:
  struct MinMax {
    double min;
    double max;
  };
  struct Chunk {
    std::unique_ptr<double[]> t;
    std::unique_ptr<double[]> v;
    std::unique_ptr<MinMax[]> pyramid;  // levels 1..levels_, finest first
  };
  size_t Physical(size_t i) const {
    const size_t p = head_ + i;
    return p >= capacity_ ? p - capacity_ : p;
  }
  double TimeAt(size_t phys) const { return chunks_[phys >> chunkBits_].t[phys & chunkMask_]; }
  void Allocate(Chunk& c);
  // First index in [a, b) with time >= t; b when none.
  size_t Search(size_t a, size_t b, double t) const;
  // First index in [lo, Count()) with time >= t (Count() when none),
  // searching outwards from guess.
  size_t LowerBoundNear(size_t lo, size_t guess, double t) const;
  void PhysicalMinMax(size_t a, size_t b, MinMax& m) const;

  size_t capacity_;
  unsigned chunkBits_;
  size_t chunkMask_;
  unsigned levels_;                  // pyramid levels inside a chunk
  std::vector<size_t> levelOffset_;  // where level l starts in a chunk's pyramid
  size_t pyramidEntries_;            // per chunk
  std::vector<Chunk> chunks_;
  size_t head_ = 0;  // physical index of the oldest sample
  size_t count_ = 0;
  uint64_t added_ = 0;
  double newest_ = 0;
};

struct TPlotSignal {
  std::string key;   // "MESSAGE.SIGNAL"
  std::string name;  // as the legend shows it
  std::string unit;
  size_t colour;  // index into the plot's palette, < PlotMaxSignals
  TPlotSeries series;
  TPlotSignal(std::string_view k, std::string_view n, std::string_view u, size_t c, size_t capacity,
              unsigned chunkBits)
      : key(k), name(n), unit(u), colour(c), series(capacity, chunkBits) {}
};

class TPlotSet {
 public:
  explicit TPlotSet(size_t capacity = PlotRingSamples, unsigned chunkBits = PlotChunkBits);

  // A new signal with the first colour no other signal has. False when the
  // key is plotted already or the plot holds PlotMaxSignals.
  bool AddSignal(std::string_view key, std::string_view name, std::string_view unit);
  // False when the key is not plotted.
  bool RemoveSignal(std::string_view key);
  // A sample of a plotted signal; one for a key not plotted is ignored.
  // No allocation beyond the ring's own.
  void AddSample(std::string_view key, double t, double v);
  // Every signal's samples dropped; the signals stay.
  void Clear();

  const TPlotSignal* Find(std::string_view key) const;
  size_t Size() const { return signals_.size(); }
  // In the order they were added.
  const TPlotSignal& operator[](size_t i) const { return *signals_[i]; }
  // Time of the oldest and of the newest sample over every signal; false
  // when there is none.
  bool TimeSpan(double& oldest, double& newest) const;
  // Changes whenever a sample comes, a signal comes or goes, or on Clear:
  // whoever redraws compares it with the one drawn.
  uint64_t Revision() const { return revision_; }

 private:
  TPlotSignal* FindMutable(std::string_view key);

  size_t capacity_;
  unsigned chunkBits_;
  std::vector<std::unique_ptr<TPlotSignal>> signals_;
  uint64_t revision_ = 0;
};
