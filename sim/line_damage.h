// Damage the simulator can do to a line it sends to the host, by name, and
// the free function that does it; the adapter core decides when.
#pragma once

#include <string>
#include <string_view>

// Damage done to a line sent to the host (HangUp: the pseudo-terminal itself).
enum class SimFault {
  BadByte,     // a byte outside 32..127 inside the line
  LongLine,    // the line padded past 159 characters
  BelInLine,   // BEL inside the line
  LfInLine,    // LF inside the line
  XonInLine,   // XON inside the line
  XoffInLine,  // XOFF inside the line (the host then waits for an XON)
  MissingCr,   // the line without its CR
  HangUp,      // close the master and serve a new pseudo-terminal
};

// Parses "bad-byte", "long-line", "bel", "lf", "xon", "xoff", "no-cr", "hangup".
bool ParseSimFault(std::string_view name, SimFault* fault);

// Damages line (a frame line without its CR); false when the CR is to be left
// off. HangUp leaves the line alone: it acts on the pseudo-terminal.
//   "t1011AA" + BelInLine -> "t10\a11AA"
bool DamageLine(SimFault fault, std::string& line);
