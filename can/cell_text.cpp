#include "can/cell_text.h"

#include <algorithm>

#include "can/hex_text.h"
#include "can/line_codec.h"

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
  for (int pad = width - n; pad > 0; --pad) Put(' ');
  while (n > 0) Put(digits[--n]);
}

void CellText::PutHex(uint32_t v, int width, int digits) {
  int n = 1;
  while (n < MaxHexDigits && (v >> (4 * n)) != 0) ++n;
  n = std::max(n, digits);
  for (int pad = width - n; pad > 0; --pad) Put(' ');
  for (int i = n - 1; i >= 0; --i)
    Put(i < MaxHexDigits ? HexDigitsUpper[(v >> (4 * i)) & 0xF] : '0');
}

CellText IdCell(const T_CANMSG& m) {
  CellText t;
  if (m.Ext != ExtStandard) {
    t.PutHex(m.ID & ExtIdMask, IdCellWidth, ExtIdDigits);
  } else {
    t.PutHex(m.ID & StdIdMask, IdCellWidth, StdIdDigits);
  }
  return t;
}

CellText DataCell(const T_CANMSG& m) {
  CellText t;
  const int n = std::min<int>(m.DLC, MaxDlc);
  for (int i = 0; i < n; ++i) {
    t.Put(' ');
    t.Put(HexDigitsUpper[m.Data[i] >> 4]);
    t.Put(HexDigitsUpper[m.Data[i] & 0xF]);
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
