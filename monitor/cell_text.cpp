/*
 * Builds fixed-width text cells for a CAN message's fields from two primitives. PutDec writes a
 * signed decimal and PutHex an uppercase hex number, each right-aligned with leading blanks to a
 * width that a longer number simply exceeds.
 */
#include "monitor/cell_text.h"

#include <algorithm>

namespace {
constexpr char HexDigits[] = "0123456789ABCDEF";
}

void CellText::PutDec(int64_t v, int width) {
  char digits[24];
  int n = 0;
  const bool neg = v < 0;
  // Work on the magnitude as unsigned so the smallest value does not overflow.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (neg) digits[n++] = '-';
  // For -42 at width 6, the digits collect as '2','4','-', then three blanks and the reversed
  // digits give "   -42".
  for (int pad = width - n; pad > 0; --pad) Put(' ');
  while (n > 0) Put(digits[--n]);
}

void CellText::PutHex(uint32_t v, int width, int digits) {
  int n = 1;
  while (n < 8 && (v >> (4 * n)) != 0) ++n;
  n = std::max(n, digits);
  for (int pad = width - n; pad > 0; --pad) Put(' ');
  // Places above the eighth print as zeros, since a 32-bit value has no more nibbles.
  for (int i = n - 1; i >= 0; --i) Put(i < 8 ? HexDigits[(v >> (4 * i)) & 0xF] : '0');
}

CellText IdCell(const T_CANMSG& m) {
  CellText t;
  if (m.Ext != ExtStandard) {
    // Extended IDs always show eight digits and standard ones at least three: 0x7F gives "07F".
    t.PutHex(m.ID & ExtIdMask, IdCellWidth, 8);
  } else {
    t.PutHex(m.ID & StdIdMask, IdCellWidth, 3);
  }
  return t;
}

CellText DataCell(const T_CANMSG& m) {
  CellText t;
  const int n = std::min<int>(m.DLC, MaxDlc);
  for (int i = 0; i < n; ++i) {
    t.Put(' ');
    t.Put(HexDigits[m.Data[i] >> 4]);
    t.Put(HexDigits[m.Data[i] & 0xF]);
  }
  return t;
}

CellText CountCell(const T_CANMSG& m) {
  CellText t;
  t.PutDec(m.Count, CountCellWidth);
  return t;
}

CellText ChanCell(const T_CANMSG& m) {
  CellText t;
  // Channels are shown counting from 1.
  t.PutDec(1 + m.Chan, 1);
  return t;
}

CellText PeriodCell(const T_CANMSG& m) {
  CellText t;
  t.PutDec(m.Period, PeriodCellWidth);
  return t;
}

CellText TxOnCell(const T_CANMSG& m) {
  CellText t;
  if (m.TxOn != 0) t.Put('*');
  return t;
}
