// What a send and the flow-control bytes show: the TX indicator's colour, the
// Tx console line, and an adapter that takes no data. The window implements
// it; tests record it.
#pragma once

#include <string_view>

enum class IndicatorColour { Menu, Lime, Red };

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
