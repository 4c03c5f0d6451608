// The trace's filter and find over the trace's store: the matches of a run
// in steps (and of a run that goes on from where an earlier one stopped)
// are those of the expression over every frame in order; a cancelled run
// stops; find goes forward and back among the frames shown.
#include "expr/trace_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

FrameExpr Compile(const char* text) {
  ExprError error;
  auto e = FrameExpr::Compile(text, nullptr, &error);
  EXPECT_TRUE(e) << text << ": " << error.message;
  return std::move(*e);
}

// Identifiers 0x100 + n % 5, 1 ms apart; every seventh frame 0x100 comes
// after a 5 ms gap instead.
void Fill(TTraceStore& store, int frames) {
  int64_t t = 0;
  for (int n = 0; n < frames; ++n) {
    CanFrame f;
    f.id = 0x100 + static_cast<uint32_t>(n % 5);
    t += n % 7 == 0 ? 5000 : 1000;
    f.timeUs = t;
    f.len = 1;
    f.data[0] = static_cast<uint8_t>(n);
    store.Append(f);
  }
}

std::vector<uint64_t> Reference(const char* text, const TTraceSnapshot& snap) {
  FrameExpr e = Compile(text);
  std::vector<uint64_t> out;
  for (uint64_t n = snap.First(); n < snap.End(); ++n)
    if (e.Matches(snap.Frame(n))) out.push_back(n);
  return out;
}

TEST(TraceFilter, StepsAndContinuedRunsMatchOneRunOverEveryFrame) {
  const char* const exprs[] = {
      "id == 0x102",
      "id == 0x100 and dt > 0.0049",  // state carried across steps and runs
      "data[0] & 3 == 1",
      "id > 0x7FF",  // nothing
  };
  for (const char* text : exprs) {
    TTraceStore store(8, 300);
    Fill(store, 1500);
    const std::vector<uint64_t> want = Reference(text, store.Snapshot());

    // In steps of odd sizes, and then going on past a first run as new
    // frames come.
    TTraceStore growing(8, 300);
    Fill(growing, 700);
    TTraceFilterRun first(Compile(text), growing.Snapshot(), 0);
    while (!first.Step(37)) {
    }
    EXPECT_DOUBLE_EQ(first.Progress(), 1.0);
    std::vector<uint64_t> got = first.TakeMatches();
    TTraceStore again(8, 300);  // the same frames from the start, all of them
    Fill(again, 1500);
    TTraceFilterRun rest(std::move(first.Expr()), again.Snapshot(), first.Next());
    std::atomic<bool> cancel{false};
    std::atomic<int> permille{0};
    EXPECT_TRUE(RunTraceFilter(rest, cancel, &permille));
    EXPECT_EQ(permille.load(), 1000);
    for (uint64_t n : rest.Matches()) got.push_back(n);
    EXPECT_EQ(got, want) << text;
  }
}

TEST(TraceFilter, CancelledRunStopsBeforeTheEnd) {
  TTraceStore store;
  Fill(store, 3 * static_cast<int>(FilterStepFrames));
  TTraceFilterRun run(Compile("id == 0x101"), store.Snapshot(), 0);
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(RunTraceFilter(run, cancel, nullptr));
  EXPECT_FALSE(run.Done());
}

TEST(TraceFilter, RunStartsAtTheOldestFrameHeld) {
  TTraceStore store(2, 100);
  Fill(store, 1000);  // 800 frames left
  TTraceFilterRun run(Compile("id == 0x100"), store.Snapshot(), 0);
  run.Step(~0ull);
  ASSERT_FALSE(run.Matches().empty());
  EXPECT_GE(run.Matches().front(), store.First());
}

TEST(TraceFilter, FindGoesForwardAndBackAmongTheShownFrames) {
  TTraceStore store;
  Fill(store, 50);
  const TTraceSnapshot snap = store.Snapshot();
  // Matches of id == 0x103: 3, 8, 13, 18, ...
  const std::vector<uint64_t> shown = {0, 3, 4, 13, 18, 30};
  const struct {
    std::optional<uint64_t> from;
    bool forward;
    const std::vector<uint64_t>* shown;
    std::optional<uint64_t> want;
  } cases[] = {
      {std::nullopt, true, nullptr, 3},
      {3, true, nullptr, 8},
      {4, true, nullptr, 8},
      {48, true, nullptr, std::nullopt},
      {13, false, nullptr, 8},
      {3, false, nullptr, std::nullopt},
      {std::nullopt, false, nullptr, 48},
      {3, true, &shown, 13},  // 8 is not shown
      {18, true, &shown, std::nullopt},
      {18, false, &shown, 13},
  };
  FrameExpr e = Compile("id == 0x103");
  for (const auto& c : cases)
    EXPECT_EQ(FindTraceFrame(e, snap, c.from, c.forward, c.shown), c.want)
        << (c.from ? static_cast<int64_t>(*c.from) : -1) << (c.forward ? " forward" : " back");

  // dt means what it means in the filter: from the first frame, whatever
  // the find ran on before.
  FrameExpr gap = Compile("id == 0x100 and dt > 0.004");
  const std::vector<uint64_t> want = Reference("id == 0x100 and dt > 0.004", snap);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(FindTraceFrame(gap, snap, std::nullopt, true, nullptr), want.front());
  EXPECT_EQ(FindTraceFrame(gap, snap, std::nullopt, true, nullptr), want.front());
}

// A find in steps of any size, on its worker or at once, lands where a
// plain walk over every frame says: the first match after `from` among the
// frames shown and below the limit, or the last one before it. Expressions
// with and without history take different paths through the frames.
TEST(TraceFind, SteppedFindAgreesWithAWalkOverEveryFrame) {
  TTraceStore store(4, 64);
  Fill(store, 400);  // frames 0..399; the first ones left the store
  const TTraceSnapshot snap = store.Snapshot();
  ASSERT_GT(snap.First(), 0u);
  std::vector<uint64_t> sparse;
  for (uint64_t n = snap.First(); n < snap.End(); ++n)
    if (n % 3 != 0) sparse.push_back(n);
  const char* const exprs[] = {"id == 0x103", "id == 0x100 and dt > 0.0049", "data[0] & 3 == 1",
                               "id == 0x7FF", "time > 0.05 and id == 0x104"};
  const std::vector<uint64_t>* shownSets[] = {nullptr, &sparse};
  const uint64_t limits[] = {UINT64_MAX, snap.First() + 100};
  for (const char* text : exprs) {
    const std::vector<uint64_t> all = Reference(text, snap);
    for (const auto* shown : shownSets) {
      for (uint64_t limit : limits) {
        std::vector<uint64_t> matches;
        for (uint64_t n : all)
          if (n < limit && (!shown || std::binary_search(shown->begin(), shown->end(), n)))
            matches.push_back(n);
        std::vector<std::optional<uint64_t>> froms = {std::nullopt};
        for (uint64_t n = snap.First(); n < snap.End() + 3; n += 7) froms.push_back(n);
        for (const auto& from : froms) {
          for (bool forward : {true, false}) {
            std::optional<uint64_t> want;
            for (uint64_t m : matches) {
              if (forward && (!from || m > *from)) {
                want = m;
                break;
              }
              if (!forward && (!from || m < *from)) want = m;
            }
            for (uint64_t step : {uint64_t{1}, uint64_t{13}, UINT64_MAX}) {
              TTraceFindRun run(Compile(text), snap, from, forward, shown, limit);
              int guard = 0;
              while (!run.Step(step) && ++guard < 100000) {
              }
              EXPECT_EQ(run.Found(), want) << text << (shown ? " shown" : "") << " limit " << limit
                                           << " from " << (from ? static_cast<int64_t>(*from) : -1)
                                           << (forward ? " fwd" : " back") << " step " << step;
              EXPECT_DOUBLE_EQ(run.Progress(), 1.0);
            }
          }
        }
      }
    }
  }
}

TEST(TraceFind, CancelledFindStopsWithoutAnswer) {
  TTraceStore store;
  Fill(store, 3 * static_cast<int>(FilterStepFrames));
  TTraceFindRun run(Compile("id == 0x7FF"), store.Snapshot(), std::nullopt, true, nullptr);
  std::atomic<bool> cancel{true};
  std::atomic<int> permille{-1};
  EXPECT_FALSE(RunTraceFind(run, cancel, &permille));
  EXPECT_FALSE(run.Done());
  EXPECT_FALSE(run.Found());
  cancel = false;
  EXPECT_TRUE(RunTraceFind(run, cancel, &permille));
  EXPECT_EQ(permille.load(), 1000);
  EXPECT_FALSE(run.Found());
}

}  // namespace
