// What other subsystems hang into the receive poll tick (TPollLoop, app/):
// the stages a subsystem adds at fixed places of the tick, the frame taps
// that see every frame the tick files, and a frame source that stands in for
// the port (a recording opened offline). They sit down here, beside the line
// path, so the loader, the transmit table and the panels of later subsystems
// (a signals tab, a recorder) implement them without including app/.
#pragma once

#include <cstdint>
#include <string_view>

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
// after the identifier filter, in the order the frames arrived; frames the
// filter drops reach only FrameFilteredOut, lines that are no frame only
// OtherLine. Runs
// on the tick's thread (the user-interface thread in the window), inside the
// tick: it must be quick, and it must not add or remove taps from inside the
// call.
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
  // A frame the identifier filter kept out of the table (while a firmware
  // load runs): for taps that must see the whole bus (a recorder, the bus
  // load). Valid only during the call.
  virtual void FrameFilteredOut(const T_CANMSG& /*frame*/, Tick /*received*/) {}
  // A line the tick drained that it files no frame for (an answer of the
  // adapter, a remote request, noise): for taps that read remote requests.
  // Valid only during the call.
  virtual void OtherLine(std::string_view /*line*/, Tick /*received*/) {}
};

// Frames from elsewhere than the port (a recording played offline): while one
// is set and no port is open, the tick drains it as it drains the port's
// lines, within the same bounds, and files each frame through the same steps
// (console, RX lamp, row, taps). Runs on the tick's thread.
class IFrameSource {
 public:
  virtual ~IFrameSource() = default;
  // At the start of a tick's drain: the host's tick now.
  virtual void BeginDrain(Tick now) = 0;
  // The next frame that is due into frame (Chan, Time as the adapter's
  // millisecond stamp) and the adapter line it stands for into line (for the
  // receive console; valid until the next call); false when nothing more is
  // due in this tick.
  virtual bool NextFrame(T_CANMSG& frame, std::string_view& line) = 0;
  // Where the source stands on its own time line, in microseconds from its
  // start: the bus load is measured over this time, not the host's.
  virtual int64_t PositionUs() const = 0;
};
