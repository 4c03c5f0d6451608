// What other subsystems hang into the receive poll tick (TPollLoop, app/):
// the stages a subsystem adds at fixed places of the tick, the frame taps
// that see every frame the tick files, and a frame source that stands in for
// the port (a recording opened offline). They sit down here, beside the line
// path, so the loader, the transmit table and the panels (the Signals tab,
// the recorder) implement them without including app/.
#pragma once

#include <cstdint>
#include <string_view>

#include "can/can_frame.h"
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
  // Last of every tick with the port open: a request the stage sends on
  // its own schedule (the adapter's status).
  virtual void TickEnd() {}
};

// A frame tap: told of each frame the tick drains, in the order the frames
// arrived. The frame carries its own time (timeUs: the adapter's stamps
// unwrapped, or the recording's time offline) and the host's time it was
// filed (hostUs); it is valid only during the call. Runs on the tick's
// thread (the user-interface thread in the window), inside the tick: it must
// be quick. A tap added or removed during a tick (from a loader wait that
// runs window events, say) is added at the tick's end, removed at once.
class IFrameTap {
 public:
  virtual ~IFrameTap() = default;
  // A data frame (classic or FD) filed into the received table, after the
  // identifier filter. row: the row it was filed into, with the Count and
  // Period the received grid shows (an FD row's first eight bytes).
  virtual void FrameFiled(const CanFrame& frame, const T_CANMSG& row) = 0;
  // A frame the tick filed no data row for: one the identifier filter kept
  // out (while a firmware load runs), a remote request, a recording's error
  // frame. For taps that must see the whole bus (a recorder, the bus load).
  virtual void FrameSeen(const CanFrame& /*frame*/) {}
  // A line the tick drained that is no frame (an answer of the adapter,
  // noise).
  virtual void OtherLine(std::string_view /*line*/) {}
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
  // The next frame that is due into frame (its timeUs the recording's time)
  // and the adapter line it stands for into line (for the receive console;
  // valid until the next call); false when nothing more is due in this
  // tick.
  virtual bool NextFrame(CanFrame& frame, std::string_view& line) = 0;
  // Where the source stands on its own time line, in microseconds from its
  // start: the bus load is measured over this time, not the host's.
  virtual int64_t PositionUs() const = 0;
};
