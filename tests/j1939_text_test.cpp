// The J1939 columns of the received table and the trace: the group number
// with PDU1's destination byte cleared, the source, and the destination
// (PDU1's own byte, "all" for PDU2 and for the global address).
#include "can/j1939_text.h"

#include <gtest/gtest.h>

TEST(J1939Cells, GroupSourceAndDestination) {
  struct Case {
    uint32_t id;
    bool extended;
    const char *pgn, *source, *destination;
  };
  const Case cases[] = {
      {0x18FECA00, true, "0FECA", "00", "all"},  // PDU2: a broadcast
      {0x0CF00400, true, "0F004", "00", "all"},  // EEC1, priority 3
      {0x1CEC0300, true, "0EC00", "00", "03"},   // PDU1: its destination is no part of the group
      {0x1CECFF00, true, "0EC00", "00", "all"},  // PDU1 to the global address
      {0x18DAF110, true, "0DA00", "10", "F1"},   // a diagnostic answer to the tester
      {0x1BFFFFFE, true, "3FFFF", "FE", "all"},  // both data page bits, every bit of the group
      {0x00EF0025, true, "0EF00", "25", "00"},   // the last PDU1 format, to address 00
      {0xFFFFFFFF, true, "3FFFF", "FF", "all"},  // bits above 29 are no part of it
      {0x7E8, false, "", "", ""},                // 11 bits: no J1939
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const TJ1939Cells got = J1939Cells(c.id, c.extended);
    EXPECT_EQ(got.Pgn(), c.pgn);
    EXPECT_EQ(got.Source(), c.source);
    EXPECT_EQ(got.Destination(), c.destination);
  }
}
