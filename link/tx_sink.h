// What a send and the flow-control bytes show: the TX indicator's colour, the
// Tx console line, and an adapter that takes no data. The window implements
// the sink; tests record it. TLamp is the indicator state itself, kept by the
// core; sinks only show it. A send tap hears of every frame and command
// written, for those that count or record what the program puts on the bus.
#pragma once

#include <string_view>

#include "can/can_frame.h"
#include "link/clock.h"

enum class IndicatorColour { Menu, Lime, Red };

// One indicator lamp: its colour and, while it is lit lime, the tick it fades
// at. Each change says whether the colour moved, so a sink hears of changes
// only.
struct TLamp {
  IndicatorColour colour = IndicatorColour::Menu;
  Tick fadeAt = 0;

  bool Set(IndicatorColour c) {
    if (c == colour) return false;
    colour = c;
    return true;
  }
  // Lime until the tick `until` has passed (a later flash pushes it on).
  bool Flash(Tick until) {
    fadeAt = until;
    return Set(IndicatorColour::Lime);
  }
  // Lime past its tick goes back to the menu colour; red stays.
  bool Fade(Tick now) {
    return colour == IndicatorColour::Lime && TickBefore(fadeAt, now) && Set(IndicatorColour::Menu);
  }
};

class ITxSink {
 public:
  virtual ~ITxSink() = default;
  virtual void TxIndicator(IndicatorColour colour) = 0;
  // One line for the Tx console, the text as written (a trailing CR included).
  virtual void TxConsoleLine(std::string_view text) = 0;
  // The adapter stopped taking data (lines are being dropped), or takes it
  // again. Told when the state changes, not for every line.
  virtual void TxStall(bool /*stalled*/) {}
};

// A send tap: told of each line the port wrote (a line the adapter did not
// take is not told), on the sending thread (the user-interface thread or a
// worker), in the order of the writes. A frame line is decoded once, by the
// port, into the frame it carries. It is called under the port's SendLock:
// it must be quick, may take only a leaf lock of its own (no allocation under
// it once warmed up), and must never send, take another lock, or touch a
// widget.
class ISendTap {
 public:
  virtual ~ISendTap() = default;
  // frame: sent = true, timeUs and hostUs the host's time of the write;
  // valid only during the call.
  virtual void FrameSent(const CanFrame& frame) = 0;
  // A line that is no frame (a command to the adapter), without its CR.
  virtual void CommandSent(std::string_view /*text*/) {}
};
