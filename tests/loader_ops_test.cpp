// The loader's operations against a simulated bootloader block, through the
// real poll tick on an in-memory port. Time is a fake clock moved by the
// operations' own sleeps; the block sees each command line at the next event
// pass and its reply waits in the port for the next tick.
#include "loader/loader_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/poll_loop.h"
#include "can/line_codec.h"
#include "sim/boot_block.h"
#include "tests/support/memory_serial.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int64_t NsPerMs = 1'000'000;

struct RecordingView : ILoaderView {
  std::vector<std::string> memo;
  std::vector<int> memoTicks;  // the pump's tick count at each new line
  bool lockActive = false;
  bool loadEnabled = false;
  std::vector<bool> running;
  int dt = ReplyTimeDefaultMs;
  const TTickPump* pump = nullptr;

  void MemoLine(std::string_view line) override {
    memo.emplace_back(line);
    memoTicks.push_back(pump->Ticks());
  }
  void MemoAppend(std::string_view text) override {
    if (memo.empty()) memo.emplace_back();
    memo.back() += text;
  }
  void LockButtons(bool active) override { lockActive = active; }
  void EnableLoad() override { loadEnabled = true; }
  void OperationRunning(bool r) override { running.push_back(r); }
  int ReplyTimeMs() const override { return dt; }
};

struct Sink : IPollSink {
  std::vector<std::string> console;
  PollSwitches Switches() const override {
    PollSwitches s;
    s.canMessages = true;
    return s;
  }
  void ShowRates(int32_t, int32_t) override {}
  void ConsoleLine(std::string_view line) override { console.emplace_back(line); }
  void RxIndicator(IndicatorColour) override {}
};

// Every command line with the time it went out.
struct TimedLink : IBootLink {
  TComPort& port;
  const t_RXCOM& rx;
  const IClock& clock;
  std::vector<std::string> lines;
  std::vector<Tick> times;
  TimedLink(TComPort& p, const t_RXCOM& r, const IClock& c) : port(p), rx(r), clock(c) {}
  void SendLine(std::string_view line) override {
    lines.emplace_back(line);
    times.push_back(clock.Now());
    port.SendLine(line);
  }
  bool AdapterBusy() const override { return rx.AdapterBusy.load(); }
};

class Loader : public testing::Test, public IPollStages {
 protected:
  Loader() {
    rx.Attach(&port);
    port.OpenPort("mem");
    loop.AddStages(this);
    view.pump = &pump;
    pump.SetOnPass([this] { OnPass(); });
    ops.seNBlockChange(DefaultBlock);
  }

  // IPollStages, as the window wires them.
  bool LockRunActive() const override { return ops.LockRunActive(); }
  void LockStep() override { ops.LockStep(); }
  void CaptureReply(const T_CANMSG& row) override {
    boot.CaptureReply(row);
    captureTicks.push_back(pump.Ticks());
  }
  void RefreshTxCounts() override {}

  void AddBlock(const SimBlockConfig& cfg) {
    block = std::make_unique<TSimBlock>(cfg, 1, int64_t{clock.Now()} * NsPerMs);
  }

  // Hands the new command lines to the block; its replies wait in the port.
  void OnPass() {
    if (block) block->Advance(int64_t{clock.Now()} * NsPerMs);
    for (; seen < link.lines.size(); ++seen) {
      T_CANMSG m;
      DecodeLine(link.lines[seen], m, false);
      T_CANMSG reply;
      if (block && port.IsOpen() && block->OnFrame(m, int64_t{clock.Now()} * NsPerMs, reply)) {
        serial.Feed(EncodeLine(reply, false) + "\r");
      }
    }
    if (loop.IdFilter.has_value()) filterSeen = true;
    if (noisy) serial.Feed("t1232C1AA\r");  // another node, status-like byte 1
    if (script) script();
  }

  // The window sitting idle for ms: event passes and 1 ms sleeps.
  void Idle(int ms) {
    for (int i = 0; i < ms; ++i) {
      pump.EventPass();
      pump.SleepMs(1);
    }
  }

  // An image of pages 0..pages-1 with a pattern in every byte.
  void FillImage(int pages) {
    for (int a = 0; a < pages * HexPageBytes; ++a) {
      hex->HexImage[a] = static_cast<uint8_t>(a * 7 + (a >> 8));
    }
    hex->HexTopAddr = pages * HexPageBytes - 1;
  }
  bool BlockHoldsImage(int pages) const {
    return std::equal(hex->HexImage, hex->HexImage + pages * HexPageBytes, block->Memory().begin());
  }

  // Command lines with this command code.
  std::vector<std::string> Sent(uint8_t cmd) const {
    std::vector<std::string> out;
    for (const std::string& l : link.lines) {
      if (l.size() >= 9 && HexByte(l.c_str() + 7) == cmd) out.push_back(l);
    }
    return out;
  }
  bool Shown(uint32_t id) const {
    for (int i = 0; i < mon.RxCount; ++i) {
      if (mon.RxTable[i].ID == id) return true;
    }
    return false;
  }

  MemorySerial serial;
  FakeClock clock{1000};
  TComPort port{serial, clock};
  t_RXCOM rx;
  TRxMonitor mon;
  Sink sink;
  TPollLoop loop{rx, port, mon, clock, sink};
  TimedLink link{port, rx, clock};
  TTickPump pump{clock, [this] { loop.Timer1Timer(); }};
  TBootClient boot{link, pump};
  RecordingView view;
  std::unique_ptr<THexImage> hex = std::make_unique<THexImage>();
  TLoaderOps ops{boot, *hex, loop.IdFilter, view};

  std::unique_ptr<TSimBlock> block;
  size_t seen = 0;
  bool noisy = false;
  bool filterSeen = false;
  std::function<void()> script;
  std::vector<int> captureTicks;
};

// ---- "jmp Bootloader" ------------------------------------------------------

struct JumpCase {
  const char* name;
  bool block;
  int silentFirst;
  int dt;
  std::string line;
  size_t ackNs;
};

class JumpBoot : public Loader, public testing::WithParamInterface<JumpCase> {};

TEST_P(JumpBoot, AnsweredOrNot) {
  const JumpCase& c = GetParam();
  if (c.block) {
    SimBlockConfig cfg;
    cfg.silentFirst = c.silentFirst;
    AddBlock(cfg);
  }
  view.dt = c.dt;
  ops.bt_jB_ackNClick();
  EXPECT_EQ(view.memo, std::vector<std::string>{c.line});
  ASSERT_EQ(Sent(BootCmdJumpBoot).size(), 1u);
  EXPECT_EQ(link.lines[0], Sent(BootCmdJumpBoot)[0]);  // command 127 first
  EXPECT_EQ(Sent(BootCmdAckN).size(), c.ackNs);
  EXPECT_EQ(view.running, (std::vector<bool>{true, false}));
}

INSTANTIATE_TEST_SUITE_P(
    Loader, JumpBoot,
    testing::Values(JumpCase{"Answered", true, 0, 1300, "rply:$7FE block#5", 2},
                    // The block keeps quiet for three ackNs; the fourth is out of step
                    // and rejected, which is an answer all the same.
                    JumpCase{"AnsweredAfterThreeTries", true, 3, 1300, "rply:$7FE block#5", 5},
                    // 50 ms apart on a clock that only the sleeps move, the deadline's own
                    // pass is not later than it: the third ackN's pass ends the wait.
                    JumpCase{"NoBlock", false, 0, 100, "no asw in 100ms", 3},
                    JumpCase{"NoBlockLongerLimit", false, 0, 300, "no asw in 300ms", 7}),
    [](const testing::TestParamInfo<JumpCase>& p) { return p.param.name; });

// ---- lock run --------------------------------------------------------------

TEST_F(Loader, LockRunAlternatesUntilABlockAnswersAfterPowerUp) {
  SimBlockConfig cfg;
  cfg.number = 7;
  cfg.lockOnly = true;
  AddBlock(cfg);
  ops.seNBlockChange(7);
  boot.RplyId = BootReplyFrameId;  // an old reply; the click forgets it
  boot.BootSeq = 0x30;
  ops.btLockClick();
  EXPECT_TRUE(view.lockActive);
  EXPECT_EQ(boot.RplyId, 0u);

  Idle(600);  // the application ignores everything
  EXPECT_TRUE(view.memo.empty());
  const auto jumps = Sent(BootCmdJumpBoot);
  const auto acks = Sent(BootCmdAckN);
  ASSERT_GE(jumps.size(), 9u);
  ASSERT_GE(acks.size(), 9u);
  // 127 every 60 ms, ackN every 60 ms, 30 ms after it; only ackN uses a number.
  for (size_t i = 0; i + 1 < link.lines.size(); ++i) {
    EXPECT_NE(HexByte(link.lines[i].c_str() + 7), HexByte(link.lines[i + 1].c_str() + 7));
    EXPECT_EQ(link.times[i + 1] - link.times[i], 30);
  }
  EXPECT_EQ(boot.BootSeq, 0x30 + acks.size());

  // Off and on: the next command in the power-up window is answered.
  block->PowerCycle(int64_t{clock.Now()} * NsPerMs, 100);
  Idle(300);
  ASSERT_EQ(view.memo, std::vector<std::string>{"locked: N=7"});
  EXPECT_FALSE(view.lockActive);
  EXPECT_FALSE(ops.LockRunActive());
  // Seen by the lock step of the tick after the one that captured it.
  ASSERT_FALSE(captureTicks.empty());
  EXPECT_EQ(view.memoTicks[0], captureTicks[0] + 1);
  EXPECT_EQ(block->Mode(), SimMode::Bootloader);

  const size_t sent = link.lines.size();
  Idle(200);  // the run is over: nothing more goes out
  EXPECT_EQ(link.lines.size(), sent);
}

TEST_F(Loader, StopLockEndsTheRunSilently) {
  ops.btLockClick();
  Idle(100);
  ops.btStopLockClick();
  EXPECT_FALSE(view.lockActive);
  const size_t sent = link.lines.size();
  EXPECT_GT(sent, 0u);
  Idle(200);
  EXPECT_EQ(link.lines.size(), sent);
  EXPECT_TRUE(view.memo.empty());
}

// ---- LOAD ------------------------------------------------------------------

struct LoadCase {
  const char* name;
  int pages;
  int rejectPage, rejectTimes, rejectResyncSeq;
  int mutePage;
  TLoadResult result;
  std::string progress;
  std::string endLine = "done; jmp Appl";
};

class Load : public Loader, public testing::WithParamInterface<LoadCase> {};

TEST_P(Load, PagesRetriesAndTheEnd) {
  const LoadCase& c = GetParam();
  SimBlockConfig cfg;
  cfg.rejectPage = c.rejectPage;
  cfg.rejectTimes = c.rejectTimes;
  cfg.rejectResyncSeq = c.rejectResyncSeq;
  cfg.mutePage = c.mutePage;
  AddBlock(cfg);
  FillImage(c.pages);

  EXPECT_EQ(ops.bt_LOADClick(), c.result);
  EXPECT_TRUE(filterSeen);
  EXPECT_FALSE(loop.IdFilter.has_value());
  EXPECT_FALSE(ops.Running());
  ASSERT_GE(view.memo.size(), 2u);
  EXPECT_EQ(view.memo[0], "rply:$7FE block#5");
  EXPECT_EQ(view.memo[1], c.progress);

  const auto jumps = Sent(BootCmdJumpApp);
  if (c.result == TLoadResult::Done) {
    EXPECT_EQ(view.memo.size(), 3u);
    EXPECT_EQ(view.memo[2], "done; jmp Appl");
    EXPECT_TRUE(BlockHoldsImage(c.pages));
    EXPECT_EQ(block->Mode(), SimMode::Application);
    // Two jumps, 10 ms apart, and they are the last lines.
    ASSERT_EQ(jumps.size(), 2u);
    const size_t n = link.lines.size();
    EXPECT_EQ(link.lines[n - 1], jumps[1]);
    EXPECT_EQ(link.lines[n - 2], jumps[0]);
    EXPECT_EQ(link.times[n - 1] - link.times[n - 2], JumpAppGapMs);
  } else {
    // One more line says how the load ended.
    ASSERT_EQ(view.memo.size(), 3u);
    EXPECT_EQ(view.memo[2], c.endLine);
    EXPECT_TRUE(jumps.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loader, Load,
    testing::Values(
        // n pages at the first attempt show n - 1 letters.
        LoadCase{"FourPagesAccepted", 4, -1, 0, -1, -1, TLoadResult::Done, ">>>"},
        LoadCase{"OnePage", 1, -1, 0, -1, -1, TLoadResult::Done, ""},
        LoadCase{"SetAddressRejectedOnce", 4, 1, 1, 0x2A, -1, TLoadResult::Done, ">a>>"},
        LoadCase{"SetAddressRejectedThrice", 3, 2, 3, 0x77, -1, TLoadResult::Done, ">>aaa"},
        LoadCase{"PageNeverAnswers", 3, -1, 0, -1, 1, TLoadResult::PageFailed,
                 ">" + std::string(99, 'A'), "page 1 (0x0100) not accepted after 100 attempts"}),
    [](const testing::TestParamInfo<LoadCase>& p) { return p.param.name; });

TEST_F(Loader, RetryCarriesTheSequenceTheBlockAskedFor) {
  SimBlockConfig cfg;
  cfg.rejectPage = 1;
  cfg.rejectTimes = 1;
  cfg.rejectResyncSeq = 0x2A;
  AddBlock(cfg);
  FillImage(2);
  ASSERT_EQ(ops.bt_LOADClick(), TLoadResult::Done);
  std::vector<std::string> page1;
  for (const std::string& l : Sent(BootCmdSetAddr)) {
    if (l.substr(13, 4) == "0001") page1.push_back(l);
  }
  ASSERT_EQ(page1.size(), 2u);
  EXPECT_EQ(page1[1], "t7FF805022A8000010000");
  // The page's first write frame follows with the next number.
  const auto it = std::find(link.lines.begin(), link.lines.end(), page1[1]);
  ASSERT_NE(it + 1, link.lines.end());
  EXPECT_EQ((it + 1)->substr(0, 13), "t7FF805032BBF");
  EXPECT_TRUE(BlockHoldsImage(2));
}

TEST_F(Loader, FramesOfOtherNodesStayHiddenWhileLoading) {
  AddBlock({});
  FillImage(2);
  script = [this] { noisy = loop.IdFilter.has_value(); };
  ASSERT_EQ(ops.bt_LOADClick(), TLoadResult::Done);
  EXPECT_FALSE(Shown(0x123));
  for (const std::string& l : sink.console) EXPECT_EQ(l.find("t123"), std::string::npos) << l;
  EXPECT_TRUE(Shown(BootReplyFrameId));

  // The filter is off again: the next one is filed and logged.
  script = nullptr;
  serial.Feed("t1232C1AA\r");
  Idle(20);
  EXPECT_TRUE(Shown(0x123));
  EXPECT_EQ(sink.console.back(), "t1232C1AA");
}

TEST_F(Loader, NoBootloaderGivesFiveTriesThenNoRply) {
  view.dt = 100;
  FillImage(1);
  EXPECT_EQ(ops.bt_LOADClick(), TLoadResult::NoReply);
  const std::vector<std::string> want(5, "no asw in 100ms");
  ASSERT_EQ(view.memo.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(view.memo.begin(), view.memo.begin() + 5), want);
  EXPECT_EQ(view.memo[5], "no rply");
  EXPECT_EQ(Sent(BootCmdJumpBoot).size(), 5u);
  EXPECT_TRUE(Sent(BootCmdSetAddr).empty());
  EXPECT_FALSE(loop.IdFilter.has_value());
}

TEST_F(Loader, BootloaderAnsweringAtTheSecondEntryTry) {
  SimBlockConfig cfg;
  cfg.silentFirst = 3;  // the first try's three ackNs
  AddBlock(cfg);
  view.dt = 100;
  FillImage(2);
  EXPECT_EQ(ops.bt_LOADClick(), TLoadResult::Done);
  EXPECT_EQ(view.memo, (std::vector<std::string>{"no asw in 100ms", "rply:$7FE block#5", ">",
                                                 "done; jmp Appl"}));
  EXPECT_EQ(Sent(BootCmdJumpBoot).size(), 2u);
  EXPECT_TRUE(BlockHoldsImage(2));
}

TEST_F(Loader, PageFailureClearsTheFilter) {
  SimBlockConfig cfg;
  cfg.mutePage = 0;
  AddBlock(cfg);
  FillImage(1);
  ASSERT_EQ(ops.bt_LOADClick(), TLoadResult::PageFailed);
  EXPECT_EQ(Sent(BootCmdSetAddr).size(), 100u);
  EXPECT_TRUE(Sent(BootCmdWrite).empty());
  serial.Feed("t3210\r");
  Idle(20);
  EXPECT_TRUE(Shown(0x321));
}

// ---- ways out and nesting ----------------------------------------------------

TEST_F(Loader, DisconnectDuringALoadEndsItAtTheNextWait) {
  AddBlock({});
  FillImage(4);
  size_t sentAtStop = 0;
  script = [&] {
    if (sentAtStop == 0 && Sent(BootCmdWrite).size() >= 100) {
      ops.Stop();  // Disconnect: stop first, then close
      port.ClosePort();
      sentAtStop = link.lines.size();
    }
  };
  EXPECT_EQ(ops.bt_LOADClick(), TLoadResult::Stopped);
  EXPECT_EQ(link.lines.size(), sentAtStop);
  EXPECT_FALSE(loop.IdFilter.has_value());
  EXPECT_FALSE(ops.Running());
  EXPECT_EQ(view.running.back(), false);
  EXPECT_EQ(view.memo.back(), "load stopped");

  // The next operation runs normally (nothing left of the stop).
  script = nullptr;
  port.OpenPort("mem");
  ops.bt_ackNClick();
  EXPECT_EQ(link.lines.size(), sentAtStop + 1);
}

TEST_F(Loader, AStopWithAReasonSaysItInTheLastLine) {
  AddBlock({});
  FillImage(2);
  script = [&] {
    if (!Sent(BootCmdWrite).empty()) ops.Stop("Disconnect");
  };
  EXPECT_EQ(ops.bt_LOADClick(), TLoadResult::Stopped);
  EXPECT_EQ(view.memo.back(), "load stopped by Disconnect");
}

// The block box and the reply time limit changed while an operation runs:
// the operation keeps what it started with, the next one takes the new ones.
TEST_F(Loader, ParametersAreReadOnceAtTheStart) {
  AddBlock({});
  FillImage(3);
  script = [&] {
    if (ops.Running()) ops.seNBlockChange(6);
  };
  ASSERT_EQ(ops.bt_LOADClick(), TLoadResult::Done);
  for (const std::string& l : link.lines) ASSERT_EQ(l.substr(5, 2), "05") << l;
  EXPECT_TRUE(BlockHoldsImage(3));
  EXPECT_EQ(boot.BootBlock, 6);  // taken once the load is over
  script = nullptr;
  ops.bt_ackNClick();
  EXPECT_EQ(link.lines.back().substr(5, 2), "06");

  // A lock run keeps its block too.
  ops.btLockClick();
  ops.seNBlockChange(7);
  Idle(100);
  ops.btStopLockClick();
  const size_t lockLines = link.lines.size();
  EXPECT_EQ(link.lines.back().substr(5, 2), "06");
  ops.bt_ackNClick();
  ASSERT_EQ(link.lines.size(), lockLines + 1);
  EXPECT_EQ(link.lines.back().substr(5, 2), "07");

  // No block answers: the limit read at the click holds for the whole wait.
  block.reset();
  view.dt = 300;
  script = [&] { view.dt = 100; };
  ops.bt_jB_ackNClick();
  EXPECT_EQ(view.memo.back(), "no asw in 300ms");
}

TEST_F(Loader, BusyAdapterStopsTheLoadAfterTwoSeconds) {
  AddBlock({});
  FillImage(4);
  Tick busySince = 0;
  script = [&] {
    if (busySince == 0 && Sent(BootCmdWrite).size() >= 70) {
      serial.Feed("\x13");  // XOFF, and no XON ever
      busySince = clock.Now();
    }
  };
  EXPECT_EQ(ops.bt_LOADClick(), TLoadResult::AdapterBusy);
  EXPECT_EQ(view.memo.back(), "adapter busy 2000ms");
  EXPECT_FALSE(loop.IdFilter.has_value());
  EXPECT_GE(clock.Now() - busySince, AdapterBusyLimitMs);
  EXPECT_LE(clock.Now() - busySince, AdapterBusyLimitMs + 2 * PollIntervalMs);
}

TEST_F(Loader, ClicksDuringAnOperationStartNothing) {
  AddBlock({});
  FillImage(1);
  std::vector<std::string> during;
  script = [&] {
    if (!ops.Running() || !during.empty()) return;
    const size_t before = link.lines.size();
    EXPECT_EQ(ops.bt_LOADClick(), TLoadResult::Refused);
    ops.bt_jAppClick();
    ops.bt_jB_ackNClick();
    ops.bt_ackNClick();
    ops.btLockClick();
    EXPECT_EQ(ops.bt_FileOpenClick("/nonexistent/x.hex"), "");
    during.push_back("clicked");
    EXPECT_EQ(link.lines.size(), before);
    EXPECT_FALSE(ops.LockRunActive());
  };
  EXPECT_EQ(ops.bt_LOADClick(), TLoadResult::Done);
  EXPECT_EQ(during.size(), 1u);
  EXPECT_EQ(view.running, (std::vector<bool>{true, false}));
}

// ---- the rest of the tab ---------------------------------------------------

TEST_F(Loader, JumpApplicationWritesNothingAndKeepsAnOldFlag) {
  boot.RplyFlag = 1;
  boot.BootSeq = 3;
  ops.bt_jAppClick();
  EXPECT_EQ(link.lines, std::vector<std::string>{"t7FF405040380"});
  EXPECT_EQ(pump.Passes(), 2);  // the command's pass and one of the wait
  ops.bt_jmpBootClick();
  EXPECT_EQ(link.lines.back(), "t7FF4057F0400");
  EXPECT_TRUE(view.memo.empty());
}

TEST_F(Loader, ThroughputTestCountsItsFrames) {
  std::vector<T_CANMSG> sent;
  ops.SetTestSender([&](T_CANMSG& m) { sent.push_back(m); });
  ops.bt_tstLdClick();
  ASSERT_EQ(sent.size(), 6400u);
  for (int n = 0; n < 6400; ++n) {
    ASSERT_EQ(sent[n].ID, TestLoadId);
    ASSERT_EQ(sent[n].DLC, 8);
    ASSERT_EQ(sent[n].Ext, ExtStandard);
    ASSERT_EQ(sent[n].Data[0] | sent[n].Data[1] << 8, n);
  }
  ASSERT_EQ(view.memo.size(), 2u);
  EXPECT_EQ(view.memo[0], std::string(100, '>'));
  EXPECT_EQ(view.memo[1], "EMdone;");
}

TEST_F(Loader, OpenHexReportsInTheMemo) {
  const std::string dir = MakeTempFolder("loader_ops_test");
  const std::string good = std::string(dir) + "/good.hex";
  const std::string bad = std::string(dir) + "/bad.hex";
  FILE* f = std::fopen(good.c_str(), "w");
  std::fputs(":020300000102F8\n:00000001FF\n", f);
  std::fclose(f);
  f = std::fopen(bad.c_str(), "w");
  std::fputs(":020300000102F8\nxx\n", f);
  std::fclose(f);

  EXPECT_EQ(ops.bt_FileOpenClick(bad), "");
  EXPECT_FALSE(view.loadEnabled);
  EXPECT_EQ(ops.bt_FileOpenClick(good), "");
  EXPECT_TRUE(view.loadEnabled);
  EXPECT_EQ(ops.bt_FileOpenClick(std::string(dir) + "/none.hex"),
            std::string(dir) + "/none.hex: No such file or directory");
  EXPECT_EQ(ops.bt_FileOpenClick(bad), "");
  EXPECT_TRUE(ops.LoadEnabled());  // a failed read leaves LOAD enabled
  EXPECT_EQ(view.memo,
            (std::vector<std::string>{"Err line= 2", "2 bytes read    nBl=4", "Err line= 2"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
