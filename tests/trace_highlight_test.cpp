// The Trace tab's highlight rules: the kept line read back as written (and
// a damaged one read as far as it is sound); a frame takes the colour of
// the first rule it matches; a rule with dt or last(...) asked about a few
// rows anywhere in the trace answers as the same rule run over every frame
// from the first, within its look-back.
#include "expr/trace_highlight.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/engine_gear_dbc.h"
#include "trace/trace_store.h"

namespace {

TEST(HighlightRules, KeptLineReadsBackAsWritten) {
  const std::vector<std::vector<THighlightRule>> lists = {
      {},
      {{"id == 0x7DF", 0xFFF2A8}},
      {{"id == 0x100", 0x000000}, {"data ~ \"12 ?? 34\"", 0xFFFFFF}},
      // The separator and the escape inside an expression.
      {{"msg == \"a;b\" or data[0] == 1", 0x0A0B0C}, {"x \\ y;", 0x123456}, {";", 0xABCDEF}},
      {{"  id  ==  1  ", 0x010203}},
  };
  for (const auto& rules : lists) {
    const std::string line = FormatHighlightRules(rules);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(ParseHighlightRules(line), rules) << line;
  }
  // A line end in an expression is kept as a space: the rules stay one line.
  EXPECT_EQ(ParseHighlightRules(FormatHighlightRules({{"id == 1\nor id == 2", 0xAA}})),
            (std::vector<THighlightRule>{{"id == 1 or id == 2", 0xAA}}));
}

TEST(HighlightRules, DamagedEntriesAreDroppedTheRestKept) {
  const THighlightRule good{"id == 1", 0xFFF2A8};
  const struct {
    const char* line;
    std::vector<THighlightRule> want;
  } cases[] = {
      {"", {}},
      {"FFF2A8 id == 1", {good}},
      {"FFF2A8 id == 1;", {good}},
      {";;FFF2A8 id == 1;;", {good}},
      {"FFF2A id == 1;FFF2A8 id == 1", {good}},         // five digits
      {"GGF2A8 id == 1;FFF2A8 id == 1", {good}},        // no hex
      {"FFF2A8id == 1;FFF2A8 id == 1", {good}},         // no space after the colour
      {"FFF2A8 ;FFF2A8    ;FFF2A8 id == 1", {good}},    // no expression
      {"FFF2A8 id == 1\\", {{"id == 1\\", 0xFFF2A8}}},  // an escape at the very end stays
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHighlightRules(c.line), c.want) << c.line;
}

// Identifiers 0x100..0x104, EngineData and GearBrake in turn, 1 ms apart;
// every 11th frame of 0x101 comes late (a 7 ms gap before it). The gear
// steps through 0..3, the engine speed climbs.
void Fill(TTraceStore& store, int frames) {
  int64_t t = 1'000'000;
  for (int n = 0; n < frames; ++n) {
    CanFrame f;
    const int k = n % 7;
    f.len = 8;
    if (k == 5) {
      f.id = 192;
      const int rpm = (n * 13) % 6000;
      f.data[0] = static_cast<uint8_t>(rpm);
      f.data[1] = static_cast<uint8_t>(rpm >> 8);
    } else if (k == 6) {
      f.id = 416;
      f.len = 2;
      f.data[0] = static_cast<uint8_t>((n / 7) % 4);
    } else {
      f.id = 0x100 + static_cast<uint32_t>(k);
      f.data[0] = static_cast<uint8_t>(n);
    }
    t += (k == 1 && (n / 7) % 11 == 0) ? 7000 : 1000;
    f.timeUs = t;
    store.Append(f);
  }
}

// Every rule run over every frame from the first: the first that matches.
std::vector<int> Reference(const std::vector<THighlightRule>& rules, const TTraceStore& store,
                           const std::vector<uint64_t>& frames) {
  std::vector<FrameExpr> exprs;
  for (const auto& r : rules) {
    ExprError e;
    exprs.push_back(*FrameExpr::Compile(r.expr, &EngineGearDb(), &e));
  }
  std::vector<int> all(store.End(), -1);
  for (uint64_t n = store.First(); n < store.End(); ++n) {
    const CanFrame f = store.Frame(n);
    for (size_t r = 0; r < exprs.size(); ++r)
      if (exprs[r].Matches(f) && all[n] < 0) all[n] = static_cast<int>(r);
  }
  std::vector<int> out;
  for (uint64_t n : frames) out.push_back(all[n]);
  return out;
}

TEST(Highlighter, RowsAnywhereAnswerAsEveryFrameFromTheFirst) {
  TTraceStore store;
  const int frames = 3 * static_cast<int>(HighlightLookBackFrames);
  Fill(store, frames);
  const std::vector<std::vector<THighlightRule>> ruleSets = {
      // The first match wins: 0x102 is yellow, not blue.
      {{"id == 0x102", 0xFFFF00}, {"id >= 0x102 and id <= 0x104", 0x0000FF}},
      {{"id == 0x101 and dt > 0.010", 0xFF0000}},
      {{"EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1", 0x00FF00},
       {"msg == GearBrake", 0x808080}},
      {{"time > 10", 0x112233}, {"data[0] & 1 == 1", 0x445566}},
  };
  std::mt19937 rng(11);
  std::vector<std::vector<uint64_t>> asks = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8},  // the look-back clamped at the first frame
      {},
  };
  // A block of rows deep in the trace, one at its end, and scattered rows
  // (a filtered view), near and far apart.
  std::vector<uint64_t> block, last, scattered;
  for (uint64_t n = 20000; n < 20064; ++n) block.push_back(n);
  for (uint64_t n = frames - 64; n < static_cast<uint64_t>(frames); ++n) last.push_back(n);
  for (uint64_t n = 1; n < static_cast<uint64_t>(frames); n += 1 + rng() % 12000)
    scattered.push_back(n);
  asks.push_back(block);
  asks.push_back(last);
  asks.push_back(scattered);
  for (const auto& rules : ruleSets) {
    THighlighter h;
    h.SetRules(rules, &EngineGearDb());
    for (const auto& ask : asks) {
      std::vector<int> got(ask.size(), -7);
      h.Classify([&](uint64_t n) { return store.Frame(n); }, store.First(), ask, got);
      EXPECT_EQ(got, Reference(rules, store, ask)) << rules[0].expr << " @" << ask.size();
    }
  }
}

TEST(Highlighter, RuleThatDoesNotCompileMatchesNothingAndSaysWhy) {
  TTraceStore store;
  Fill(store, 100);
  THighlighter h;
  // Without a DBC the signal is a mistake; the other rules still apply.
  h.SetRules({{"EngineData.EngineSpeed > 0", 0xFF0000}, {"id == 0x103", 0x00FF00}}, nullptr);
  ASSERT_EQ(h.Rules().size(), 2u);
  EXPECT_NE(h.Mistake(0).find('^'), std::string::npos) << h.Mistake(0);
  EXPECT_TRUE(h.Mistake(1).empty());
  const std::vector<uint64_t> ask = {3, 5, 10};  // 0x103, EngineData, 0x103
  std::vector<int> got(ask.size());
  h.Classify([&](uint64_t n) { return store.Frame(n); }, store.First(), ask, got);
  EXPECT_EQ(got, (std::vector<int>{1, -1, 1}));
  // The same list with the DBC open: the first rule applies again.
  h.SetRules(h.Rules(), &EngineGearDb());
  EXPECT_TRUE(h.Mistake(0).empty());
  h.Classify([&](uint64_t n) { return store.Frame(n); }, store.First(), ask, got);
  EXPECT_EQ(got[1], 0);
}

TEST(Highlighter, LookBackEndsWhereItSays) {
  // One frame of 0x200, then more than the look-back of others, then 0x200
  // again: its dt is beyond the look-back, so the rule has none to compare.
  TTraceStore store;
  CanFrame f;
  f.id = 0x200;
  f.timeUs = 0;
  store.Append(f);
  f.id = 0x300;
  for (uint64_t i = 0; i < HighlightLookBackFrames + 10; ++i) {
    f.timeUs += 10;
    store.Append(f);
  }
  f.id = 0x200;
  f.timeUs += 10;
  store.Append(f);
  THighlighter h;
  h.SetRules({{"id == 0x200 and dt > 0", 1}, {"id == 0x200 and not (dt > 0)", 2}}, nullptr);
  const std::vector<uint64_t> ask = {store.End() - 1};
  std::vector<int> got(1);
  h.Classify([&](uint64_t n) { return store.Frame(n); }, store.First(), ask, got);
  EXPECT_EQ(got[0], 1);
}

}  // namespace
