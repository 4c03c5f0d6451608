#include "can/j1939_text.h"

#include "can/j1939_id.h"

namespace {

void PutHex(uint32_t v, int digits, char* out) {
  constexpr char Hex[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[i] = Hex[v & 0xF];
  out[digits] = '\0';
}

}  // namespace

TJ1939Cells J1939Cells(uint32_t id, bool extended) {
  TJ1939Cells c;
  if (!extended) return c;
  const TJ1939Id j = J1939Split(id & 0x1FFFFFFFu);
  PutHex(j.pgn, 5, c.pgn);
  PutHex(j.source, 2, c.source);
  if (j.destination == J1939GlobalAddress) {
    c.destination[0] = 'a';
    c.destination[1] = 'l';
    c.destination[2] = 'l';
  } else {
    PutHex(j.destination, 2, c.destination);
  }
  return c;
}
