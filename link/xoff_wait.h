// The wait for the adapter's XON: while it has signalled XOFF (its queue is
// full) the next frame is held back, at most XoffLimitMs. One rule for every
// sender that holds back so: `zorvan send` (single frames and cyclic
// passes), `zorvan replay` and the window's replay thread. No clock and no
// sleep of its own: the caller's watch gives the time, the flag, the stop
// and the wait, so tests walk it with a made-up clock.
//
//   XOFF seen at T, XON at T+30 ms: Ready, held 30 ms.
//   XOFF seen at T, no XON by T+2000 ms: StayedBusy.
#pragma once

#include <cstdint>

#include "can/frame_time.h"  // SteadyNowUs, for the watches that run on the steady clock

// Longest the adapter may keep signalling XOFF before a sender gives up; the
// adapter clears a full queue at any usable bit rate in a small fraction of
// this. The loader's commands wait as long.
inline constexpr int XoffLimitMs = 2000;

enum class XoffWait : uint8_t {
  Ready,       // no XOFF in force (any more): the next frame may go
  StayedBusy,  // XOFF lasted XoffLimitMs
  Stopped,     // the watch's stop came first
  Lost,        // the device went first
};

// What the wait looks at. Busy() is asked first, and again after each
// WaitUntil; Stopped() and Lost() before each wait.
class IXoffWatch {
 public:
  virtual ~IXoffWatch() = default;
  virtual int64_t NowUs() = 0;
  // XOFF in force (a watch that reads the adapter's answers reads them here).
  virtual bool Busy() = 0;
  virtual bool Stopped() = 0;
  virtual bool Lost() = 0;
  // Waits until untilUs at the latest; may come back sooner (bytes from the
  // adapter, a stop, its own poll step) to have the flag looked at again.
  virtual void WaitUntil(int64_t untilUs) = 0;
};

// A sender that looks at the flag once per pass instead of waiting in one
// place (the cyclic sender's passes): it says how long XOFF has lasted.
class TXoffHold {
 public:
  enum class Look : uint8_t {
    Ready,       // not busy
    Held,        // busy for less than XoffLimitMs since first seen
    StayedBusy,  // busy for XoffLimitMs or longer
  };
  Look At(bool busy, int64_t nowUs);

 private:
  bool held_ = false;
  int64_t sinceUs_ = 0;  // when the hold began
};

// Holds the caller back while the watch says busy. *heldUs (when given): how
// long it held back, 0 when no XOFF was in force.
XoffWait AwaitXon(IXoffWatch& watch, int64_t* heldUs = nullptr);
