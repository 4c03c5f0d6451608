// What the Trace tab's signal pane shows for one frame: its message in the
// DBC and each signal the frame carries as name, value (with its label),
// unit and raw value, or why there is nothing to show. No Qt.
#pragma once

#include <string>
#include <vector>

#include "can/can_frame.h"

struct TDbcDatabase;

struct TSignalLine {
  std::string name;
  std::string value;  // "1500", "2 (Second)"
  std::string unit;
  std::string raw;  // the raw value in decimal
  bool operator==(const TSignalLine&) const = default;
};

struct TFrameSignals {
  std::string message;  // "EngineData (0C0)"; empty when the DBC does not name the frame
  // Why no or not every signal is shown: no DBC, an error or remote frame,
  // an identifier the DBC does not know, a frame shorter than its message.
  std::string note;
  std::vector<TSignalLine> lines;  // in the message's order
};

// db null: no DBC open.
TFrameSignals DecodeSignalLines(const TDbcDatabase* db, const CanFrame& f);
