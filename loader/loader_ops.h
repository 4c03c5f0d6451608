// The loader tab's operations, without a window: open a HEX file, bring a
// block into its bootloader (by command or by a lock run), load the image page
// by page and start the application. Texts go to an ILoaderView; every wait
// runs through the bootloader client's event pump.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "can/can_msg.h"
#include "loader/boot_proto.h"
#include "loader/hex_reader.h"

// "LOAD": settling passes before and after entering the bootloader.
inline constexpr int SettlePasses = 11;
inline constexpr int SettleSleepMs = 10;
// Tries of "jmp Bootloader" before "no rply".
inline constexpr int EnterTries = 5;
// Attempts per page before the load gives up.
inline constexpr int PageAttempts = 100;
// "jmp Bootloader": pause before each ackN.
inline constexpr int AckNPauseMs = 50;
// Between the two jump-to-application commands that end a load.
inline constexpr int JumpAppGapMs = 10;
// The lock run's cycle in poll ticks: command 127 on one phase, ackN three
// ticks later.
inline constexpr int LockPhases = 6;
inline constexpr int LockPhaseJumpBoot = 0;
inline constexpr int LockPhaseAckN = 3;
// The hidden throughput test: 100 bursts of 64 frames, 5 ms after each.
inline constexpr uint32_t TestLoadId = 0x7F1;
inline constexpr int TestLoadBursts = 100;
inline constexpr int TestLoadBurstFrames = 64;
inline constexpr int TestLoadPauseMs = 5;
// se_dt: the reply time limit of "jmp Bootloader" (spin edit).
inline constexpr int ReplyTimeMinMs = 100;
inline constexpr int ReplyTimeMaxMs = 5000;
inline constexpr int ReplyTimeDefaultMs = 1300;
// seNBlock at start.
inline constexpr int DefaultBlock = 5;

// The loader tab as the operations see it. The window maps it onto mMon and
// the buttons; the command line prints.
class ILoaderView {
 public:
  virtual ~ILoaderView() = default;
  // mMon: a new line / text added to the end of the last line.
  virtual void MemoLine(std::string_view line) = 0;
  virtual void MemoAppend(std::string_view text) = 0;
  // A lock run started or ended: btLock enabled = !active, btStopLock = active.
  virtual void LockButtons(bool lockRunActive) = 0;
  // A read succeeded: bt_LOAD enabled (never disabled again).
  virtual void EnableLoad() = 0;
  // An operation started or ended: while it runs, the buttons that would
  // start another ("Open HEX", "jmp Bootloader", "LOAD", "jmp Application",
  // "Lock", the hidden ones) are disabled, and so are the boxes it takes its
  // parameters from (block number, reply time limit); the block number also
  // while a lock run is active.
  virtual void OperationRunning(bool running) = 0;
  // se_dt in milliseconds; read once at the start of each operation.
  virtual int ReplyTimeMs() const = 0;
  // A load attempt is about to start (progress displays); attempt from 1.
  virtual void LoadProgress(int /*page*/, int /*pages*/, int /*attempt*/) {}
};

// How "LOAD" ended.
enum class TLoadResult : uint8_t {
  Done,         // "done; jmp Appl"
  NoReply,      // "no rply": the bootloader did not answer in 5 tries
  PageFailed,   // a page failed 100 attempts
  Stopped,      // Stop(): Disconnect or the window closing
  AdapterBusy,  // the adapter stayed busy too long
  Refused,      // another operation was running
};

class TLoaderOps {
 public:
  // idFilter is the poll loop's IdFilter.
  TLoaderOps(TBootClient& boot, THexImage& hex, std::optional<uint32_t>& idFilter,
             ILoaderView& view);

  // "Open HEX" after the dialog: reads path and reports in mMon. Returns the
  // system's reason when the file could not be read (the window shows it in
  // a message box; mMon and bt_LOAD stay as they are), else empty.
  std::string bt_FileOpenClick(const std::string& path);

  void bt_jAppClick();
  void bt_jmpBootClick();
  void bt_ackNClick();
  void bt_jB_ackNClick();
  void btLockClick();
  void btStopLockClick();
  // The block box changed. An operation or lock run keeps the block it
  // started with; the new number is taken by the next one.
  void seNBlockChange(int value);
  // The poll loop's lock stage, once per tick while LockRunActive().
  void LockStep();
  TLoadResult bt_LOADClick();
  void bt_tstLdClick();

  // btLock disabled.
  bool LockRunActive() const { return lockRun_; }
  // An operation (a click above that waits) is running.
  bool Running() const { return depth_ > 0; }
  // "LOAD" is running (and the block it loads into).
  bool Loading() const { return loading_; }
  int LoadingBlock() const { return boot_.BootBlock; }
  bool LoadEnabled() const { return loadEnabled_; }
  // Disconnect or closing: the running operation ends at its next wait, with
  // IdFilter cleared; a load ends with the line "load stopped by " + reason
  // ("load stopped" without one). Nothing happens when none runs.
  void Stop(std::string_view reason = {});

  // The throughput test's SendMsg, called holding TxLock (the transmit
  // subsystem provides it); unset, the test sends nothing.
  void SetTestSender(std::function<void(T_CANMSG&)> send) { testSend_ = std::move(send); }

  int32_t LockPhase = 0;

 private:
  class TRun;  // marks an operation running for its scope
  // The click bodies, run from other operations without the nesting guard.
  TBootResult JumpApp();
  TBootResult JmpBoot();
  TBootResult JB_ackN();
  TLoadResult Load();
  // The end of a handler: a wait that gave up on a busy adapter says so;
  // any early end clears IdFilter.
  void Finish(TBootResult r);

  TBootClient& boot_;
  THexImage& hex_;
  std::optional<uint32_t>& idFilter_;
  ILoaderView& view_;
  std::function<void(T_CANMSG&)> testSend_;
  bool lockRun_ = false;
  bool loadEnabled_ = false;
  bool inLockStep_ = false;
  bool loading_ = false;
  int depth_ = 0;
  // The block box's value; BootBlock takes it when an operation or a lock
  // run starts, so neither is retargeted while it runs.
  int block_ = 0;
  // se_dt as the running operation read it at its start.
  int replyTimeMs_ = ReplyTimeDefaultMs;
  std::string stopReason_;
};
