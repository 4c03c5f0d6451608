// Bootloader command lines, reply capture and the waits, on a recorded link
// and a pump whose clock moves only by its sleeps.
#include "loader/boot_proto.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loader/hex_reader.h"

namespace {

struct RecordingLink : IBootLink {
  std::vector<std::string> lines;
  std::vector<Tick> times;
  bool busy = false;
  const IClock* clock = nullptr;
  void SendLine(std::string_view line) override {
    lines.emplace_back(line);
    times.push_back(clock->Now());
  }
  bool AdapterBusy() const override { return busy; }
};

class BootProto : public testing::Test {
 protected:
  BootProto() {
    link.clock = &clock;
    boot.BootBlock = 5;
  }

  FakeClock clock{1000};
  RecordingLink link;
  TTickPump pump{clock, nullptr};
  TBootClient boot{link, pump};
};

// ---- command lines ---------------------------------------------------------

struct CmdCase {
  const char* name;
  uint8_t seqBefore;
  std::function<TBootResult(TBootClient&)> send;
  const char* line;
  uint8_t seqAfter;
};

const CmdCase kCmdCases[] = {
    {"AckN", 0x10, [](TBootClient& b) { return b.BootAckN(); }, "t7FF405011080", 0x11},
    {"JumpBootKeepsItsNumber", 0x11, [](TBootClient& b) { return b.BootJumpBoot(); },
     "t7FF4057F1100", 0x11},
    {"JumpBootAtFFWrapsToZero", 0xFF, [](TBootClient& b) { return b.BootJumpBoot(); },
     "t7FF4057FFF00", 0x00},
    {"JumpBootAtZero", 0x00, [](TBootClient& b) { return b.BootJumpBoot(); }, "t7FF4057F0000",
     0x00},
    {"AckNAtFFWraps", 0xFF, [](TBootClient& b) { return b.BootAckN(); }, "t7FF40501FF80", 0x00},
    {"JumpApp", 0x42, [](TBootClient& b) { return b.BootJumpApp(); }, "t7FF405044280", 0x43},
    {"SetAddrPage3", 0x20, [](TBootClient& b) { return b.BootSetAddr(3); }, "t7FF80502208000030000",
     0x21},
    {"SetAddrPage255", 0x00, [](TBootClient& b) { return b.BootSetAddr(255); },
     "t7FF80502008000FF0000", 0x01},
};

class BootCmdLine : public BootProto, public testing::WithParamInterface<CmdCase> {};

TEST_P(BootCmdLine, ExactLineAndSequence) {
  const CmdCase& c = GetParam();
  boot.BootSeq = c.seqBefore;
  EXPECT_EQ(c.send(boot), TBootResult::Ok);
  ASSERT_EQ(link.lines.size(), 1u);
  EXPECT_EQ(link.lines[0], c.line);
  EXPECT_EQ(boot.BootSeq, c.seqAfter);
  EXPECT_EQ(pump.Passes(), 1);  // one event pass before the send
}

INSTANTIATE_TEST_SUITE_P(Commands, BootCmdLine, testing::ValuesIn(kCmdCases),
                         [](const testing::TestParamInfo<CmdCase>& p) { return p.param.name; });

TEST_F(BootProto, WriteBlockSendsThePageInSixtyFourFrames) {
  auto hex = std::make_unique<THexImage>();
  for (int a = 0; a < HexPageBytes; ++a) hex->HexImage[HexPageBytes + a] = static_cast<uint8_t>(a);
  hex->HexImage[0] = 0x12;
  hex->HexImage[1] = 0x34;
  hex->HexImage[2] = 0x56;
  hex->HexImage[3] = 0x78;

  boot.BootSeq = 0x21;
  ASSERT_EQ(boot.BootWriteBlock(0, *hex), TBootResult::Ok);
  ASSERT_EQ(link.lines.size(), 64u);
  EXPECT_EQ(link.lines[0], "t7FF8050321BF12345678");
  EXPECT_EQ(link.lines[1], "t7FF80503223EFFFFFFFF");
  EXPECT_EQ(link.lines[63], "t7FF805036000FFFFFFFF");
  EXPECT_EQ(boot.BootSeq, 0x61);
  // A 1 ms pause after every even frame: 32 ms for the page.
  EXPECT_EQ(link.times[63] - link.times[0], 32);
  EXPECT_EQ(clock.Now(), 1000 + 32);

  link.lines.clear();
  boot.BootSeq = 0;
  ASSERT_EQ(boot.BootWriteBlock(1, *hex), TBootResult::Ok);
  EXPECT_EQ(link.lines[0], "t7FF8050300BF00010203");
  EXPECT_EQ(link.lines[63], "t7FF805033F00FCFDFEFF");
}

// ---- capture ---------------------------------------------------------------

struct CaptureCase {
  uint8_t data0, data1, data2;
  uint8_t seqAfter;  // BootSeq starts at 0x10
};

TEST_F(BootProto, CaptureKeepsTheReplyAndResyncsOnRejection) {
  const CaptureCase cases[] = {
      {0x05, 0xC1, 0x2A, 0x2A},  // rejected: the block's number is taken
      {0x05, 0x81, 0x2A, 0x10},  // one top bit only: accepted
      {0x07, 0xC0, 0x00, 0x00}, {0x05, 0x40, 0x2A, 0x10}, {0x05, 0xFF, 0x99, 0x99},
  };
  for (const CaptureCase& c : cases) {
    boot.BootSeq = 0x10;
    boot.RplyFlag = 0;
    T_CANMSG m;
    m.ID = 0x123;  // the capture tests no identifier
    m.DLC = 2;     // nor the length
    m.Data[0] = c.data0;
    m.Data[1] = c.data1;
    m.Data[2] = c.data2;
    boot.CaptureReply(m);
    EXPECT_EQ(boot.RplyId, 0x123u);
    EXPECT_EQ(boot.RplyBlock, c.data0);
    EXPECT_EQ(boot.RplySta, c.data1);
    EXPECT_EQ(boot.RplyFlag, 1);
    EXPECT_EQ(boot.BootSeq, c.seqAfter) << std::hex << int(c.data1);
  }
}

// ---- waits -----------------------------------------------------------------

TEST_F(BootProto, WaitReplyEndsAtTheFlag) {
  struct Case {
    int replyAtPass;  // 0: flag already set; -1: never
    int passes;
    int sleptMs;
  };
  const Case cases[] = {{0, 1, 0}, {1, 1, 0}, {4, 4, 30}, {11, 11, 100}, {-1, 11, 100}};
  for (const Case& c : cases) {
    TTickPump p(clock, nullptr);
    TBootClient b(link, p);
    b.RplyFlag = c.replyAtPass == 0 ? 1 : 0;
    p.SetOnPass([&] {
      if (p.Passes() == c.replyAtPass) b.RplyFlag = 1;
    });
    const Tick start = clock.Now();
    EXPECT_EQ(b.WaitReply(), TBootResult::Ok);
    EXPECT_EQ(p.Passes(), c.passes) << "reply at pass " << c.replyAtPass;
    EXPECT_EQ(clock.Now() - start, c.sleptMs) << "reply at pass " << c.replyAtPass;
    EXPECT_EQ(b.RplyFlag, c.replyAtPass >= 0 ? 1 : 0);
  }
}

// Input as a scripted port delivers it: each arrival comes at its tick (ms
// after the wait began) and is filed by the next tick; a reply arrival sets
// RplyFlag there, as the capture stage would.
class ScriptedWake final : public IInputWake {
 public:
  struct Arrival {
    int atMs;
    bool reply;
  };
  explicit ScriptedWake(FakeClock& clock) : clock_(clock) {}
  void Script(Tick start, std::vector<Arrival> arrivals) {
    start_ = start;
    arrivals_ = std::move(arrivals);
    next_ = 0;
    waiting_ = false;
  }
  int64_t NowUs() const override { return int64_t{clock_.Now()} * 1000; }
  bool WaitInput(int64_t untilUs) override {
    if (!waiting_ && next_ < arrivals_.size()) {
      const Tick at = TickAdd(start_, arrivals_[next_].atMs);
      if (int64_t{at} * 1000 < untilUs) {
        if (TickBefore(clock_.Now(), at)) clock_.Set(at);
        waiting_ = true;
        return true;
      }
    }
    clock_.Set(static_cast<Tick>(untilUs / 1000));
    return false;
  }
  // The tick: files what waits; true when it was the reply.
  bool File() {
    if (!waiting_) return false;
    waiting_ = false;
    return arrivals_[next_++].reply;
  }

 private:
  FakeClock& clock_;
  Tick start_ = 0;
  std::vector<Arrival> arrivals_;
  size_t next_ = 0;
  bool waiting_ = false;
};

// The sleeps between the reply wait's passes end when the reply is filed;
// other input wakes them too, but the wait still lasts its full time when
// no reply comes.
TEST_F(BootProto, WaitReplyWakesForTheReplyWithinTheSameLimit) {
  struct Case {
    const char* name;
    std::vector<ScriptedWake::Arrival> arrivals;
    int tookMs;
    bool replied;
    int ticks;
  };
  const Case cases[] = {
      {"reply in the first sleep", {{3, true}}, 3, true, 2},
      {"reply in the fourth sleep", {{34, true}}, 34, true, 5},
      {"other frames, then the reply", {{2, false}, {2, false}, {25, true}}, 25, true, 5},
      {"other frames only", {{2, false}, {15, false}, {99, false}}, 100, false, 11},
      {"the reply too late", {{101, true}}, 100, false, 11},
      {"nothing", {}, 100, false, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWake wake(clock);
    TBootClient* self = nullptr;
    TTickPump p(clock, [&] {
      if (wake.File()) self->RplyFlag = 1;
    });
    TBootClient b(link, p);
    self = &b;
    p.SetInputWake(&wake);
    const Tick start = clock.Now();
    wake.Script(start, c.arrivals);
    EXPECT_EQ(b.WaitReply(), TBootResult::Ok);
    EXPECT_EQ(clock.Now() - start, c.tookMs);
    EXPECT_EQ(b.RplyFlag, c.replied ? 1 : 0);
    // One at each arrival; the regular ones, 10 ms after the last tick.
    EXPECT_EQ(p.Ticks(), c.ticks);
  }
}

TEST_F(BootProto, StopEndsAWokenReplyWait) {
  ScriptedWake wake(clock);
  TTickPump p(clock, [&] { wake.File(); });
  TBootClient b(link, p);
  p.SetInputWake(&wake);
  p.SetOnPass([&] {
    if (p.Passes() == 2) b.Stop();  // at the first arrival's pass
  });
  wake.Script(clock.Now(), {{4, false}, {6, true}});
  const Tick start = clock.Now();
  EXPECT_EQ(b.WaitReply(), TBootResult::Stopped);
  EXPECT_EQ(clock.Now() - start, 4);
  EXPECT_EQ(p.Passes(), 2);
}

TEST_F(BootProto, NoLineWhileTheAdapterIsBusy) {
  link.busy = true;
  pump.SetOnPass([&] {
    EXPECT_TRUE(link.lines.empty());  // nothing goes out while busy
    if (pump.Passes() == 6) link.busy = false;
  });
  EXPECT_EQ(boot.BootAckN(), TBootResult::Ok);
  ASSERT_EQ(link.lines.size(), 1u);
  EXPECT_EQ(pump.Passes(), 6);
  EXPECT_EQ(link.times[0], 1000 + 5);  // a millisecond between passes
}

TEST_F(BootProto, BusyWaitIsBounded) {
  link.busy = true;
  boot.BootSeq = 7;
  EXPECT_EQ(boot.BootAckN(), TBootResult::AdapterBusy);
  EXPECT_TRUE(link.lines.empty());
  // Gives up at the first look past the bound.
  EXPECT_EQ(clock.Now() - 1000, AdapterBusyLimitMs + 1);
  EXPECT_EQ(boot.BootSeq, 8);  // the number was used, as a send to a closed port uses it
}

TEST_F(BootProto, StopEndsTheNextWait) {
  pump.SetOnPass([&] {
    if (pump.Passes() == 3) boot.Stop();
  });
  boot.RplyFlag = 0;
  EXPECT_EQ(boot.BootAckN(), TBootResult::Ok);
  EXPECT_EQ(boot.WaitReply(), TBootResult::Stopped);
  EXPECT_EQ(pump.Passes(), 3);
  EXPECT_EQ(boot.BootAckN(), TBootResult::Stopped);
  EXPECT_EQ(link.lines.size(), 1u);
  EXPECT_EQ(pump.Passes(), 3);  // no pass once stopped
  boot.ClearStop();
  EXPECT_EQ(boot.BootAckN(), TBootResult::Ok);
  EXPECT_EQ(link.lines.size(), 2u);
}

// The pump runs the tick when due, never inside itself.
TEST(TickPump, TickWhenDueAndNeverNested) {
  FakeClock clock(0);
  int depth = 0, maxDepth = 0, ticks = 0;
  TTickPump* self = nullptr;
  TTickPump pump(clock, [&] {
    ++ticks;
    maxDepth = std::max(maxDepth, ++depth);
    self->EventPass();  // a command sent from inside the tick
    --depth;
  });
  self = &pump;
  for (int i = 0; i < 40; ++i) {
    pump.EventPass();
    pump.SleepMs(5);
  }
  EXPECT_EQ(ticks, 20);  // every 10 ms of the 200
  EXPECT_EQ(maxDepth, 1);
}

}  // namespace
