// The received-messages table: one row per key (identifier, length, frame
// type, channel) with the latest data, period and count, and each row's
// display mask. Row r shows in grid row r + 1 (row 0 is the header).
#pragma once

#include <cstdint>

#include "can/can_msg.h"
#include "monitor/rx_grid.h"

inline constexpr int RxTableRows = 256;
inline constexpr int MaskLetters = 8;
inline constexpr char DefaultMask[] = "DDDDDDDD";

// Grid columns of sgRx.
enum RxColumn { ColChan = 0, ColId = 1, ColData = 2, ColPeriod = 3, ColCount = 4, ColTxOn = 5,
                ColDecoded = 6, RxColumns = 7 };

struct TRxMonitor {
  T_CANMSG RxTable[RxTableRows] = {};
  int32_t RxCount = 0;
  char RxMask[RxTableRows][MaskLetters + 1] = {};
  uint8_t RxNew = 0;

  // Files a decoded frame; returns its row and sets RxNew.
  int RxFindOrAdd(const T_CANMSG& m);
  // "Clear" of the received grid: the table empties, the grid goes back to
  // its header and one empty row.
  void btClearSgRxClick(IRxGrid& grid);
  void ShowRxNewRow(int i, IRxGrid& grid) const;
  void ShowRxRow(int i, IRxGrid& grid) const;
};
