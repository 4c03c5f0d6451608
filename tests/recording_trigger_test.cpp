// Trigger rounds on frames carrying their own times: each round's file holds
// exactly the frames from the trigger's time minus pre to its end (the
// trigger's or the stop's time plus post), both ends included; a stop before
// the trigger does not count; the trigger is armed again after a round.
#include "expr/recording_trigger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/trigger_frames.h"

namespace {

struct Round {
  int number = 0;
  int64_t triggerMs = 0;
  std::vector<int64_t> ms;  // the frames' times
  bool ended = false;
};

class FakeSink final : public ITriggerSink {
 public:
  bool BeginRound(int round, int64_t triggerUs) override {
    rounds.push_back({round, triggerUs / 1000, {}, false});
    return true;
  }
  bool Record(const CanFrame& f) override {
    EXPECT_FALSE(rounds.empty() || rounds.back().ended);
    rounds.back().ms.push_back(f.timeUs / 1000);
    return true;
  }
  bool EndRound() override {
    rounds.back().ended = true;
    return true;
  }
  std::vector<Round> rounds;
};

FrameExpr Compile(const char* text) {
  ExprError err;
  auto e = FrameExpr::Compile(text, nullptr, &err);
  EXPECT_TRUE(e) << FormatExprError(text, err);
  return std::move(*e);
}

TEST(RecordingTrigger, RoundsHoldExactlyTheirWindow) {
  struct Window {
    int64_t fromMs, toMs;
  };
  struct Case {
    const char* name;
    const char* stop;  // "" for none
    int64_t preMs, postMs;
    std::vector<std::pair<int64_t, uint32_t>> events;
    std::vector<Window> rounds;
  };
  const Case cases[] = {
      {"post after the trigger, armed again",
       "",
       1000,
       2000,
       {{3000, 0x7DF}, {8100, 0x7DF}},
       {{2000, 5000}, {7100, 10100}}},
      {"a trigger inside a round starts nothing",
       "",
       0,
       2000,
       {{3000, 0x7DF}, {4000, 0x7DF}},
       {{3000, 5000}}},
      {"no pre: the round starts at its trigger", "", 0, 0, {{3000, 0x7DF}}, {{3000, 3000}}},
      {"pre reaches before the first frame", "", 5000, 1000, {{1200, 0x7DF}}, {{0, 2200}}},
      {"stop plus post; a stop before the trigger does not count",
       "id == 0x7E8",
       500,
       1000,
       {{1000, 0x7E8}, {3000, 0x7DF}, {6200, 0x7E8}, {6300, 0x7E8}},
       {{2500, 7200}}},
      {"a stop on the trigger's own frame waits for the next",
       "id == 0x7DF or id == 0x7E8",
       0,
       0,
       {{3000, 0x7DF}, {4200, 0x7E8}},
       {{3000, 4200}}},
      // Round 1 ends at 5 s; the frame after it triggers round 2, whose pre
      // time reaches back into round 1: those frames are not written twice.
      {"rounds back to back",
       "",
       1000,
       2000,
       {{3000, 0x7DF}, {5200, 0x7DF}},
       {{2000, 5000}, {5200, 7200}}},
  };
  for (const auto& c : cases) {
    FakeSink sink;
    std::optional<FrameExpr> stop;
    if (*c.stop) stop = Compile(c.stop);
    TRecordingTrigger trigger(Compile("id == 0x7DF"), std::move(stop), c.preMs * 1000,
                              c.postMs * 1000, sink);
    const auto frames = TriggerFrames(c.events);
    for (const auto& f : frames) ASSERT_TRUE(trigger.Add(f));
    ASSERT_TRUE(trigger.Finish());
    ASSERT_EQ(sink.rounds.size(), c.rounds.size()) << c.name;
    for (size_t i = 0; i < c.rounds.size(); ++i) {
      EXPECT_EQ(sink.rounds[i].number, static_cast<int>(i) + 1) << c.name;
      EXPECT_TRUE(sink.rounds[i].ended) << c.name;
      EXPECT_EQ(sink.rounds[i].ms, TimesBetween(frames, c.rounds[i].fromMs, c.rounds[i].toMs))
          << c.name << ", round " << i + 1;
    }
  }
}

// Without a stop's end the run's end closes the round as it stands.
TEST(RecordingTrigger, FinishClosesAnOpenRound) {
  FakeSink sink;
  TRecordingTrigger trigger(Compile("id == 0x7DF"), Compile("id == 0x7E8"), 0, 0, sink);
  for (const auto& f : TriggerFrames({{3000, 0x7DF}})) trigger.Add(f);
  ASSERT_EQ(sink.rounds.size(), 1u);
  EXPECT_FALSE(sink.rounds[0].ended);
  EXPECT_TRUE(trigger.Finish());
  EXPECT_TRUE(sink.rounds[0].ended);
}

TEST(RecordingTrigger, RoundFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"run.blf", "run-3.blf"},
      {"logs/run.v2/out.log", "logs/run.v2/out-3.log"},
      {"logs/run.v2/out", "logs/run.v2/out-3"},
      {".hidden", ".hidden-3"},
  };
  for (const auto& [path, third] : cases) {
    EXPECT_EQ(RoundFileName(path, 1), path);
    EXPECT_EQ(RoundFileName(path, 3), third);
  }
}

}  // namespace
