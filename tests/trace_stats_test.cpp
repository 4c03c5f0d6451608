// A recording's summary: messages apart by channel, identifier and frame
// type; periods and jitter against an exact computation; bus load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "trace/trace_stats.h"

namespace {

CanFrame At(int64_t us, uint32_t id, uint8_t len = 8, uint8_t chan = 0) {
  CanFrame f;
  f.timeUs = us;
  f.id = id;
  f.len = len;
  f.chan = chan;
  return f;
}

const MessageStats* Find(const TraceSummary& s, uint8_t chan, uint32_t id, bool remote = false) {
  for (const auto& m : s.messages)
    if (m.chan == chan && m.id == id && m.remote == remote) return &m;
  return nullptr;
}

// Nearest-rank percentiles of |interval - mean|, the way the summary
// defines them, from every interval.
MessageStats::Jitter Exact(const std::vector<int64_t>& times) {
  const double mean =
      static_cast<double>(times.back() - times.front()) / static_cast<double>(times.size() - 1);
  std::vector<double> j;
  for (size_t i = 1; i < times.size(); ++i)
    j.push_back(std::abs(static_cast<double>(times[i] - times[i - 1]) - mean));
  std::sort(j.begin(), j.end());
  auto rank = [&](double q) {
    const size_t r = std::max<size_t>(1, static_cast<size_t>(std::ceil(q * j.size())));
    return j[r - 1];
  };
  return {rank(0.5), rank(0.99), j.back()};
}

TEST(TraceStats, MessagesAreKeptApartAndCounted) {
  TraceStats s;
  s.Add(At(1'000'000, 0x123, 2));
  s.Add(At(1'010'000, 0x123, 8));
  s.Add(At(1'020'000, 0x123, 8, 1));  // CAN2: another message
  CanFrame ext = At(1'030'000, 0x123, 0);
  ext.extended = true;
  s.Add(ext);
  CanFrame rtr = At(1'040'000, 0x123, 4);
  rtr.remote = true;
  s.Add(rtr);
  const TraceSummary sum = s.Summary();
  EXPECT_EQ(sum.frames, 5);
  EXPECT_EQ(sum.DurationUs(), 40'000);
  EXPECT_EQ(sum.channels[0].frames, 4);
  EXPECT_EQ(sum.channels[1].frames, 1);
  ASSERT_EQ(sum.messages.size(), 4u);
  // By channel, standard before extended, data before remote.
  EXPECT_FALSE(sum.messages[0].extended);
  EXPECT_FALSE(sum.messages[0].remote);
  EXPECT_TRUE(sum.messages[1].remote);
  EXPECT_TRUE(sum.messages[2].extended);
  EXPECT_EQ(sum.messages[3].chan, 1);
  const MessageStats* m = Find(sum, 0, 0x123);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->count, 2);
  EXPECT_EQ(m->dlcSeen, (1 << 2) | (1 << 8));
  ASSERT_TRUE(m->meanPeriodUs);
  EXPECT_DOUBLE_EQ(*m->meanPeriodUs, 10'000);
  EXPECT_FALSE(m->jitter);  // one interval has no jitter
  EXPECT_FALSE(Find(sum, 1, 0x123)->meanPeriodUs);
}

// Up to 17 frames every interval is kept: the figures are exact. Beyond,
// they come from the histogram, within its stated precision: exact below
// 128 us of distance from the reference period, within 1/128 of the
// distance above.
TEST(TraceStats, JitterAgainstTheExactFigures) {
  struct Case {
    const char* what;
    int frames;
    int64_t period;
    int64_t spread;  // intervals vary uniformly by +-spread
    int64_t outlierEvery;
  };
  const Case cases[] = {
      {"few frames, wide", 17, 100'000, 30'000, 0},
      {"tight 10 ms", 20'000, 10'000, 60, 0},
      {"loose 100 ms", 5'000, 100'000, 5'000, 0},
      {"1 ms with late frames", 20'000, 1'000, 20, 97},
  };
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceStats s;
    std::vector<int64_t> times;
    int64_t t = 1'765'703'505'000'000;
    std::uniform_int_distribution<int64_t> spread(-c.spread, c.spread);
    for (int i = 0; i < c.frames; ++i) {
      times.push_back(t);
      s.Add(At(t, 0x100));
      t += c.period + spread(rng) + (c.outlierEvery && i % c.outlierEvery == 0 ? 5 * c.period : 0);
    }
    const TraceSummary sum = s.Summary();
    const MessageStats* m = Find(sum, 0, 0x100);
    ASSERT_TRUE(m && m->jitter);
    const MessageStats::Jitter exact = Exact(times);
    EXPECT_DOUBLE_EQ(m->jitter->maxUs, exact.maxUs);
    // The distance from the reference period is at most the jitter plus the
    // gap between the mean and the reference (the median).
    const double mean = *m->meanPeriodUs;
    const double gap = std::abs(mean - c.period) + c.spread;
    auto tolerance = [&](double value) { return c.frames <= 17 ? 0.0 : 0.5 + (value + gap) / 128; };
    EXPECT_NEAR(m->jitter->p50Us, exact.p50Us, tolerance(exact.p50Us));
    EXPECT_NEAR(m->jitter->p99Us, exact.p99Us, tolerance(exact.p99Us));
  }
}

TEST(TraceStats, BusLoadAverageAndPeak) {
  TraceStats s;
  // One 8-byte standard frame of all-zero data every millisecond for one
  // second on CAN1, and ten of them bunched in the last 100 ms on CAN2.
  int64_t t = 5'000'000;
  for (int i = 0; i <= 1000; ++i) s.Add(At(t + i * 1000, 0x000));
  for (int i = 0; i < 10; ++i) s.Add(At(t + 950'000 + i, 0x000, 8, 1));
  const TraceSummary sum = s.Summary();
  const int bits = FrameBits(At(0, 0x000));
  EXPECT_EQ(sum.channels[0].bits, 1001 * bits);
  EXPECT_EQ(sum.windowUs, 100'000);
  // 1001 frames over 1 s at 500 kbit/s.
  EXPECT_NEAR(sum.AveragePercent(0, 500'000), 100.0 * 1001 * bits / 500'000, 1e-9);
  EXPECT_EQ(sum.channels[0].peakWindowBits, 100 * bits);
  EXPECT_NEAR(sum.PeakPercent(0, 500'000), 100.0 * 100 * bits / 50'000, 1e-9);
  EXPECT_EQ(sum.channels[1].peakWindowBits, 10 * bits);
  EXPECT_EQ(sum.channels[1].peakWindowStartUs, t + 900'000);
}

// A recording shorter than the highest-load window reads its average there
// (over the whole 100 ms it would read a fifth of it), and frames stamped
// closer together than their time on the wire read a full bus, not more.
TEST(TraceStats, BusLoadOfAShortRunAndOfAnOverfullOne) {
  const int bits = FrameBits(At(0, 0x000));
  {
    TraceStats s;
    for (int i = 0; i <= 20; ++i) s.Add(At(i * 1000, 0x000));  // 21 frames over 20 ms
    const TraceSummary sum = s.Summary();
    const double average = 100.0 * 21 * bits / 10'000;  // 500 kbit/s carry 10,000 bits in 20 ms
    EXPECT_NEAR(sum.AveragePercent(0, 500'000), average, 1e-9);
    EXPECT_NEAR(sum.PeakPercent(0, 500'000), average, 1e-9);
  }
  {
    TraceStats s;
    for (int i = 0; i <= 1000; ++i) s.Add(At(i * 100, 0x000));  // 10,000 frames a second
    const TraceSummary sum = s.Summary();
    EXPECT_DOUBLE_EQ(sum.AveragePercent(0, 500'000), 100.0);
    EXPECT_DOUBLE_EQ(sum.PeakPercent(0, 500'000), 100.0);
    EXPECT_DOUBLE_EQ(sum.PeakPercent(0, 0), 0.0);  // no rate
  }
}

}  // namespace

// FD frames weigh their data phase at the data rate when their bit-rate
// switch is set; error frames count as frames, with no load and no message.
TEST(TraceStatsFd, DataPhaseAtTheDataRateAndErrorFramesCounted) {
  CanFrame fd;
  fd.fd = true;
  fd.brs = true;  // 32 nominal bits and 32 data bits (bus_load_test's first FD frame)
  CanFrame error;
  error.error = true;
  error.timeUs = 500;
  const struct {
    uint32_t nominal, data;
    int64_t bits;
  } cases[] = {
      {500'000, 2'000'000, 2 * (32 + 8)},
      {500'000, 500'000, 2 * 64},
      {0, 0, 2 * 64},  // no rates given: one rate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    TraceStats stats;
    stats.SetBitRates(0, c.nominal, c.data);
    CanFrame a = fd, b = fd;
    b.timeUs = 1000;
    stats.Add(a);
    stats.Add(error);
    stats.Add(b);
    const TraceSummary s = stats.Summary();
    EXPECT_EQ(s.frames, 3);
    EXPECT_EQ(s.fdFrames, 2);
    EXPECT_EQ(s.errorFrames, 1);
    EXPECT_EQ(s.channels[0].bits, c.bits);
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_TRUE(s.messages[0].fd);
    EXPECT_EQ(s.messages[0].count, 2);
  }
}
