/*
 * Runs the loader tab's bootloader operations over a TBootClient and reports them through an
 * ILoaderView. Each click handler refuses while an operation runs. Otherwise it holds a TRun for
 * its scope, which clears any pending stop, pins BootBlock and reads the reply time once. It then
 * hands its result to Finish, which reports a busy adapter and clears the shared IdFilter on any
 * non-Ok result. The bodies JumpApp, JmpBoot, JB_ackN and Load call each other without that guard
 * and return the first non-Ok wait result, so a Stop or a busy adapter unwinds them at once. A
 * lock run sits outside operations: the poll loop calls LockStep each tick until a bootloader
 * reply or a busy adapter ends it.
 */
#include "loader/loader_ops.h"

#include <cstdio>
#include <string>

namespace {

// Shared by Finish, bt_LOADClick and LockStep, so a busy adapter reads the same on every path.
std::string BusyLine() {
  return "adapter busy " + std::to_string(AdapterBusyLimitMs) + "ms";
}

// "page 1 (0x0100) not accepted after 100 attempts"
std::string PageFailedLine(int page) {
  char address[16];  // "0x" and the digits of any int
  // %04X pads to four digits and widens past 0xFFFF; the buffer holds the longest result.
  std::snprintf(address, sizeof address, "0x%04X", page * HexPageBytes);
  return "page " + std::to_string(page) + " (" + address + ") not accepted after " +
         std::to_string(PageAttempts) + " attempts";
}

}  // namespace

// Marks an operation running for its scope; the outermost one tells the view,
// starts and ends with no stop pending, and reads the operation's parameters
// once (a lock run keeps the block it started with).
class TLoaderOps::TRun {
 public:
  explicit TRun(TLoaderOps& ops) : ops_(ops) {
    // Post-increment: only the TRun that finds depth 0 resets state, while a nested one just
    // counts.
    if (ops_.depth_++ == 0) {
      ops_.boot_.ClearStop();
      ops_.stopReason_.clear();
      // A lock run pinned BootBlock in btLockClick, and overwriting it here would retarget that
      // run mid-cycle.
      if (!ops_.lockRun_) ops_.boot_.BootBlock = static_cast<uint8_t>(ops_.block_);
      // Read once, so turning se_dt during the operation changes nothing; JB_ackN uses this copy.
      ops_.replyTimeMs_ = ops_.view_.ReplyTimeMs();
      ops_.view_.OperationRunning(true);
    }
  }
  ~TRun() {
    // The last TRun out clears a stop that arrived during a wait, so the next operation is not
    // stopped at once. It also applies a block number that seNBlockChange deferred while this one
    // ran.
    if (--ops_.depth_ == 0) {
      ops_.boot_.ClearStop();
      if (!ops_.lockRun_) ops_.boot_.BootBlock = static_cast<uint8_t>(ops_.block_);
      ops_.view_.OperationRunning(false);
    }
  }
  TRun(const TRun&) = delete;
  TRun& operator=(const TRun&) = delete;

 private:
  TLoaderOps& ops_;
};

// Holds references only: boot, hex, idFilter and view must outlive the ops.
TLoaderOps::TLoaderOps(TBootClient& boot, THexImage& hex, std::optional<uint32_t>& idFilter,
                       ILoaderView& view)
    : boot_(boot), hex_(hex), idFilter_(idFilter), view_(view) {}

void TLoaderOps::Stop(std::string_view reason) {
  if (!Running()) return;
  // Recorded before the boot client stops, so bt_LOADClick finds the reason when the stopped wait
  // unwinds Load.
  stopReason_.assign(reason);
  boot_.Stop();
}

void TLoaderOps::Finish(TBootResult r) {
  // A stop prints nothing here; only a busy adapter gets a line, and the load's stop line comes
  // from bt_LOADClick.
  if (r == TBootResult::Ok) return;
  if (r == TBootResult::AdapterBusy) view_.MemoLine(BusyLine());
  idFilter_.reset();
}

std::string TLoaderOps::bt_FileOpenClick(const std::string& path) {
  // A refused click returns empty, so the window shows no message box.
  if (Running()) return {};
  std::string error;
  const int32_t r = ReadHexFile(path, hex_, &error);
  if (r == HexFileError) return error;
  view_.MemoLine(HexReportLine(r, hex_));
  // Only a read with result 0 enables LOAD; other results are reported and leave it as it was, and
  // once enabled it stays so.
  if (r == 0 && !loadEnabled_) {
    loadEnabled_ = true;
    view_.EnableLoad();
  }
  return {};
}

// ---- the click bodies ------------------------------------------------------

TBootResult TLoaderOps::JumpApp() {
  // RplyFlag is not cleared: a reply already seen ends the wait at once.
  if (const TBootResult r = boot_.BootJumpApp(); r != TBootResult::Ok) return r;
  return boot_.WaitReply();
}

TBootResult TLoaderOps::JmpBoot() {
  if (const TBootResult r = boot_.BootJumpBoot(); r != TBootResult::Ok) return r;
  return boot_.WaitReply();
}

// Both endings return Ok, so Load tells them apart by reading RplyFlag and RplyId afterwards.
TBootResult TLoaderOps::JB_ackN() {
  if (const TBootResult r = JmpBoot(); r != TBootResult::Ok) return r;
  // Cleared after the jump's own reply, so only a reply to an ackN can end the loop.
  boot_.RplyFlag = 0;
  const int dt = replyTimeMs_;
  // With the default 1300 ms and 50 ms pauses, at most about 26 ackN rounds fit before the
  // deadline, fewer since each pass also takes time.
  const Tick deadline = TickAdd(boot_.Pump().Now(), dt);
  for (;;) {
    if (const TBootResult r = boot_.Sleep(AckNPauseMs); r != TBootResult::Ok) return r;
    if (const TBootResult r = boot_.BootAckN(); r != TBootResult::Ok) return r;
    if (const TBootResult r = boot_.Pass(); r != TBootResult::Ok) return r;
    // Time first: a reply in the deadline's own pass counts as none.
    if (TickBefore(deadline, boot_.Pump().Now())) {
      view_.MemoLine("no asw in " + std::to_string(dt) + "ms");
      return TBootResult::Ok;
    }
    if (boot_.RplyFlag && boot_.RplyId == BootReplyFrameId) {
      view_.MemoLine("rply:$7FE block#" + std::to_string(boot_.RplyBlock));
      return TBootResult::Ok;
    }
  }
}

namespace {

// Settling: event passes with a short sleep after each.
TBootResult Settle(TBootClient& boot) {
  // With 11 passes of 10 ms sleep, settling takes at least 110 ms.
  for (int i = 0; i < SettlePasses; ++i) {
    if (const TBootResult r = boot.Pass(); r != TBootResult::Ok) return r;
    if (const TBootResult r = boot.Sleep(SettleSleepMs); r != TBootResult::Ok) return r;
  }
  return TBootResult::Ok;
}

TLoadResult AsLoadResult(TBootResult r) {
  // Every non-Ok wait other than a busy adapter counts as a stop.
  return r == TBootResult::AdapterBusy ? TLoadResult::AdapterBusy : TLoadResult::Stopped;
}

}  // namespace

TLoadResult TLoaderOps::Load() {
  if (const TBootResult r = Settle(boot_); r != TBootResult::Ok) return AsLoadResult(r);

  bool entered = false;
  // Up to five JB_ackN rounds, each lasting up to the reply time, ending at the first round that
  // saw the bootloader's reply.
  for (int t = 0; t < EnterTries && !entered; ++t) {
    if (const TBootResult r = JB_ackN(); r != TBootResult::Ok) return AsLoadResult(r);
    entered = boot_.RplyFlag && boot_.RplyId == BootReplyFrameId;
  }
  if (!entered) {
    view_.MemoLine("no rply");
    return TLoadResult::NoReply;
  }

  if (const TBootResult r = Settle(boot_); r != TBootResult::Ok) return AsLoadResult(r);
  view_.MemoLine("");  // the progress line
  std::string letter;  // what the last attempt recorded, shown at the next one

  const int pages = hex_.PageCount();
  for (int page = 0; page < pages; ++page) {
    // A failed attempt records a letter, shown before the next attempt: A or a for no reply or a
    // rejection of the set-address, D or d for the same on the data block, and > for an accepted
    // page. If page 0 first gets no reply and then succeeds, "A" is appended at its second attempt
    // and ">" at page 1's first.
    for (int attempt = 1;; ++attempt) {
      // Checked before sending, so a page gets exactly 100 tries and the 101st pass reports the
      // failure.
      if (attempt > PageAttempts) {
        view_.MemoLine(PageFailedLine(page));
        return TLoadResult::PageFailed;
      }
      if (!letter.empty()) view_.MemoAppend(letter);
      view_.LoadProgress(page, pages, attempt);

      // Cleared before each command, so the flag after WaitReply belongs to this command and not
      // to an earlier reply.
      boot_.RplyFlag = 0;
      if (const TBootResult r = boot_.BootSetAddr(page); r != TBootResult::Ok) {
        return AsLoadResult(r);
      }
      if (const TBootResult r = boot_.WaitReply(); r != TBootResult::Ok) return AsLoadResult(r);
      if (!boot_.RplyFlag) {
        letter = "A";
        continue;
      }
      if (BootRejected(boot_.RplySta)) {
        letter = "a";
        continue;
      }

      boot_.RplyFlag = 0;
      if (const TBootResult r = boot_.BootWriteBlock(page, hex_); r != TBootResult::Ok) {
        return AsLoadResult(r);
      }
      if (const TBootResult r = boot_.WaitReply(); r != TBootResult::Ok) return AsLoadResult(r);
      if (!boot_.RplyFlag) {
        letter = "D";
        continue;
      }
      if (BootRejected(boot_.RplySta)) {
        letter = "d";
        continue;
      }
      letter = ">";
      break;
    }
  }

  // A successful load ends with two jump-to-application commands, JumpAppGapMs apart.
  view_.MemoLine("done; jmp Appl");
  if (const TBootResult r = JumpApp(); r != TBootResult::Ok) return AsLoadResult(r);
  if (const TBootResult r = boot_.Sleep(JumpAppGapMs); r != TBootResult::Ok) {
    return AsLoadResult(r);
  }
  if (const TBootResult r = JumpApp(); r != TBootResult::Ok) return AsLoadResult(r);
  return TLoadResult::Done;
}

// ---- the handlers ----------------------------------------------------------

void TLoaderOps::bt_jAppClick() {
  // The window disables these buttons while running, but code may call the handlers directly.
  if (Running()) return;
  TRun run(*this);
  Finish(JumpApp());
}

void TLoaderOps::bt_jmpBootClick() {
  if (Running()) return;
  TRun run(*this);
  Finish(JmpBoot());
}

void TLoaderOps::bt_ackNClick() {
  if (Running()) return;
  TRun run(*this);
  TBootResult r = boot_.BootAckN();
  // One event pass after the ackN lets its reply be captured; nothing waits for it.
  if (r == TBootResult::Ok) r = boot_.Pass();
  Finish(r);
}

void TLoaderOps::bt_jB_ackNClick() {
  if (Running()) return;
  TRun run(*this);
  Finish(JB_ackN());
}

TLoadResult TLoaderOps::bt_LOADClick() {
  if (Running()) return TLoadResult::Refused;
  TRun run(*this);
  // Only bootloader replies reach the tables and the capture while it runs.
  idFilter_ = BootReplyFrameId;
  // Loading() and LoadingBlock() report this flag, which is true only inside Load.
  loading_ = true;
  const TLoadResult r = Load();
  loading_ = false;
  // Every way out says how the load ended.
  if (r == TLoadResult::AdapterBusy) view_.MemoLine(BusyLine());
  if (r == TLoadResult::Stopped) {
    view_.MemoLine(stopReason_.empty() ? std::string("load stopped")
                                       : "load stopped by " + stopReason_);
  }
  // Cleared on every result, Done included; this handler does not use Finish.
  idFilter_.reset();
  return r;
}

void TLoaderOps::bt_tstLdClick() {
  if (Running()) return;
  TRun run(*this);
  // A standard-ID frame of MaxDlc bytes whose first two bytes carry a frame counter, low byte
  // first: frame 300 sends 2C 01.
  T_CANMSG m{};
  m.ID = TestLoadId;
  m.Ext = ExtStandard;
  m.DLC = MaxDlc;
  int n = 0;
  for (int burst = 0; burst < TestLoadBursts; ++burst) {
    for (int i = 0; i < TestLoadBurstFrames; ++i) {
      m.Data[0] = static_cast<uint8_t>(n % 256);
      m.Data[1] = static_cast<uint8_t>((n / 256) % 256);
      // A stop or busy adapter ends the test through Finish, without the EMdone line.
      if (const TBootResult r = boot_.WaitReady(); r != TBootResult::Ok) return Finish(r);
      if (testSend_) testSend_(m);
      ++n;
    }
    // One ">" per burst, so a full run appends 100.
    view_.MemoAppend(">");
    if (const TBootResult r = boot_.Sleep(TestLoadPauseMs); r != TBootResult::Ok) {
      return Finish(r);
    }
  }
  view_.MemoLine("EMdone;");
}

void TLoaderOps::btLockClick() {
  // RplyId is cleared below so an older bootloader reply cannot end the run at its first step.
  if (Running() || lockRun_) return;
  boot_.BootBlock = static_cast<uint8_t>(block_);
  boot_.RplyId = 0;
  lockRun_ = true;
  view_.LockButtons(true);
}

void TLoaderOps::btStopLockClick() {
  if (!lockRun_) return;
  lockRun_ = false;
  // During an operation BootBlock stays pinned; the operation's TRun copies block_ when it ends.
  if (!Running()) boot_.BootBlock = static_cast<uint8_t>(block_);
  view_.LockButtons(false);
}

void TLoaderOps::seNBlockChange(int value) {
  block_ = value;
  // block_ always takes the value, and BootBlock follows only when nothing has it pinned.
  if (!Running() && !lockRun_) boot_.BootBlock = static_cast<uint8_t>(value);
}

void TLoaderOps::LockStep() {
  // Its command's event pass may reach the poll loop; one step at a time.
  if (inLockStep_ || !lockRun_) return;
  inLockStep_ = true;
  // From 0 the count runs 1..5 and wraps to 0. The jump goes out on phase 0 and ackN on phase 3,
  // while the other ticks send nothing but still check for a reply.
  LockPhase = (LockPhase + 1) % LockPhases;
  TBootResult r = TBootResult::Ok;
  if (LockPhase == LockPhaseJumpBoot) r = boot_.BootJumpBoot();
  if (LockPhase == LockPhaseAckN) r = boot_.BootAckN();
  if (r == TBootResult::AdapterBusy) {
    btStopLockClick();
    view_.MemoLine(BusyLine());
  } else if (lockRun_ && boot_.RplyId == BootReplyFrameId) {
    btStopLockClick();
    view_.MemoLine("locked: N=" + std::to_string(boot_.RplyBlock));
  }
  inLockStep_ = false;
}
