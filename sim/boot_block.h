// A simulated bootloader block: a device on the bus with an application mode
// and a bootloader mode, a 64 KiB memory written page by page, and the
// sequence check of the bootloader protocol.
//
// Commands arrive on 0x7FF, replies leave on 0x7FE:
//   command  t7FF8 05 03 21 BF 12345678   block 5, write, seq 0x21, first of 64
//   reply    t7FE4 05 C1 2A 03            block 5, rejected, expecting seq 0x2A
// Reply bytes: block number, status, the sequence expected next, the command.
// A status with both top bits set is a rejection.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "can/can_msg.h"

inline constexpr uint32_t SimBootCmdId = 0x7FF;
inline constexpr uint32_t SimBootReplyId = 0x7FE;
inline constexpr int SimBootPageBytes = 256;
inline constexpr int SimBootFramesPerPage = 64;
inline constexpr int SimBootMemoryBytes = 65536;

enum : uint8_t {
  SimBootCmdAckN = 1,
  SimBootCmdSetAddr = 2,
  SimBootCmdWrite = 3,
  SimBootCmdJumpApp = 4,
  SimBootCmdJumpBoot = 127,
};

enum : uint8_t {
  SimBootStaOk = 0x80,
  SimBootStaBadSeq = 0xC1,          // wrong sequence number; byte 2 says which is expected
  SimBootStaBadCmd = 0xC2,          // unknown command, bad page, write without an address
  SimBootStaPageIncomplete = 0xC3,  // last write frame came but frames are missing
  SimBootStaBusy = 0xC4,            // refused on purpose (a configured share of commands)
};

enum class SimMode : uint8_t { Off, Application, Bootloader };

struct SimBlockConfig {
  uint8_t number = 5;
  // Ignores command 127 while the application runs; reachable only in the
  // window after power-up (the "Lock" path).
  bool lockOnly = false;
  // After power-up the bootloader listens this long before starting the
  // application; any command for the block in that time keeps it there.
  int powerUpWindowMs = 200;
  // Shares of the block's commands, in percent, answered with SimBootStaBusy or
  // silently dropped; drawn from a seeded generator.
  int rejectPercent = 0;
  int dropPercent = 0;
  // Power up in the bootloader (as though just switched on) instead of with
  // the application already running.
  bool startInBootloader = false;
  // Scripted faults, for host tests. The first silentFirst commands the
  // bootloader gets are not answered (a reply only after N tries).
  int silentFirst = 0;
  // The set address for rejectPage is rejected rejectTimes times with
  // SimBootStaBadSeq; with rejectResyncSeq >= 0 the block then expects that
  // sequence number and says so in the reply.
  int rejectPage = -1;
  int rejectTimes = 0;
  int rejectResyncSeq = -1;
  // The set address for mutePage is never answered.
  int mutePage = -1;
};

class TSimBlock {
 public:
  TSimBlock(const SimBlockConfig& config, uint32_t seed, int64_t nowNs);

  // A frame seen on the bus at nowNs; true with reply filled when it answers.
  bool OnFrame(const T_CANMSG& msg, int64_t nowNs, T_CANMSG& reply);
  // Runs the power-up timers up to nowNs.
  void Advance(int64_t nowNs);
  // The next time Advance has something to do; INT64_MAX when nothing.
  int64_t NextEventNs() const;
  // Power off now and on again after offMs.
  void PowerCycle(int64_t nowNs, int offMs);

  uint8_t Number() const { return config_.number; }
  SimMode Mode() const { return mode_; }
  uint8_t ExpectedSeq() const { return expect_; }
  const std::array<uint8_t, SimBootMemoryBytes>& Memory() const { return memory_; }
  // Pages written whole since the start.
  int PagesWritten() const { return pagesWritten_; }

 private:
  uint32_t Random();
  void PowerUp(int64_t nowNs);
  T_CANMSG Reply(uint8_t status, uint8_t cmd) const;

  SimBlockConfig config_;
  uint32_t rng_;
  SimMode mode_ = SimMode::Application;
  int64_t windowEndNs_ = 0;  // > 0 while the power-up window is open
  int64_t powerOnNs_ = 0;    // > 0 while off and due to power up
  uint8_t expect_ = 0;
  bool pageSet_ = false;
  int page_ = 0;
  uint64_t framesSeen_ = 0;  // bit i: write frame i of the current page arrived
  std::array<uint8_t, SimBootPageBytes> pageBuf_{};
  std::array<uint8_t, SimBootMemoryBytes> memory_{};
  int pagesWritten_ = 0;
  int silentLeft_ = 0;
  int rejectsLeft_ = 0;
};
