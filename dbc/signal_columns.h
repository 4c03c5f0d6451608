// The Signals table's columns, left to right, and their headers: shared by
// the rows' texts (signal_watch.h) and the tab, which includes no DBC model
// (its members named `signals` would meet Qt's keyword macro).
#pragma once

enum TSignalColumn : int {
  SigColPlot = 0,  // the check box
  SigColMessage,
  SigColSignal,
  SigColValue,
  SigColUnit,
  SigColLabel,
  SigColRaw,
  SigColCount,
  SigColPeriod,
  SigColChanged,
  SignalColumns
};
inline constexpr const char* SignalHeaders[SignalColumns] = {
    "Plot",  "Message",   "Signal", "Value",  "Unit",
    "Label", "Raw (hex)", "Count",  "Period", "Changed"};
