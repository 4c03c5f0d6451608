#include "can/cell_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "can/hex_text.h"
#include "can/line_codec.h"

namespace {

// "00" to "99": two digits per division by 100, half the divisions.
constexpr std::array<char, 200> MakeDigitPairs() {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}
constexpr std::array<char, 200> DigitPairs = MakeDigitPairs();

}  // namespace

void CellText::PutDec(int64_t v, int width) {
  char digits[24];
  char* const end = digits + sizeof digits;
  char* p = end;
  const bool neg = v < 0;
  // Work on the magnitude as unsigned so the smallest value does not overflow.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  while (u >= 100) {
    const size_t pair = 2 * static_cast<size_t>(u % 100);
    u /= 100;
    p -= 2;
    p[0] = DigitPairs[pair];
    p[1] = DigitPairs[pair + 1];
  }
  if (u >= 10) {
    p -= 2;
    p[0] = DigitPairs[2 * u];
    p[1] = DigitPairs[2 * u + 1];
  } else {
    *--p = static_cast<char>('0' + u);
  }
  if (neg) *--p = '-';
  const int n = static_cast<int>(end - p);
  PutRun(' ', width - n);
  Put(std::string_view(p, static_cast<size_t>(n)));
}

void CellText::PutHex(uint32_t v, int width, int digits) {
  int n = 1;
  while (n < MaxHexDigits && (v >> (4 * n)) != 0) ++n;
  n = std::max(n, digits);
  PutRun(' ', width - n);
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
