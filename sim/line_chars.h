// The line protocol's control characters, as the simulated adapter writes
// and reads them.
#pragma once

namespace simline {
inline constexpr char CR = '\r', LF = '\n', BEL = '\a', XON = 0x11, XOFF = 0x13;
}  // namespace simline
