// The adapter's configuration commands: the bit-rate sequence of "SetSpeed",
// the settings sent on Connect, and the single switches of the COM tab. Each
// command goes out as one line ended by CR.
#pragma once

#include <array>
#include <string_view>

#include "link/clock.h"
#include "link/com_port.h"

// Bit rates of lbSpeed in kbit/s; the adapter takes the index ("S5" = 250).
inline constexpr std::array<std::string_view, 9> SpeedItems = {"10",  "20",  "50",  "100", "125",
                                                               "250", "500", "800", "1000"};
inline constexpr int DefaultSpeedIndex = 5;
// The adapter needs time between closing the channel, changing the rate and
// opening again; these waits block the caller on purpose.
inline constexpr int SetSpeedWaitMs = 100;

struct AdapterSettings {
  int speedIndex = DefaultSpeedIndex;  // -1: nothing selected
  bool timeStamp = true;               // "TimeStamp"
  bool term1 = true;                   // "CAN1" terminator
  bool term2 = false;                  // "CAN2" terminator
  bool twoChannels = false;            // "2 channels" format
  // Beyond the base commands; all off, the line carries exactly the base
  // sequence.
  bool fd = false;          // "CAN FD": FD frames, data bit rate
  int dataKbit = 2000;      // FD data bit rate, kbit/s
  bool busStatus = false;   // "bus status": poll "F" (FD polls it too)
  bool listenOnly = false;  // "listen only": open with "L"
  bool Dialect() const { return fd || busStatus || listenOnly; }
};

inline constexpr std::string_view TimeStampCommand(bool on) {
  return on ? "Z1" : "Z0";
}
inline constexpr std::string_view Term1Command(bool on) {
  return on ? "_TERMON" : "_TERMOFF";
}
inline constexpr std::string_view Term2Command(bool on) {
  return on ? "_TERM2ON" : "_TERM2OFF";
}
inline constexpr std::string_view FormatCommand(bool twoChannels) {
  return twoChannels ? "_TFORM2" : "_TFORM0";
}

// "C", wait, "S" + index, wait, "O". The waits run even while the port is
// closed (the sends are then skipped). With no rate selected the "S" line is
// left out rather than sending a negative index. Returns the lines that went
// out; the adapter answers each one.
int SetSpeed(TComPort& port, IClock& clock, int speedIndex);

// The Connect sequence after the port is open: SetSpeed, then time stamps,
// both terminators and the line format, without waits between them. Returns
// the lines that went out, each of which the adapter answers.
int ConfigureAdapter(TComPort& port, IClock& clock, const AdapterSettings& s);
