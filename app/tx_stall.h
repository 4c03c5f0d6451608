// TTxStallNotes: what the user is told when the adapter stops taking data
// and when it takes data again: one note per change, the second one with
// the lines dropped since the first. The port reports the stall (ITxSink::
// TxStall); this decides what is worth a note and words it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TTxStallNote {
  bool stalled = false;
  // For the receive console: "*** The adapter takes no data; ... (PORT)."
  std::string consoleLine;
  // The same without the console's "*** " mark, for a tooltip or a status.
  std::string text;
};

class TTxStallNotes {
 public:
  // A new connection (or none): no stall shown, no drops counted yet.
  void Reset() {
    shown_ = false;
    droppedShown_ = 0;
  }
  // The port's stall state, with its count of dropped lines since it
  // opened. A note only when the state differs from the one last noted.
  std::optional<TTxStallNote> Change(bool stalled, uint32_t droppedLines, std::string_view port);
  bool Shown() const { return shown_; }

 private:
  bool shown_ = false;
  uint32_t droppedShown_ = 0;
};
