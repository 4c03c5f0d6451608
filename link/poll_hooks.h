// What other subsystems hang into the receive poll tick (TPollLoop, app/):
// the stages a subsystem adds at fixed places of the tick, and the frame taps
// that see every frame the tick files. They sit down here, beside the line
// path, so the loader, the transmit table and the panels of later subsystems
// (a signals tab, a recorder) implement them without including app/.
#pragma once

#include "can/can_msg.h"
#include "link/clock.h"

// Stages of the tick, each called at its own place (see poll_loop.h). A
// subsystem overrides the ones it supplies; the others do nothing.
class IPollStages {
 public:
  virtual ~IPollStages() = default;
  // Before the drain: while LockRunActive() (btLock disabled), LockStep()
  // once per tick.
  virtual bool LockRunActive() const { return false; }
  virtual void LockStep() {}
  // For each frame filed: the received-table row it was filed into.
  virtual void CaptureReply(const T_CANMSG& /*row*/) {}
  // After the drain: the transmit grid's count column.
  virtual void RefreshTxCounts() {}
};

// A frame tap: told of each frame the tick files into the received table,
// after the identifier filter, in the order the frames arrived; lines that
// are no frame and frames the filter drops never reach it. Runs on the tick's
// thread (the user-interface thread in the window), inside the tick: it must
// be quick, and it must not add or remove taps from inside the call.
class IFrameTap {
 public:
  virtual ~IFrameTap() = default;
  // frame: the decoded record, valid only during the call. Its Chan is the
  // channel (0 = CAN1, 1 = CAN2) and its Time the adapter's time stamp (when
  // time stamps are on; a line without one keeps the stamp of the line
  // before it in the same tick). row: the received-table row it was filed
  // into, with the Count and Period the received grid shows. received: the
  // host's tick when it was filed.
  virtual void FrameFiled(const T_CANMSG& frame, const T_CANMSG& row, Tick received) = 0;
};
