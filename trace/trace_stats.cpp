#include "trace/trace_stats.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Named, not anonymous: TraceStats::Message holds a DeviationHistogram.
namespace trace_stats_detail {

// Intervals kept as they are before the reference period is fixed.
constexpr int EarlyIntervals = 16;
// Histogram buckets: exact below 2 * Sub us, then Sub buckets an octave.
constexpr int SubBits = 6;
constexpr int Sub = 1 << SubBits;

// Distances of intervals from the reference period, signed, in log-linear
// buckets kept in blocks of one octave each, made as they are first needed.
class DeviationHistogram {
 public:
  void Add(int64_t d) {
    const bool neg = d < 0;
    const uint64_t a = neg ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    int e = -1;  // the linear block below Sub
    uint64_t index = a;
    if (a >= static_cast<uint64_t>(Sub)) {
      e = static_cast<int>(std::bit_width(a)) - (SubBits + 1);  // bit_width: 0..64
      index = (a >> e) - Sub;
    }
    const uint16_t key = static_cast<uint16_t>((neg ? 128 : 0) + e + 1);
    Block& b = Find(key);
    ++b.n[index];
  }

  // f(distance at the bucket's middle, count) for every bucket used.
  template <class F>
  void ForEach(F f) const {
    for (const Block& b : blocks_) {
      const bool neg = b.key >= 128;
      const int e = (b.key & 127) - 1;
      for (int i = 0; i < Sub; ++i) {
        if (!b.n[i]) continue;
        double mid = i;
        if (e >= 0) {
          const double width = std::ldexp(1.0, e);
          mid = (Sub + i) * width + (e > 0 ? width / 2 : 0);
        }
        f(neg ? -mid : mid, b.n[i]);
      }
    }
  }

 private:
  struct Block {
    uint16_t key = 0;
    uint32_t n[Sub] = {};
  };
  Block& Find(uint16_t key) {
    if (last_ < blocks_.size() && blocks_[last_].key == key) return blocks_[last_];
    for (size_t i = 0; i < blocks_.size(); ++i) {
      if (blocks_[i].key == key) {
        last_ = i;
        return blocks_[i];
      }
    }
    blocks_.emplace_back();
    blocks_.back().key = key;
    last_ = blocks_.size() - 1;
    return blocks_.back();
  }

  std::vector<Block> blocks_;
  size_t last_ = 0;
};

uint32_t KeyOf(const CanFrame& f) {
  return static_cast<uint32_t>(f.chan & 1) << 31 | static_cast<uint32_t>(f.remote) << 30 |
         static_cast<uint32_t>(f.extended) << 29 | (f.id & ExtIdMax);
}

// The value at nearest rank ceil(q * n) of (value, count) pairs sorted by
// value.
double Rank(const std::vector<std::pair<double, int64_t>>& sorted, int64_t n, double q) {
  const int64_t rank =
      std::max<int64_t>(1, static_cast<int64_t>(std::ceil(q * static_cast<double>(n))));
  int64_t seen = 0;
  for (const auto& [v, c] : sorted) {
    seen += c;
    if (seen >= rank) return v;
  }
  return sorted.empty() ? 0 : sorted.back().first;
}

}  // namespace trace_stats_detail

using namespace trace_stats_detail;

struct TraceStats::Message {
  MessageStats head;
  int64_t firstUs = 0, lastUs = 0;
  int64_t minInterval = 0, maxInterval = 0;
  int64_t early[EarlyIntervals] = {};
  int earlyCount = 0;
  int64_t reference = 0;
  DeviationHistogram histogram;

  void Interval(int64_t iv) {
    if (earlyCount == 0 || iv < minInterval) minInterval = iv;
    if (earlyCount == 0 || iv > maxInterval) maxInterval = iv;
    if (earlyCount < EarlyIntervals) {
      early[earlyCount++] = iv;
      if (earlyCount == EarlyIntervals) {
        int64_t sorted[EarlyIntervals];
        std::copy(early, early + EarlyIntervals, sorted);
        std::nth_element(sorted, sorted + EarlyIntervals / 2, sorted + EarlyIntervals);
        reference = sorted[EarlyIntervals / 2];
        for (int64_t e : early) histogram.Add(e - reference);
      }
      return;
    }
    histogram.Add(iv - reference);
  }
};

TraceStats::TraceStats() = default;
TraceStats::~TraceStats() = default;

void TraceStats::SetBitRates(uint8_t chan, uint32_t nominal, uint32_t data) {
  if (chan >= BusLoadMeter::Channels) return;
  nominal_[chan] = nominal;
  data_[chan] = data;
}

void TraceStats::Add(const CanFrame& f) {
  const uint8_t chan = f.chan < BusLoadMeter::Channels ? f.chan : 1;
  if (total_ == 0 || f.timeUs < firstUs_) firstUs_ = f.timeUs;
  if (total_ == 0 || f.timeUs > lastUs_) lastUs_ = f.timeUs;
  ++total_;
  ++frames_[chan];
  if (f.error) {
    // Its bits on the wire depend on where the error struck, which the
    // recordings do not say: counted, no load and no message.
    ++errors_;
    return;
  }
  if (f.fd) ++fd_;
  load_.Add(chan, FrameBitsAt(f, nominal_[chan], data_[chan]), f.timeUs);

  auto& slot = messages_[KeyOf(f)];
  if (!slot) {
    slot = std::make_unique<Message>();
    MessageStats& h = slot->head;
    h.chan = chan;
    h.extended = f.extended;
    h.remote = f.remote;
    h.id = f.id;
    slot->firstUs = slot->lastUs = f.timeUs;
  } else {
    slot->Interval(f.timeUs - slot->lastUs);
    slot->lastUs = f.timeUs;
  }
  ++slot->head.count;
  slot->head.fd = slot->head.fd || f.fd;
  slot->head.dlcSeen = static_cast<uint16_t>(slot->head.dlcSeen | 1u << FdCodeOfLen(f.len));
}

TraceSummary TraceStats::Summary() const {
  TraceSummary s;
  s.frames = total_;
  s.errorFrames = errors_;
  s.fdFrames = fd_;
  s.firstUs = firstUs_;
  s.lastUs = lastUs_;
  s.windowUs = LoadWindowUs;
  for (uint8_t c = 0; c < BusLoadMeter::Channels; ++c) {
    s.channels[c].frames = frames_[c];
    s.channels[c].bits = load_.TotalBits(c);
    s.channels[c].peakWindowBits = load_.PeakBits(c);
    s.channels[c].peakWindowStartUs = load_.PeakStartUs(c);
  }
  s.messages.reserve(messages_.size());
  for (const auto& [key, m] : messages_) {
    MessageStats out = m->head;
    if (out.count >= 2) {
      const double mean =
          static_cast<double>(m->lastUs - m->firstUs) / static_cast<double>(out.count - 1);
      out.meanPeriodUs = mean;
      if (out.count >= 3) {
        std::vector<std::pair<double, int64_t>> jitter;
        const int64_t n = out.count - 1;
        if (n <= EarlyIntervals) {
          for (int i = 0; i < m->earlyCount; ++i)
            jitter.emplace_back(std::abs(static_cast<double>(m->early[i]) - mean), 1);
        } else {
          const double ref = static_cast<double>(m->reference);
          m->histogram.ForEach(
              [&](double d, int64_t c) { jitter.emplace_back(std::abs(ref + d - mean), c); });
        }
        std::sort(jitter.begin(), jitter.end());
        MessageStats::Jitter j;
        j.p50Us = Rank(jitter, n, 0.50);
        j.p99Us = Rank(jitter, n, 0.99);
        j.maxUs = std::max(std::abs(static_cast<double>(m->maxInterval) - mean),
                           std::abs(static_cast<double>(m->minInterval) - mean));
        // A bucket's middle can lie beyond the exact extreme.
        j.p50Us = std::min(j.p50Us, j.maxUs);
        j.p99Us = std::min(j.p99Us, j.maxUs);
        out.jitter = j;
      }
    }
    s.messages.push_back(out);
  }
  std::sort(s.messages.begin(), s.messages.end(), [](const MessageStats& a, const MessageStats& b) {
    if (a.chan != b.chan) return a.chan < b.chan;
    if (a.extended != b.extended) return !a.extended;
    if (a.id != b.id) return a.id < b.id;
    return !a.remote && b.remote;
  });
  return s;
}

double TraceSummary::AveragePercent(uint8_t chan, uint32_t bitsPerSecond) const {
  return LoadPercent(channels[chan].bits, DurationUs(), bitsPerSecond);
}

double TraceSummary::PeakPercent(uint8_t chan, uint32_t bitsPerSecond) const {
  const ChannelStats& c = channels[chan];
  return PeakWindowPercent(c.peakWindowBits, windowUs, c.bits, DurationUs(), bitsPerSecond);
}
