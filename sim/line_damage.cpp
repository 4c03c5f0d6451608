#include "sim/line_damage.h"

#include <algorithm>
#include <utility>

#include "sim/line_chars.h"

namespace {

using namespace simline;
// A byte no line of the protocol carries (outside 32..127).
constexpr char BadByte = static_cast<char>(0x80);
// A long line ends up this long: past the 159 characters a host's line holds
// (the longest FD line is 144).
constexpr size_t LongLineChars = 170;

}  // namespace

bool ParseSimFault(std::string_view name, SimFault* fault) {
  static const std::pair<std::string_view, SimFault> names[] = {
      {"bad-byte", SimFault::BadByte}, {"long-line", SimFault::LongLine},
      {"bel", SimFault::BelInLine},    {"lf", SimFault::LfInLine},
      {"xon", SimFault::XonInLine},    {"xoff", SimFault::XoffInLine},
      {"no-cr", SimFault::MissingCr},  {"hangup", SimFault::HangUp},
  };
  for (const auto& [n, f] : names) {
    if (n == name) {
      *fault = f;
      return true;
    }
  }
  return false;
}

bool DamageLine(SimFault fault, std::string& line) {
  const size_t mid = line.size() / 2;
  switch (fault) {
    case SimFault::BadByte:
      line.insert(mid, 1, BadByte);
      break;
    case SimFault::LongLine:
      line.append(LongLineChars - std::min(line.size(), LongLineChars - 1), 'F');
      break;
    case SimFault::BelInLine:
      line.insert(mid, 1, BEL);
      break;
    case SimFault::LfInLine:
      line.insert(mid, 1, LF);
      break;
    case SimFault::XonInLine:
      line.insert(mid, 1, XON);
      break;
    case SimFault::XoffInLine:
      line.insert(mid, 1, XOFF);
      break;
    case SimFault::MissingCr:
      return false;
    case SimFault::HangUp:
      break;
  }
  return true;
}
