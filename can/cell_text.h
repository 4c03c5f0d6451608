// One text per field of a T_CANMSG, shared by both grids, the transmit editor
// and the stored key names, so a message looks the same everywhere.
//
//   IdText      "     7FF" (standard, "%8.3x")   "18FF1302" (extended, "%8.8x")
//   DataText    " 01 AB FF" ("%3.2x" per byte; empty for length 0)
//   CountText   "     7"    ("%6d", never cut)
//   ChanText    "1" / "2"
//   PeriodText  "  100"     ("%5d", never cut)
//   TxOnText    "*" / ""
//
// Each comes twice: as std::string for the occasional caller, and as a
// CellText in a fixed buffer for the receive path, which must not allocate
// per frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "can/can_msg.h"

inline constexpr uint32_t StdIdMask = 0x7FF;
inline constexpr uint32_t ExtIdMask = 0x1FFFFFFF;
inline constexpr int IdCellWidth = 8;
inline constexpr int CountCellWidth = 6;
inline constexpr int PeriodCellWidth = 5;

// A short text held by value. Capacity fits the longest cell: eight binary
// items of the display masks (8 x 9 characters).
struct CellText {
  static constexpr int Capacity = 80;
  char buf[Capacity];
  int len = 0;

  std::string_view view() const { return {buf, static_cast<size_t>(len)}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  // Appending past Capacity is dropped rather than written out of bounds.
  void Put(char c) {
    if (len < Capacity) buf[len++] = c;
  }
  void Put(std::string_view s) {
    const int n = static_cast<int>(std::min<size_t>(s.size(), static_cast<size_t>(Capacity - len)));
    if (n <= 0) return;
    std::memcpy(buf + len, s.data(), static_cast<size_t>(n));
    len += n;
  }
  // n copies of c (none for n <= 0).
  void PutRun(char c, int n) {
    n = std::min(n, Capacity - len);
    if (n <= 0) return;
    std::memset(buf + len, c, static_cast<size_t>(n));
    len += n;
  }
  // Decimal, right-aligned in at least width characters ("%<width>d").
  void PutDec(int64_t v, int width);
  // Upper-case hex with at least digits digits, right-aligned in width
  // characters by blanks ("%<width>.<digits>x").
  void PutHex(uint32_t v, int width, int digits);
};

CellText IdCell(const T_CANMSG& m);
CellText DataCell(const T_CANMSG& m);  // a DLC above 8 shows 8 bytes
CellText CountCell(const T_CANMSG& m);
CellText ChanCell(const T_CANMSG& m);
CellText PeriodCell(const T_CANMSG& m);
CellText TxOnCell(const T_CANMSG& m);

inline std::string IdText(const T_CANMSG& m) {
  return IdCell(m).str();
}
inline std::string DataText(const T_CANMSG& m) {
  return DataCell(m).str();
}
inline std::string CountText(const T_CANMSG& m) {
  return CountCell(m).str();
}
inline std::string ChanText(const T_CANMSG& m) {
  return ChanCell(m).str();
}
inline std::string PeriodText(const T_CANMSG& m) {
  return PeriodCell(m).str();
}
inline std::string TxOnText(const T_CANMSG& m) {
  return TxOnCell(m).str();
}
