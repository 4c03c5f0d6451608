// The received-messages table: one row per key (identifier, length, frame
// type, channel) with the latest data, period and count, and each row's
// display mask. Row r shows in grid row r + 1 (row 0 is the header).
#pragma once

#include <cstdint>
#include <string_view>

#include "can/can_msg.h"
#include "monitor/rx_grid.h"

inline constexpr int RxTableRows = 256;
inline constexpr int MaskLetters = 8;
inline constexpr char DefaultMask[] = "DDDDDDDD";
inline constexpr uint8_t RxFdFd = 1;   // an FD frame
inline constexpr uint8_t RxFdBrs = 2;  // with bit-rate switch
// An error frame (from a recording: no adapter sends one): a row per
// channel, with no identifier or data.
inline constexpr uint8_t RxFdError = 4;
// The adapter's millisecond time stamp runs 0..59999; one wrap between two
// messages of a key is taken out of the period.
inline constexpr int32_t TimeStampWrap = 60000;

// Grid columns of sgRx.
enum RxColumn {
  ColChan = 0,
  ColId = 1,
  ColData = 2,
  ColPeriod = 3,
  ColCount = 4,
  ColTxOn = 5,
  ColDecoded = 6,
  RxColumns = 7
};

struct TRxMonitor {
  T_CANMSG RxTable[RxTableRows] = {};
  int32_t RxCount = 0;
  // Each row's mask, NUL-terminated; a place past a shorter mask decodes to
  // nothing, as an X does.
  char RxMask[RxTableRows][MaskLetters + 1] = {};
  uint8_t RxNew = 0;
  // Where each key was last found, by a hash of the key: row + 1, 0 for
  // none. Only a hint: it is checked against the row it names, so a stale or
  // shared slot costs the linear search, never a wrong row. (Classic rows
  // hold distinct keys: a key is added only where no classic row has it.
  // FD rows are never hinted.)
  static constexpr int RxHintSlots = 1024;
  int16_t RxHint[RxHintSlots] = {};
  // FD rows: their own key with the FD flags (RxFdFd, RxFdBrs) and the full
  // length; RxTable holds the first eight bytes (the display mask's), the
  // whole data is here. A classic row has RxFd 0, an error row RxFdError.
  uint8_t RxFd[RxTableRows] = {};
  uint8_t RxLen[RxTableRows] = {};
  uint8_t RxFdData[RxTableRows][64] = {};

  // Files a decoded frame; returns its row and sets RxNew. A new key on a
  // full table takes the last row. Never allocates.
  int RxFindOrAdd(const T_CANMSG& m);
  // The same for an FD frame: m with its first eight bytes (DLC at most 8),
  // fd its flags, len and data the whole frame. Never allocates.
  int RxFindOrAddFd(const T_CANMSG& m, uint8_t fd, uint8_t len, const uint8_t* data);
  // The error frames' row of m's channel (m's time is the frame's).
  int RxFindOrAddError(const T_CANMSG& m);
  // A new key's row, of kind fd (0 classic) and FD length len; on a full
  // table the last row is taken over.
  int AddRow(const T_CANMSG& m, uint8_t fd, uint8_t len);
  // "Clear" of the received grid: the table empties, the grid goes back to
  // its header and one empty row.
  void btClearSgRxClick(IRxGrid& grid);
  // Grid row count RxCount + 1 and the identifier cell of a new row.
  void ShowRxNewRow(int i, IRxGrid& grid) const;
  // Channel, data, period and count cells of row i, in this order.
  void ShowRxRow(int i, IRxGrid& grid) const;

  // The table row whose mask a click on grid cell (col, gridRow) edits, or
  // -1 when the click opens no editor (another column, the header row, an
  // empty table, a row past the table).
  int MaskRowAt(int col, int gridRow) const;
  // Stores what the mask editor handed back: its first 8 characters (fewer
  // if it is shorter).
  void StoreMask(int i, std::string_view edited);
};
