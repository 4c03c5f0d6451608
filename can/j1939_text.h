// The J1939 columns of a frame, for the received table and the trace:
//   PGN          five hex digits of the parameter group ("0FECA"; PDU1 with
//                its destination byte cleared, "0EC00")
//   source       two hex digits ("00")
//   destination  two hex digits for PDU1 ("03"), "all" for PDU2 and for
//                PDU1 sent to the global address FF
// All three empty for an 11-bit frame. Fixed buffers: the receive path calls
// it per new row and must not allocate.
#pragma once

#include <cstdint>
#include <string_view>

struct TJ1939Cells {
  char pgn[6] = {};
  char source[3] = {};
  char destination[4] = {};
  std::string_view Pgn() const { return pgn; }
  std::string_view Source() const { return source; }
  std::string_view Destination() const { return destination; }
};

TJ1939Cells J1939Cells(uint32_t id, bool extended);
