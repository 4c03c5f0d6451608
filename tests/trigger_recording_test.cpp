// The window's recording in trigger rounds: the recorder's taps feed the
// command line's trigger on the writer thread, and each round's file
// (FILE, FILE-2, ...) holds exactly the frames from its trigger's time minus
// the time before to its end (the trigger's or the stop's time plus the
// time after), sent frames included; the marks name the trigger's, the
// stop's and the round's last frame. Then what "Record" refuses before
// anything is written.
#include "expr/trigger_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/trace_read_back.h"
#include "tests/support/trigger_frames.h"

namespace {

constexpr int64_t T0 = 1'765'703'505'000'000;

class TriggerRecording : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempFolder("zorvan-trigger-rec"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const {
    return (std::filesystem::path(dir_) / name).string();
  }
  std::string dir_;
};

std::vector<int64_t> TimesOf(const std::vector<CanFrame>& frames) {
  std::vector<int64_t> out;
  for (const auto& f : frames) out.push_back((f.timeUs - T0) / 1000);
  return out;
}

TEST_F(TriggerRecording, EachRoundsFileHoldsExactlyItsWindow) {
  struct Window {
    int64_t fromMs, toMs;
  };
  struct Mark {
    TraceMarkKind kind;
    int round;
    int64_t ms;
  };
  struct Case {
    const char* file;
    const char* stop;  // "" for none
    int64_t preMs, postMs;
    std::vector<std::pair<int64_t, uint32_t>> events;
    std::vector<Window> rounds;
    std::vector<Mark> marks;
  };
  using K = TraceMarkKind;
  const Case cases[] = {
      // Two rounds: FILE and FILE-2, the trigger armed again in between.
      {"run.log",
       "",
       1000,
       2000,
       {{3000, 0x7DF}, {8100, 0x7DF}},
       {{2000, 5000}, {7100, 10100}},
       {{K::Fired, 1, 3000}, {K::Ended, 1, 5000}, {K::Fired, 2, 8100}, {K::Ended, 2, 10000}}},
      // A stop before the trigger does not count; the round ends the time
      // after the stop's first frame after the trigger.
      {"stop.blf",
       "id == 0x7E8",
       500,
       1000,
       {{1000, 0x7E8}, {3000, 0x7DF}, {6200, 0x7E8}, {6300, 0x7E8}},
       {{2500, 7200}},
       {{K::Fired, 1, 3000}, {K::StopHeld, 1, 6200}, {K::Ended, 1, 7000}}},
      // The run ends inside a round: its file is completed as it stands.
      {"open.asc",
       "id == 0x7E8",
       0,
       0,
       {{11000, 0x7DF}},
       {{11000, 12000}},
       {{K::Fired, 1, 11000}, {K::Ended, 1, 12000}}},
      // No trigger: the file chosen holds no frame, and there is no other.
      {"none.log", "", 1000, 1000, {}, {{0, -1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TRecordChoice choice;
    choice.path = Path(c.file);
    choice.startWhen = "id == 0x7DF";
    choice.stopWhen = c.stop;
    choice.preS = static_cast<double>(c.preMs) / 1000;
    choice.postS = static_cast<double>(c.postMs) / 1000;
    auto marks = std::make_shared<TTraceMarkInbox>();
    std::string why;
    auto out = TTriggerRecording::Open(choice, nullptr, 500'000, marks, &why);
    ASSERT_TRUE(out) << why;
    TFrameRecorder rec;
    rec.Start(std::move(out), choice.path);
    auto frames = TriggerFrames(c.events, T0);
    // Every third background frame is one the window sent: through the
    // send tap, in its place.
    for (size_t i = 0; i < frames.size(); ++i) {
      frames[i].sent = frames[i].id == 0x100 && i % 3 == 0;
      if (frames[i].sent) {
        rec.FrameSent(frames[i]);
      } else {
        rec.FrameSeen(frames[i]);
      }
    }
    ASSERT_TRUE(rec.Stop(&why)) << why;
    EXPECT_EQ(rec.Rounds(), c.marks.empty() ? 0 : static_cast<int>(c.rounds.size()));

    for (size_t r = 0; r < c.rounds.size(); ++r) {
      SCOPED_TRACE(r + 1);
      const auto back = ReadBack(RoundFileName(choice.path, static_cast<int>(r) + 1));
      EXPECT_EQ(TimesOf(back), TimesBetween(frames, c.rounds[r].fromMs, c.rounds[r].toMs, T0));
      for (const auto& f : back) {
        const auto at = std::find_if(frames.begin(), frames.end(), [&](const CanFrame& g) {
          return g.timeUs == f.timeUs && g.id == f.id;
        });
        ASSERT_NE(at, frames.end());
        EXPECT_EQ(f.sent, at->sent);
        EXPECT_EQ(f.data[0], at->data[0]);
      }
    }
    EXPECT_FALSE(
        std::filesystem::exists(RoundFileName(choice.path, static_cast<int>(c.rounds.size()) + 1)));

    const auto got = marks->Take();
    ASSERT_EQ(got.size(), c.marks.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.marks[i].kind) << i;
      EXPECT_EQ(got[i].round, c.marks[i].round) << i;
      EXPECT_EQ((got[i].frame.timeUs - T0) / 1000, c.marks[i].ms) << i;
    }
  }
}

// What "Record" refuses before a file is touched, and how it says so: an
// expression's mistake shows the expression with a caret under the column.
TEST_F(TriggerRecording, ChoicesRefusedBeforeAnythingIsWritten) {
  std::ofstream(Path("taken-2.log")) << "not ours\n";
  struct Case {
    const char* file;
    const char* start;
    const char* stop;
    double preS;
    const char* said;  // "": accepted
  };
  const Case cases[] = {
      {"ok.blf", "", "", 0, ""},
      {"ok.log", "id == 0x7DF", "data[0] > 3", 5, ""},
      {"run.txt", "", "", 0, "must end in .log, .asc, .blf, .trc or .csv"},
      {"run.log", "id ==", "", 0, "Start when:\nid ==\n     ^ expected"},
      {"run.log", "id == 1", "len >", 0, "Stop when:\nlen >\n     ^ expected a number"},
      {"run.log", "", "id == 1", 0, "need \"Start when\""},
      {"run.log", "", "", 2, "need \"Start when\""},
      {"run.log", "EngineData.EngineSpeed > 1", "", 0, "Start when:\n"},
      {"taken.log", "id == 1", "", 0, "taken-2.log exists"},
      // Without a trigger there are no later rounds: the name is free.
      {"taken.log", "", "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.start + " / " + c.stop);
    TRecordChoice choice;
    choice.path = Path(c.file);
    choice.startWhen = c.start;
    choice.stopWhen = c.stop;
    choice.preS = c.preS;
    const std::string said = CheckRecordChoice(choice, nullptr);
    if (!*c.said) {
      EXPECT_EQ(said, "");
      continue;
    }
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    if (choice.Triggered()) {
      std::string why;
      EXPECT_FALSE(TTriggerRecording::Open(choice, nullptr, 0, nullptr, &why));
      EXPECT_EQ(why, said);
    }
    EXPECT_FALSE(std::filesystem::exists(choice.path));
  }
  // A file that cannot be created is said at once, not when the trigger
  // fires.
  TRecordChoice choice;
  choice.path = Path("no-such-folder/run.log");
  choice.startWhen = "id == 1";
  std::string why;
  EXPECT_FALSE(TTriggerRecording::Open(choice, nullptr, 0, nullptr, &why));
  EXPECT_NE(why.find("no-such-folder/run.log"), std::string::npos) << why;
}

// A later round's file that appeared during the run is not replaced: the
// recording stops with the reason, round 1's file complete.
TEST_F(TriggerRecording, ALaterRoundNeverReplacesAFile) {
  TRecordChoice choice;
  choice.path = Path("run.log");
  choice.startWhen = "id == 0x7DF";
  choice.postS = 1;
  std::string why;
  auto out = TTriggerRecording::Open(choice, nullptr, 0, nullptr, &why);
  ASSERT_TRUE(out) << why;
  std::ofstream(Path("run-2.log")) << "someone else's\n";
  TFrameRecorder rec;
  rec.Start(std::move(out), choice.path);
  const auto frames = TriggerFrames({{3000, 0x7DF}, {6000, 0x7DF}}, T0);
  for (const auto& f : frames) rec.FrameSeen(f);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!rec.Failed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(rec.Failed());
  EXPECT_FALSE(rec.Stop(&why));
  EXPECT_NE(why.find("run-2.log exists"), std::string::npos) << why;
  EXPECT_EQ(TimesOf(ReadBack(choice.path)), TimesBetween(frames, 3000, 4000, T0));
  std::ifstream kept(Path("run-2.log"));
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "someone else's");
}

}  // namespace
