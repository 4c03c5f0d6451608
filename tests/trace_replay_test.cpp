// Recordings on the line, apart from the window: the first pass over a file,
// the replay schedule walked with made-up times (spacing, speed, the
// adapter's hold-back, pause, a move to a position, loops, channel maps, cut
// and broken files), the offline player as a frame source on a fake clock,
// the recorder's file read back (received, sent, remote; a full disk), and
// the replay's sender thread against an in-memory port (XOFF, a broken file).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "can/line_codec.h"
#include "link/com_port.h"
#include "tests/support/fake_serial.h"
#include "tests/support/temp_folder.h"
#include "tests/support/trace_read_back.h"
#include "trace/replay_sender.h"
#include "trace/trace_player.h"
#include "trace/trace_reader.h"
#include "trace/trace_recorder.h"
#include "trace/trace_replay.h"

namespace {

constexpr int64_t T0 = 1'765'703'505'000'000;  // the recordings' first frame
constexpr int64_t Start = 5'000'000;           // the schedule's clock at Open

bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class Recordings : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempFolder("zorvan-replay"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const char* name) const { return (std::filesystem::path(dir_) / name).string(); }
  // A candump log: one frame per entry, "ms chan id" with the data byte the
  // index; text is appended as it stands.
  std::string Log(const char* name, const std::vector<std::pair<int, int>>& msAndChan,
                  const std::string& tail = "") {
    const std::string path = Path(name);
    std::ofstream out(path, std::ios::binary);
    int i = 0;
    for (const auto& [ms, chan] : msAndChan) {
      const int64_t us = T0 + int64_t{ms} * 1000;
      char line[96];
      std::snprintf(line, sizeof line, "(%lld.%06lld) can%d %03X#%02X\n",
                    static_cast<long long>(us / 1'000'000), static_cast<long long>(us % 1'000'000),
                    chan, 0x100 + i, i & 0xFF);
      out << line;
      ++i;
    }
    out << tail;
    return path;
  }

  std::string dir_;
};

// ---------------------------------------------------------------------------
// The schedule, walked: the clock jumps to each due time the schedule asks
// for, and the send times are noted.

struct Sent {
  int64_t atUs;  // since Start
  CanFrame frame;
};

struct Walk {
  std::vector<Sent> sent;
  TReplaySchedule::Step end;
};

// holdAfter[k]: the adapter holds back the frame after the k-th sent (from
// 1) for that many microseconds. pauseAt: pause at that clock (since Start)
// for pauseUs.
Walk WalkSchedule(TReplaySchedule& s, const std::map<size_t, int64_t>& holdBack = {},
                  int64_t pauseAtUs = -1, int64_t pauseUs = 0) {
  Walk w;
  int64_t now = Start;
  bool paused = false;
  for (int guard = 0; guard < 100000; ++guard) {
    if (pauseAtUs >= 0 && !paused && now >= Start + pauseAtUs) {
      paused = true;
      s.Pause(now);
      now += pauseUs;
      s.Resume(now);
    }
    CanFrame f;
    int64_t due = 0;
    const auto step = s.Next(now, &f, &due);
    if (step == TReplaySchedule::Step::Wait) {
      EXPECT_GT(due, now - 1);
      // A pause scheduled before the due time happens first.
      if (pauseAtUs >= 0 && !paused && due > Start + pauseAtUs) {
        now = Start + pauseAtUs;
      } else {
        now = due;
      }
      continue;
    }
    if (step != TReplaySchedule::Step::Send) {
      w.end = step;
      return w;
    }
    w.sent.push_back({now - Start, f});
    if (const auto it = holdBack.find(w.sent.size()); it != holdBack.end()) {
      now += it->second;
      s.HoldBack(it->second);
    }
  }
  ADD_FAILURE() << "the schedule never ended";
  return w;
}

std::vector<int64_t> Times(const Walk& w) {
  std::vector<int64_t> t;
  for (const auto& s : w.sent) t.push_back(s.atUs / 1000);
  return t;
}

TEST_F(Recordings, ScheduleKeepsTheRecordedSpacing) {
  const std::string path = Log("run.log", {{0, 0}, {20, 0}, {40, 1}, {45, 0}, {100, 0}});
  const struct {
    const char* name;
    double speed;
    std::map<size_t, int64_t> holdBack;
    int64_t pauseAt, pauseFor;
    std::vector<int64_t> wantMs;
  } cases[] = {
      {"x1", 1.0, {}, -1, 0, {0, 20, 40, 45, 100}},
      {"x2", 2.0, {}, -1, 0, {0, 10, 20, 22, 50}},
      {"x0.5", 0.5, {}, -1, 0, {0, 40, 80, 90, 200}},
      {"fastest", ReplayFastest, {}, -1, 0, {0, 0, 0, 0, 0}},
      // XOFF held the third frame back 7 ms: the rest moves with it.
      {"held back", 1.0, {{2, 7000}}, -1, 0, {0, 20, 47, 52, 107}},
      {"held back late", 1.0, {{4, 30000}}, -1, 0, {0, 20, 40, 45, 130}},
      // Paused for 1 s at 30 ms: what was due later comes 1 s later.
      {"paused", 1.0, {}, 30000, 1'000'000, {0, 20, 1040, 1045, 1100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReplaySchedule s;
    ReplayOptions o;
    o.speed = c.speed;
    std::string why;
    ASSERT_TRUE(s.Open(path, o, Start, &why)) << why;
    const Walk w = WalkSchedule(s, c.holdBack, c.pauseAt, c.pauseFor);
    EXPECT_EQ(w.end, TReplaySchedule::Step::End);
    EXPECT_EQ(Times(w), c.wantMs);
    ASSERT_EQ(w.sent.size(), 5u);
    EXPECT_EQ(w.sent[2].frame.chan, 1);
    EXPECT_EQ(w.sent[2].frame.id, 0x102u);
    EXPECT_EQ(s.Sent(), 5);
    EXPECT_FALSE(s.Cut());
  }
}

// The play starts when the first frame is asked for, however long after
// Open that is (a thread starting, the file's first read): the first gap is
// the recorded one, never what is left of it.
TEST_F(Recordings, ScheduleStartsAtTheFirstFrameAskedFor) {
  const std::string path = Log("first.log", {{0, 0}, {10, 0}, {100, 0}});
  for (const int64_t lateUs : {int64_t{0}, int64_t{120}, int64_t{9'000}, int64_t{25'000}}) {
    SCOPED_TRACE(lateUs);
    TReplaySchedule s;
    std::string why;
    ASSERT_TRUE(s.Open(path, {}, Start, &why)) << why;
    int64_t now = Start + lateUs;
    std::vector<int64_t> at;
    for (;;) {
      CanFrame f;
      int64_t due = 0;
      const auto step = s.Next(now, &f, &due);
      if (step == TReplaySchedule::Step::Wait) {
        now = due;
        continue;
      }
      if (step != TReplaySchedule::Step::Send) break;
      at.push_back(now - Start - lateUs);
    }
    EXPECT_EQ(at, (std::vector<int64_t>{0, 10'000, 100'000}));
  }
}

// Error frames: a replay onto the bus passes them over and counts them (no
// adapter sends one), an error frame first included; the offline player's
// schedule hands them out at their recorded time like any frame.
TEST_F(Recordings, ScheduleCountsErrorFramesOrHandsThemOut) {
  const std::string error = " 20000080#0000000000000000\n";
  const std::string path = Path("errors.log");
  std::ofstream(path) << "(1765703505.000000) can1" << error << "(1765703505.010000) can0 100#01\n"
                      << "(1765703505.015000) can0" << error << "(1765703505.030000) can0 101#02\n";
  const struct {
    bool errorFrames;
    std::vector<int64_t> wantMs;
    std::vector<bool> wantError;
    int64_t passed;
  } cases[] = {
      {false, {0, 20}, {false, false}, 2},
      {true, {0, 10, 15, 30}, {true, false, true, false}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorFrames);
    TReplaySchedule s;
    ReplayOptions o;
    o.errorFrames = c.errorFrames;
    std::string why;
    ASSERT_TRUE(s.Open(path, o, Start, &why)) << why;
    const Walk w = WalkSchedule(s);
    EXPECT_EQ(w.end, TReplaySchedule::Step::End);
    EXPECT_EQ(Times(w), c.wantMs);
    std::vector<bool> errors;
    for (const auto& sent : w.sent) errors.push_back(sent.frame.error);
    EXPECT_EQ(errors, c.wantError);
    EXPECT_EQ(s.ErrorFramesPassed(), c.passed);
  }
}

TEST_F(Recordings, ScheduleLoopsMapsChannelsAndTakesTimesThatGoBack) {
  // The third frame stands before the second: it is due at once.
  const std::string path = Log("loop.log", {{0, 0}, {30, 1}, {10, 0}, {50, 1}});
  TReplaySchedule s;
  ReplayOptions o;
  o.loop = true;
  o.channels = ChannelMap::Swapped;
  std::string why;
  ASSERT_TRUE(s.Open(path, o, Start, &why)) << why;
  std::vector<int64_t> at;
  std::vector<int> chans;
  int64_t now = Start;
  while (s.Sent() < 12) {
    CanFrame f;
    int64_t due = 0;
    const auto step = s.Next(now, &f, &due);
    ASSERT_NE(step, TReplaySchedule::Step::End);
    ASSERT_NE(step, TReplaySchedule::Step::Failed);
    if (step == TReplaySchedule::Step::Wait) {
      now = due;
      continue;
    }
    at.push_back((now - Start) / 1000);
    chans.push_back(f.chan);
  }
  // Each pass starts where the last one ended, the file read again.
  EXPECT_EQ(at, (std::vector<int64_t>{0, 30, 30, 50, 50, 80, 80, 100, 100, 130, 130, 150}));
  EXPECT_EQ(chans, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(s.Pass(), 3);
  EXPECT_EQ(s.SentOfPass(), 4);

  // The other maps.
  EXPECT_EQ(MapChannel(ChannelMap::AsRecorded, 1), 1);
  EXPECT_EQ(MapChannel(ChannelMap::AllOnCan1, 1), 0);
  EXPECT_EQ(MapChannel(ChannelMap::AllOnCan2, 0), 1);

  // A file without frames ends a loop instead of spinning.
  const std::string empty = Log("empty.log", {});
  ASSERT_TRUE(s.Open(empty, o, Start, &why)) << why;
  CanFrame f;
  int64_t due = 0;
  EXPECT_EQ(s.Next(Start, &f, &due), TReplaySchedule::Step::End);
}

TEST_F(Recordings, ScheduleMovesToAPositionAndChangesSpeed) {
  std::vector<std::pair<int, int>> frames;
  for (int i = 0; i < 10; ++i) frames.push_back({i * 10, 0});
  const std::string path = Log("seek.log", frames);
  TReplaySchedule s;
  std::string why;
  ASSERT_TRUE(s.Open(path, {}, Start, &why)) << why;
  CanFrame f;
  int64_t due = 0;
  ASSERT_EQ(s.Next(Start, &f, &due), TReplaySchedule::Step::Send);
  // To 45 ms at clock +1 s: the frame at 50 ms is due 5 ms later.
  const int64_t now = Start + 1'000'000;
  ASSERT_TRUE(s.SeekTo(45'000, now, &why)) << why;
  EXPECT_EQ(s.PositionUs(now), 45'000);
  ASSERT_EQ(s.Next(now, &f, &due), TReplaySchedule::Step::Wait);
  EXPECT_EQ(due, now + 5'000);
  ASSERT_EQ(s.Next(due, &f, &due), TReplaySchedule::Step::Send);
  EXPECT_EQ(f.timeUs, T0 + 50'000);
  // Twice as fast from here: 60 ms is due 5 ms on.
  s.SetSpeed(2.0, now + 5'000);
  ASSERT_EQ(s.Next(now + 5'000, &f, &due), TReplaySchedule::Step::Wait);
  EXPECT_EQ(due, now + 10'000);
  // Paused: nothing is due, the position stays.
  s.Pause(now + 6'000);
  EXPECT_EQ(s.Next(now + 50'000, &f, &due), TReplaySchedule::Step::Wait);
  EXPECT_EQ(s.PositionUs(now + 50'000), 52'000);
  // Past the end: the end.
  ASSERT_TRUE(s.SeekTo(1'000'000, now, &why));
  s.Resume(now);
  EXPECT_EQ(s.Next(now, &f, &due), TReplaySchedule::Step::End);
}

TEST_F(Recordings, CutAndBrokenFiles) {
  const std::string cut = Log("cut.log", {{0, 0}, {10, 0}}, "(1765703505.020000) can0 12");
  const std::string broken = Log("broken.log", {{0, 0}, {10, 0}}, "(1765703505.020000) can0 12\n");
  const struct {
    std::string path;
    TReplaySchedule::Step end;
    bool cut;
    const char* why;
  } cases[] = {
      {cut, TReplaySchedule::Step::End, true, "cut.log:3: the file ends in the middle"},
      {broken, TReplaySchedule::Step::Failed, false, "broken.log:3: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TReplaySchedule s;
    std::string why;
    ASSERT_TRUE(s.Open(c.path, {}, Start, &why)) << why;
    const Walk w = WalkSchedule(s);
    EXPECT_EQ(w.sent.size(), 2u);
    EXPECT_EQ(w.end, c.end);
    EXPECT_EQ(s.Cut(), c.cut);
    const std::string& text = c.cut ? s.CutWhy() : s.Why();
    EXPECT_NE(text.find(c.why), std::string::npos) << text;

    // The first pass finds the same before anything is played.
    TraceSurvey survey;
    ASSERT_TRUE(SurveyTrace(c.path, &survey, &why));
    EXPECT_EQ(survey.frames, 2);
    EXPECT_EQ(survey.end, c.cut ? TraceRead::Cut : TraceRead::Failed);
    EXPECT_NE(survey.why.find(c.why), std::string::npos) << survey.why;
  }
  TReplaySchedule s;
  std::string why;
  EXPECT_FALSE(s.Open(Path("none.log"), {}, Start, &why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

TEST_F(Recordings, SurveyCountsChannelsAndDuration) {
  const std::string path = Log("survey.log", {{0, 0}, {250, 0}, {100, 1}, {900, 0}},
                               "(1765703506.000000) can0 7FF#R2\n");
  TraceSurvey s;
  std::string why;
  ASSERT_TRUE(SurveyTrace(path, &s, &why)) << why;
  EXPECT_EQ(s.frames, 5);
  EXPECT_EQ(s.perChannel[0], 4);
  EXPECT_EQ(s.perChannel[1], 1);
  EXPECT_EQ(s.remoteFrames, 1);
  EXPECT_TRUE(s.can2);
  EXPECT_EQ(s.can2Place, path + ":3");
  EXPECT_EQ(s.firstUs, T0);
  EXPECT_EQ(s.durationUs, 1'000'000);
  EXPECT_EQ(s.end, TraceRead::End);
}

// A capture of ordinary interfaces is surveyed and played on the channels
// the reader gives them, by default or by the map given.
TEST_F(Recordings, CapturesOfOtherInterfacesPlayOnTheirChannels) {
  const std::string path =
      Log("vcan.log", {},
          "(1765703505.000000) vcan0 100#01\n(1765703505.010000) slcan0 101#02\n"
          "(1765703505.020000) vcan0 102#03\n");
  const struct {
    const char* map;
    std::array<int64_t, 2> perChannel;
    std::vector<uint8_t> played;  // the channel of each frame sent
  } cases[] = {{"", {2, 1}, {0, 1, 0}}, {"slcan0=1", {1, 0}, {0}}, {"vcan0=2", {0, 2}, {1, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    const InterfaceMap map = *c.map ? *InterfaceMap::Parse(c.map, nullptr) : InterfaceMap{};
    TraceSurvey s;
    std::string why;
    ASSERT_TRUE(SurveyTrace(path, &s, &why, nullptr, map)) << why;
    EXPECT_EQ(s.perChannel, c.perChannel);
    ReplayOptions o;
    o.speed = ReplayFastest;
    o.interfaces = map;
    TReplaySchedule schedule;
    ASSERT_TRUE(schedule.Open(path, o, Start, &why)) << why;
    std::vector<uint8_t> played;
    CanFrame f;
    int64_t due = 0;
    while (schedule.Next(Start, &f, &due) == TReplaySchedule::Step::Send) played.push_back(f.chan);
    EXPECT_EQ(played, c.played);
  }
}

// ---------------------------------------------------------------------------
// The offline player, drained as the poll tick drains it.

struct Drained {
  CanFrame frame;
  std::string line;
};

std::vector<Drained> Drain(TOfflinePlayer& p, Tick now) {
  std::vector<Drained> out;
  p.BeginDrain(now);
  CanFrame f;
  std::string_view line;
  while (p.NextFrame(f, line)) out.push_back({f, std::string(line)});
  return out;
}

TEST_F(Recordings, OfflinePlayerHandsFramesToTheTickAtTheirTime) {
  // Frames 10 ms apart on both channels, one extended, one remote request.
  const std::string path = Path("offline.log");
  std::ofstream(path) << "(1765703505.000000) can0 100#0102\n"
                         "(1765703505.010000) can1 12345678#AA\n"
                         "(1765703505.015000) can0 7FF#R\n"
                         "(1765703505.020000) can0 100#0304\n"
                         "(1765703565.030000) can0 100#05\n";
  FakeClock clock(1000);
  TOfflinePlayer player(clock);
  std::string why;
  ASSERT_TRUE(player.Open(path, 1.0, &why)) << why;

  auto first = Drain(player, clock.Now());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].frame.id, 0x100u);
  EXPECT_EQ(first[0].frame.len, 2);
  // The frame's own time is the recording's; the line carries the adapter's
  // stamp: the recording's milliseconds, round 60 s.
  EXPECT_EQ(first[0].frame.timeUs, 1765703505000000);
  EXPECT_EQ(first[0].line, "t10020102AFC8");  // the stamp 45000 ms
  clock.Advance(10);
  auto second = Drain(player, clock.Now());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].frame.chan, 1);
  EXPECT_TRUE(second[0].frame.extended);
  EXPECT_EQ(second[0].line.substr(0, 2), "*T");
  // The remote request comes at 15 ms as a frame of its own (the tick
  // passes it to its taps, not to the received table); the next at 20 ms.
  clock.Advance(10);
  auto third = Drain(player, clock.Now());
  ASSERT_EQ(third.size(), 2u);
  EXPECT_TRUE(third[0].frame.remote);
  EXPECT_EQ(third[0].line.substr(0, 5), "r7FF0");
  EXPECT_EQ(third[1].frame.data[0], 0x03);
  EXPECT_EQ(player.PositionUs(), 20'000);

  // Paused, the position and the frames wait; as fast as possible, the rest
  // comes at once.
  player.Pause();
  clock.Advance(100'000);
  EXPECT_TRUE(Drain(player, clock.Now()).empty());
  EXPECT_EQ(player.PositionUs(), 20'000);
  player.SetSpeed(ReplayFastest);
  player.Resume();
  auto rest = Drain(player, clock.Now());
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].frame.timeUs, 1765703565030000);
  EXPECT_EQ(player.GetState(), TOfflinePlayer::State::Ended);
  EXPECT_EQ(player.Frames(), 5);

  // The first pass has found the duration meanwhile.
  ASSERT_TRUE(WaitFor([&] { return player.Survey().has_value(); }));
  EXPECT_EQ(player.Survey()->durationUs, 60'030'000);
  EXPECT_EQ(player.Survey()->frames, 5);

  // Again from 15 ms: the remote request at 15 ms first, then 20 ms.
  player.SeekTo(15'000);
  EXPECT_EQ(player.GetState(), TOfflinePlayer::State::Playing);
  auto again = Drain(player, clock.Now());
  ASSERT_GE(again.size(), 2u);
  EXPECT_TRUE(again[0].frame.remote);
  EXPECT_EQ(again[1].frame.data[0], 0x03);
}

TEST_F(Recordings, OfflinePlayerStopsAtABrokenRecord) {
  const std::string path = Log("bad.log", {{0, 0}, {1, 0}}, "(1765703505.002000) can0 1#1\n");
  FakeClock clock;
  TOfflinePlayer player(clock);
  std::string why;
  ASSERT_TRUE(player.Open(path, ReplayFastest, &why)) << why;
  EXPECT_EQ(Drain(player, clock.Now()).size(), 2u);
  EXPECT_EQ(player.GetState(), TOfflinePlayer::State::Failed);
  EXPECT_NE(player.Why().find("bad.log:3: "), std::string::npos) << player.Why();
  player.Close();
  EXPECT_EQ(player.GetState(), TOfflinePlayer::State::Closed);
  EXPECT_FALSE(player.Open(Path("none.blf"), 1.0, &why));
}

// ---------------------------------------------------------------------------
// The recorder.

TEST_F(Recordings, RecorderWritesReceivedSentAndRemoteFrames) {
  for (const char* name : {"rec.log", "rec.blf", "rec.asc", "rec.trc"}) {
    SCOPED_TRACE(name);
    TFrameRecorder rec;
    std::string why;
    ASSERT_TRUE(rec.Start(Path(name), &why)) << why;
    // Frames keep the time the tick or the port gave them.
    CanFrame f;
    f.id = 0x123;
    f.len = 2;
    f.data[0] = 0xAB;
    f.timeUs = 1'765'703'505'000'000;
    const T_CANMSG row{};
    rec.FrameFiled(f, row);
    CanFrame sent;  // a frame the program sent on CAN2
    sent.id = 0x12345678;
    sent.extended = true;
    sent.chan = 1;
    sent.len = 2;
    sent.sent = true;
    sent.timeUs = f.timeUs + 1000;
    rec.FrameSent(sent);
    rec.CommandSent("S5");  // a command: not a frame
    CanFrame remote;        // a remote request received
    remote.id = 0x7FF;
    remote.remote = true;
    remote.len = 3;
    remote.timeUs = f.timeUs + 29'000;
    rec.FrameSeen(remote);
    f.timeUs += 30'000;
    rec.FrameFiled(f, row);
    ASSERT_TRUE(WaitFor([&] { return rec.Frames() == 4; })) << rec.Frames();
    EXPECT_GT(rec.Bytes(), 0u);
    ASSERT_TRUE(rec.Stop(&why)) << why;
    EXPECT_FALSE(rec.Recording());

    const auto back = ReadBack(Path(name));
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].id, 0x123u);
    EXPECT_FALSE(back[0].sent);
    EXPECT_EQ(back[1].id, 0x12345678u);
    EXPECT_TRUE(back[1].extended);
    EXPECT_EQ(back[1].chan, 1);
    EXPECT_TRUE(back[1].sent);
    EXPECT_TRUE(back[2].remote);
    EXPECT_EQ(back[2].len, 3);
    EXPECT_EQ(back[2].timeUs - back[0].timeUs, 29'000);
    EXPECT_EQ(back[3].timeUs - back[0].timeUs, 30'000);
  }
}

TEST_F(Recordings, RecorderStopsOnAFullDiskAndKeepsWhatWasWritten) {
  std::string why;
#ifdef __linux__
  // /dev/full takes the open and refuses every write; the name must end in
  // a format's ending, so a link to it.
  TFrameRecorder full;
  const std::string link = Path("full.blf");
  std::filesystem::create_symlink("/dev/full", link);
  ASSERT_TRUE(full.Start(link, &why)) << why;
  CanFrame f;
  f.len = 8;
  full.FrameFiled(f, T_CANMSG{});
  ASSERT_TRUE(WaitFor([&] { return full.Failed(); }));
  EXPECT_FALSE(full.Recording());
  const std::string failure = full.Failure();
  EXPECT_NE(failure.find(link), std::string::npos) << failure;
  EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
  EXPECT_FALSE(full.Stop(&why));
  EXPECT_EQ(why, failure);
#endif
  // A name that is no format is refused before anything is created.
  TFrameRecorder other;
  EXPECT_FALSE(other.Start(Path("rec.txt"), &why));
  EXPECT_NE(why.find("must end in"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(Path("rec.txt")));
}

TEST(RecordingName, HoldsDateAndTime) {
  const std::string name = DefaultRecordingName(T0);
  ASSERT_EQ(name.size(), std::string("zorvan-2025-12-14-091145.blf").size()) << name;
  EXPECT_EQ(name.rfind("zorvan-20", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".blf");
}

// ---------------------------------------------------------------------------
// The one replay loop (the command line's and the window's), on a made-up
// clock: each wait jumps to its time.

struct FakeLine final : IReplayLine {
  int64_t now = Start;
  int64_t xoffFromUs = -1, xoffToUs = -1;  // since Start; XOFF in [from, to)
  int64_t lostAtUs = INT64_MAX, stopAtUs = INT64_MAX;
  std::set<size_t> refuseWrite;  // attempts (from 0) the port does not take
  std::vector<int64_t> attemptsMs;
  std::vector<uint32_t> ids;

  int64_t NowUs() override { return now; }
  bool Busy() override { return now - Start >= xoffFromUs && now - Start < xoffToUs; }
  bool Stopped() override { return now - Start >= stopAtUs; }
  bool Lost() override { return now - Start >= lostAtUs; }
  void WaitUntil(int64_t untilUs) override { now = std::min(untilUs, now + 1000); }
  void WaitDue(int64_t dueUs) override { now = std::max(now, dueUs); }
  bool Send(const CanFrame& f) override {
    const bool taken = refuseWrite.count(attemptsMs.size()) == 0;
    attemptsMs.push_back((now - Start) / 1000);
    ids.push_back(f.id);
    return taken;
  }
};

TEST_F(Recordings, ReplayLoopSendsOnTimeHoldsBackAndCountsWhatWasNotSent) {
  const std::string path = Log("loop.log", {{0, 0}, {10, 0}, {20, 0}, {45, 0}});
  constexpr int64_t Never = INT64_MAX;
  const struct {
    const char* name;
    int64_t xoffFromMs, xoffToMs, lostAtMs, stopAtMs;
    std::set<size_t> refuseWrite;
    ReplayEnd end;
    std::vector<int64_t> attemptsMs;
    int64_t written, unsent;
  } cases[] = {
      // The first frame at the start, exactly, and the first gap kept.
      {"on time", -1, -1, Never, Never, {}, ReplayEnd::Done, {0, 10, 20, 45}, 4, 0},
      {"a write that timed out", -1, -1, Never, Never, {1}, ReplayEnd::Done, {0, 10, 20, 45}, 3, 1},
      // XOFF from 5 to 17 ms holds the second frame 7 ms; the rest follows.
      {"held back", 5, 17, Never, Never, {}, ReplayEnd::Done, {0, 17, 27, 52}, 4, 0},
      {"XOFF before the first frame",
       0,
       3,
       Never,
       Never,
       {},
       ReplayEnd::Done,
       {3, 13, 23, 48},
       4,
       0},
      {"stays busy", 15, Never, Never, Never, {}, ReplayEnd::StayedBusy, {0, 10}, 2, 0},
      {"lost", -1, -1, 15, Never, {}, ReplayEnd::Lost, {0, 10}, 2, 0},
      {"stopped", -1, -1, Never, 15, {}, ReplayEnd::Stopped, {0, 10}, 2, 0},
      {"stopped while held", 15, Never, Never, 500, {}, ReplayEnd::Stopped, {0, 10}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto us = [](int64_t ms) { return ms == Never || ms < 0 ? ms : ms * 1000; };
    FakeLine line;
    line.xoffFromUs = us(c.xoffFromMs);
    line.xoffToUs = us(c.xoffToMs);
    line.lostAtUs = us(c.lostAtMs);
    line.stopAtUs = us(c.stopAtMs);
    line.refuseWrite = c.refuseWrite;
    TReplaySchedule s;
    std::string why;
    ASSERT_TRUE(s.Open(path, ReplayOptions{}, Start, &why)) << why;
    const ReplayOutcome out = PlayReplay(s, line);
    EXPECT_EQ(out.end, c.end);
    EXPECT_EQ(line.attemptsMs, c.attemptsMs);
    EXPECT_EQ(out.written, c.written);
    EXPECT_EQ(out.unsent, c.unsent);
    for (size_t i = 0; i < line.ids.size(); ++i) EXPECT_EQ(line.ids[i], 0x100u + i);
    if (c.end == ReplayEnd::StayedBusy) {
      EXPECT_EQ(line.now - Start, 20'000 + int64_t{XoffLimitMs} * 1000);
    }
  }
}

// ---------------------------------------------------------------------------
// The replay's sender thread against an in-memory port.

struct Line {
  TComPort port;
  std::atomic<bool> busy{false};
  std::atomic<bool> twoChannels{true};
  TReplaySender sender{port, busy, twoChannels};
  explicit Line(FakeSerial& s, IClock& clock) : port(s, clock) { port.OpenPort("mem"); }
};

TEST_F(Recordings, SenderSendsInOrderWaitsForXonAndSendsNothingFromABrokenFile) {
  FakeSerial serial;
  SteadyClock clock;
  Line line(serial, clock);
  const std::string path = Log("send.log", {{0, 0}, {2, 1}, {4, 0}});
  line.busy.store(true);  // XOFF before the first frame
  ReplayOptions o;
  line.sender.Start(path, o);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(serial.Writes().empty());
  EXPECT_TRUE(line.sender.Running());
  line.busy.store(false);
  ASSERT_TRUE(WaitFor([&] { return !line.sender.Running(); }));
  const auto p = line.sender.GetProgress();
  EXPECT_EQ(p.state, TReplaySender::State::Done);
  EXPECT_EQ(p.sent, 3);
  EXPECT_EQ(p.total, 3);
  EXPECT_EQ(serial.Writes(), (std::vector<std::string>{"t100100\r", "*t101101\r", "t102102\r"}));
  EXPECT_EQ(line.port.TxLines.load(), 3);

  // A malformed record anywhere: nothing is sent.
  const std::string broken = Log("broken.log", {{0, 0}, {1, 0}}, "(1765703505.002000) can9 1#1\n");
  line.sender.Start(broken, o);
  ASSERT_TRUE(WaitFor([&] { return !line.sender.Running(); }));
  EXPECT_EQ(line.sender.GetProgress().state, TReplaySender::State::Failed);
  EXPECT_NE(line.sender.GetProgress().text.find("broken.log:3: "), std::string::npos);
  EXPECT_EQ(serial.Writes().size(), 3u);

  // Stopped in the middle of a long wait: at once.
  const std::string slow = Log("slow.log", {{0, 0}, {60000, 0}});
  line.sender.Start(slow, o);
  ASSERT_TRUE(WaitFor([&] { return serial.Writes().size() == 4; }));
  const auto t0 = std::chrono::steady_clock::now();
  line.sender.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(line.sender.GetProgress().state, TReplaySender::State::Stopped);
  EXPECT_EQ(serial.Writes().size(), 4u);
}

// What the port did not take is counted and told at the end; a lost adapter
// ends the replay and says so.
TEST_F(Recordings, SenderCountsFramesNotSentAndEndsWhenTheAdapterIsLost) {
  FakeSerial serial;
  SteadyClock clock;
  Line line(serial, clock);
  const std::string path = Log("stalled.log", {{0, 0}, {1, 0}, {2, 0}});
  serial.Stall(true);
  line.sender.Start(path, ReplayOptions{});
  ASSERT_TRUE(WaitFor([&] { return !line.sender.Running(); }));
  auto p = line.sender.GetProgress();
  EXPECT_EQ(p.state, TReplaySender::State::Done);
  EXPECT_EQ(p.sent, 3);
  EXPECT_EQ(p.dropped, 3);
  EXPECT_EQ(line.port.TxLines.load(), 0);

  serial.Stall(false);
  const std::string slow = Log("unplugged.log", {{0, 0}, {20, 0}, {500, 0}, {520, 0}});
  line.sender.Start(slow, ReplayOptions{});
  ASSERT_TRUE(WaitFor([&] { return serial.Writes().size() == 2; }));
  serial.Unplug();
  ASSERT_TRUE(WaitFor([&] { return !line.sender.Running(); }));
  p = line.sender.GetProgress();
  EXPECT_EQ(p.state, TReplaySender::State::Failed);
  EXPECT_EQ(p.text.rfind("the adapter was lost (", 0), 0u) << p.text;
  EXPECT_EQ(p.sent, 2);
  EXPECT_EQ(p.dropped, 0);
}

}  // namespace
