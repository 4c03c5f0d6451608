// Simulated bootloader blocks: the protocol through the pseudo-terminal, and
// the block's own rules (power-up window, shares of refusals) on its own.
#include <gtest/gtest.h>

#include <climits>

#include "sim/boot_block.h"
#include "tests/sim_fixture.h"

namespace {

struct Reply {
  uint8_t block, status, seq, cmd;
};

// The 0x7FE frames among the lines that come until the line is quiet.
std::vector<Reply> Replies(SimHost& host, int quietMs = 60) {
  std::vector<Reply> out;
  for (const std::string& l : host.LinesUntilQuiet(quietMs)) {
    const T_CANMSG m = Decoded(l, false);
    if (m.Ext == ExtStandard && m.ID == SimBootReplyId && m.DLC >= 4) {
      out.push_back({m.Data[0], m.Data[1], m.Data[2], m.Data[3]});
    }
  }
  return out;
}

class SimBoot : public testing::Test {
 protected:
  SimBoot() : host(QuietConfig()) { host.OpenChannel(); }

  // 127 then ackN with the same number: the block follows the host's count.
  void EnterBootloader(uint8_t seq) {
    host.Send(BootLine(5, SimBootCmdJumpBoot, seq, 0x00));
    host.Send(BootLine(5, SimBootCmdAckN, seq, 0x80));
    const auto r = Replies(host);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, SimBootStaOk);
    EXPECT_EQ(r[0].seq, static_cast<uint8_t>(seq + 1));
    ASSERT_EQ(host.sim.BlockMode(5), SimMode::Bootloader);
  }

  // Set address and the write frames of a page; skip: a frame index left out.
  uint8_t WritePage(uint8_t seq, int page, const uint8_t* bytes, int skip = -1) {
    const uint8_t addr[4] = {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page), 0, 0};
    host.Send(BootLine(5, SimBootCmdSetAddr, seq++, 0x80, addr));
    for (int i = 0; i < SimBootFramesPerPage; ++i) {
      if (i == skip) continue;
      const uint8_t arg =
          static_cast<uint8_t>((SimBootFramesPerPage - 1 - i) | (i == 0 ? 0x80 : 0));
      host.Send(BootLine(5, SimBootCmdWrite, seq++, arg, bytes + 4 * i));
    }
    return seq;
  }

  SimHost host;
};

TEST_F(SimBoot, PageIsWrittenAndReadBackThenApplicationStarts) {
  EnterBootloader(0x10);
  uint8_t page[SimBootPageBytes];
  for (int i = 0; i < SimBootPageBytes; ++i) page[i] = static_cast<uint8_t>(i * 7 + 3);
  uint8_t seq = WritePage(0x11, 3, page);
  // One answer for the address, one after the last write frame only.
  auto r = Replies(host);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].cmd, SimBootCmdSetAddr);
  EXPECT_EQ(r[1].cmd, SimBootCmdWrite);
  for (const Reply& x : r) {
    EXPECT_EQ(x.block, 5);
    EXPECT_EQ(x.status, SimBootStaOk);
  }
  const std::vector<uint8_t> mem = host.sim.BlockMemory(5);
  ASSERT_EQ(mem.size(), static_cast<size_t>(SimBootMemoryBytes));
  EXPECT_TRUE(std::equal(page, page + SimBootPageBytes, mem.begin() + 3 * SimBootPageBytes));
  EXPECT_EQ(mem[3 * SimBootPageBytes - 1], 0xFF);  // neighbours stay erased
  EXPECT_EQ(mem[4 * SimBootPageBytes], 0xFF);

  host.Send(BootLine(5, SimBootCmdJumpApp, seq++, 0x80));
  r = Replies(host);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, SimBootStaOk);
  EXPECT_EQ(host.sim.BlockMode(5), SimMode::Application);
}

TEST_F(SimBoot, WrongSequenceIsRejectedWithTheExpectedOne) {
  EnterBootloader(0xFF);  // the count wraps: 0 comes next
  host.Send(BootLine(5, SimBootCmdAckN, 0x2A, 0x80));
  auto r = Replies(host);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status & 0xC0, 0xC0);
  EXPECT_EQ(r[0].status, SimBootStaBadSeq);
  EXPECT_EQ(r[0].seq, 0x00);
  // Resynchronised as the host would, the command goes through.
  host.Send(BootLine(5, SimBootCmdAckN, r[0].seq, 0x80));
  r = Replies(host);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, SimBootStaOk);
}

TEST_F(SimBoot, PageWithAMissingFrameIsNotWritten) {
  EnterBootloader(0);
  uint8_t page[SimBootPageBytes];
  std::fill(page, page + SimBootPageBytes, 0x5A);
  WritePage(1, 0, page, 17);  // sequence numbers stay gapless; one frame never came
  const auto r = Replies(host);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].status, SimBootStaPageIncomplete);
  const auto mem = host.sim.BlockMemory(5);
  EXPECT_TRUE(std::all_of(mem.begin(), mem.begin() + SimBootPageBytes,
                          [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(SimBoot, OtherBlocksCommandsAreIgnored) {
  host.Send(BootLine(6, SimBootCmdJumpBoot, 0, 0));
  host.Send(BootLine(6, SimBootCmdAckN, 0, 0x80));
  EXPECT_TRUE(Replies(host).empty());
  EXPECT_EQ(host.sim.BlockMode(5), SimMode::Application);
}

// ---- the block on its own, on a made-up clock ----------------------------

constexpr int64_t Ms = 1'000'000;

T_CANMSG Cmd(uint8_t block, uint8_t cmd, uint8_t seq, uint8_t arg = 0x80) {
  T_CANMSG m;
  m.ID = SimBootCmdId;
  m.DLC = 4;
  m.Data[0] = block;
  m.Data[1] = cmd;
  m.Data[2] = seq;
  m.Data[3] = arg;
  return m;
}

TEST(SimBootBlock, LockOnlyBlockIsCaughtOnlyInThePowerUpWindow) {
  SimBlockConfig cfg;
  cfg.lockOnly = true;
  cfg.powerUpWindowMs = 200;
  TSimBlock b(cfg, 1, 0);
  T_CANMSG r;
  EXPECT_FALSE(b.OnFrame(Cmd(5, SimBootCmdJumpBoot, 9, 0), 1 * Ms, r));
  EXPECT_FALSE(b.OnFrame(Cmd(5, SimBootCmdAckN, 9), 2 * Ms, r));
  EXPECT_EQ(b.Mode(), SimMode::Application);

  // Powered up with nobody calling: the application starts after the window.
  b.PowerCycle(10 * Ms, 50);
  EXPECT_EQ(b.Mode(), SimMode::Off);
  EXPECT_FALSE(b.OnFrame(Cmd(5, SimBootCmdAckN, 9), 30 * Ms, r));
  EXPECT_EQ(b.NextEventNs(), 60 * Ms);
  b.Advance(60 * Ms);
  EXPECT_EQ(b.Mode(), SimMode::Bootloader);
  b.Advance(260 * Ms);
  EXPECT_EQ(b.Mode(), SimMode::Application);
  EXPECT_EQ(b.NextEventNs(), INT64_MAX);

  // A lock run's ackN in the window is answered (out of step, so rejected
  // with the number to use) and keeps the block in its bootloader.
  b.PowerCycle(300 * Ms, 0);
  ASSERT_TRUE(b.OnFrame(Cmd(5, SimBootCmdAckN, 9), 350 * Ms, r));
  EXPECT_EQ(r.ID, SimBootReplyId);
  EXPECT_EQ(r.Data[0], 5);
  EXPECT_EQ(r.Data[1], SimBootStaBadSeq);
  b.Advance(1000 * Ms);
  EXPECT_EQ(b.Mode(), SimMode::Bootloader);
  ASSERT_TRUE(b.OnFrame(Cmd(5, SimBootCmdAckN, r.Data[2]), 1001 * Ms, r));
  EXPECT_EQ(r.Data[1], SimBootStaOk);
}

// Scripted faults: what the block answers to ackN, then set address for
// page 1 and page 2, each sent with the number the host's rule gives.
TEST(SimBootBlock, ScriptedFaults) {
  struct Case {
    const char* name;
    SimBlockConfig cfg;
    std::vector<int> statuses;  // 0: no answer
    uint8_t lastSeq;            // the number the last reply asks for
  };
  auto cfg = [](int silent, int rejectPage, int times, int resync, int mute) {
    SimBlockConfig c;
    c.startInBootloader = true;
    c.silentFirst = silent;
    c.rejectPage = rejectPage;
    c.rejectTimes = times;
    c.rejectResyncSeq = resync;
    c.mutePage = mute;
    return c;
  };
  const Case cases[] = {
      {"Plain", cfg(0, -1, 0, -1, -1), {0x80, 0x80, 0x80, 0x80}, 4},
      {"SilentTwice", cfg(2, -1, 0, -1, -1), {0, 0, 0xC1, 0x80}, 1},
      {"RejectedOnceWithResync", cfg(0, 1, 1, 0x2A, -1), {0x80, 0xC1, 0x80, 0x80}, 0x2C},
      {"RejectedTwiceKeepingTheNumber", cfg(0, 1, 2, -1, -1), {0x80, 0xC1, 0xC1, 0x80}, 2},
      // Unanswered commands use up no number: the next one is out of step.
      {"MutePage", cfg(0, -1, 0, -1, 1), {0x80, 0, 0, 0xC1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSimBlock b(c.cfg, 1, 0);
    uint8_t seq = 0;
    std::vector<int> got;
    uint8_t lastSeq = 0;
    auto send = [&](T_CANMSG m) {
      m.Data[2] = seq;
      T_CANMSG r;
      if (!b.OnFrame(m, Ms, r)) {
        got.push_back(0);
        ++seq;
        return;
      }
      got.push_back(r.Data[1]);
      lastSeq = r.Data[2];
      seq = (r.Data[1] & 0xC0) == 0xC0 ? r.Data[2] : static_cast<uint8_t>(seq + 1);
    };
    auto setAddr = [](int page) {
      T_CANMSG m = Cmd(5, SimBootCmdSetAddr, 0);
      m.DLC = 8;
      m.Data[5] = static_cast<uint8_t>(page);
      return m;
    };
    send(Cmd(5, SimBootCmdAckN, 0));
    send(c.cfg.silentFirst ? Cmd(5, SimBootCmdAckN, 0) : setAddr(1));
    send(setAddr(1));
    send(setAddr(2));
    EXPECT_EQ(got, c.statuses);
    EXPECT_EQ(lastSeq, c.lastSeq);
  }
}

TEST(SimBootBlock, RefusedAndDroppedSharesAreSeededAndRetriesGetThrough) {
  auto run = [](uint32_t seed, int* busy, int* silent) {
    SimBlockConfig cfg;
    cfg.startInBootloader = true;
    cfg.rejectPercent = 20;
    cfg.dropPercent = 10;
    TSimBlock b(cfg, seed, 0);
    std::vector<uint8_t> statuses;
    uint8_t seq = 0;
    *busy = *silent = 0;
    for (int i = 0; i < 2000; ++i) {
      T_CANMSG r;
      if (!b.OnFrame(Cmd(5, SimBootCmdAckN, seq), i * Ms, r)) {
        ++*silent;
        statuses.push_back(0);
        continue;
      }
      statuses.push_back(r.Data[1]);
      if (r.Data[1] == SimBootStaBusy) ++*busy;
      // The host's rule: a rejection sets the count, an acceptance moves on.
      seq = (r.Data[1] & 0xC0) == 0xC0 ? r.Data[2] : static_cast<uint8_t>(seq + 1);
    }
    EXPECT_EQ(b.ExpectedSeq(), seq);  // never out of step for good
    return statuses;
  };
  int busy, silent, busy2, silent2;
  const auto a = run(42, &busy, &silent);
  EXPECT_EQ(run(42, &busy2, &silent2), a);
  EXPECT_NE(run(43, &busy2, &silent2), a);
  EXPECT_NEAR(busy, 400, 100);
  EXPECT_NEAR(silent, 200, 80);
}

}  // namespace
