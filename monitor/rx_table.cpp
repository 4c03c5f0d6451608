#include "monitor/rx_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "can/cell_text.h"

namespace {

bool SameKey(const T_CANMSG& a, const T_CANMSG& b) {
  return a.ID == b.ID && a.DLC == b.DLC && a.Ext == b.Ext && a.Chan == b.Chan;
}

size_t HintSlot(const T_CANMSG& m) {
  const uint32_t h = m.ID * 0x9E3779B1u ^ m.DLC * 0x85EBCA6Bu ^
                     static_cast<uint32_t>(m.Ext << 1 | m.Chan) * 0xC2B2AE35u;
  return (h ^ h >> 16) % TRxMonitor::RxHintSlots;
}

// The identifier and data cells of an error frames' row.
constexpr std::string_view ErrorIdCell = "   Error";
constexpr std::string_view ErrorDataCell = " error frame";

bool ValidRow(int i) {
  return i >= 0 && i < RxTableRows;
}

}  // namespace

namespace {

// A key seen again: the period since its last frame, its time, count and data.
void Refile(T_CANMSG& row, const T_CANMSG& m) {
  // Wrapping subtraction: time stamps come from outside and may be any value.
  int32_t period =
      static_cast<int32_t>(static_cast<uint32_t>(m.Time) - static_cast<uint32_t>(row.Time));
  if (period < 0) period += TimeStampWrap;
  row.Period = period;
  row.Time = m.Time;
  // Saturates instead of overflowing after 2^31 messages of one key.
  if (row.Count < std::numeric_limits<int32_t>::max()) ++row.Count;
  std::memcpy(row.Data, m.Data, std::min<size_t>(m.DLC, MaxDlc));
}

}  // namespace

int TRxMonitor::RxFindOrAdd(const T_CANMSG& m) {
  int16_t& hint = RxHint[HintSlot(m)];
  const int hinted = hint - 1;
  const bool hit =
      hinted >= 0 && hinted < RxCount && RxFd[hinted] == 0 && SameKey(RxTable[hinted], m);
  for (int r = hit ? hinted : 0; r < RxCount; ++r) {
    if (!SameKey(RxTable[r], m) || RxFd[r] != 0) continue;
    hint = static_cast<int16_t>(r + 1);
    RxNew = 0;
    Refile(RxTable[r], m);
    return r;
  }
  const int r = AddRow(m, 0, 0);
  hint = static_cast<int16_t>(r + 1);
  return r;
}

int TRxMonitor::RxFindOrAddFd(const T_CANMSG& m, uint8_t fd, uint8_t len, const uint8_t* data) {
  const uint8_t n = std::min<uint8_t>(len, sizeof RxFdData[0]);
  for (int r = 0; r < RxCount; ++r) {
    if (!SameKey(RxTable[r], m) || RxFd[r] != fd || RxLen[r] != n) continue;
    RxNew = 0;
    Refile(RxTable[r], m);
    std::memcpy(RxFdData[r], data, n);
    return r;
  }
  const int r = AddRow(m, fd, n);
  std::memcpy(RxFdData[r], data, n);
  return r;
}

int TRxMonitor::RxFindOrAddError(const T_CANMSG& m) {
  T_CANMSG key;
  key.Chan = m.Chan;
  key.Time = m.Time;
  for (int r = 0; r < RxCount; ++r) {
    if (RxFd[r] != RxFdError || RxTable[r].Chan != key.Chan) continue;
    RxNew = 0;
    Refile(RxTable[r], key);
    return r;
  }
  return AddRow(key, RxFdError, 0);
}

int TRxMonitor::AddRow(const T_CANMSG& m, uint8_t fd, uint8_t len) {
  if (RxCount < RxTableRows) ++RxCount;
  const int r = RxCount - 1;
  RxNew = 1;
  RxTable[r] = m;
  RxTable[r].Period = 0;
  RxTable[r].Count = 1;
  RxFd[r] = fd;
  RxLen[r] = len;
  std::memcpy(RxMask[r], DefaultMask, sizeof DefaultMask);
  return r;
}

void TRxMonitor::btClearSgRxClick(IRxGrid& grid) {
  RxCount = 0;
  grid.SetRowCount(2);
  for (int c = 0; c < RxColumns; ++c) grid.SetCell(c, 1, {});
}

void TRxMonitor::ShowRxNewRow(int i, IRxGrid& grid) const {
  if (!ValidRow(i)) return;
  grid.SetRowCount(RxCount + 1);
  // An error frame has no identifier: the row says what it counts, as the
  // Trace tab does.
  if (RxFd[i] == RxFdError) {
    grid.SetCell(ColId, i + 1, ErrorIdCell);
  } else {
    grid.SetCell(ColId, i + 1, IdCell(RxTable[i]));
  }
}

void TRxMonitor::ShowRxRow(int i, IRxGrid& grid) const {
  if (!ValidRow(i)) return;
  const T_CANMSG& row = RxTable[i];
  if (RxFd[i] == RxFdError) {
    grid.SetCell(ColChan, i + 1, ChanCell(row));
    grid.SetCell(ColData, i + 1, ErrorDataCell);
  } else if (RxFd[i] != 0) {
    // "1 FD BRS" and every byte of the frame, in the classic cell's form.
    char chan[16];
    int c = 0;
    const CellText ch = ChanCell(row);
    for (char x : ch.view()) chan[c++] = x;
    for (char x : std::string_view(RxFd[i] & RxFdBrs ? " FD BRS" : " FD")) chan[c++] = x;
    grid.SetCell(ColChan, i + 1, std::string_view(chan, static_cast<size_t>(c)));
    constexpr char Hex[] = "0123456789ABCDEF";
    char data[3 * sizeof RxFdData[0]];
    int d = 0;
    for (int b = 0; b < RxLen[i]; ++b) {
      data[d++] = ' ';
      data[d++] = Hex[RxFdData[i][b] >> 4];
      data[d++] = Hex[RxFdData[i][b] & 0xF];
    }
    grid.SetCell(ColData, i + 1, std::string_view(data, static_cast<size_t>(d)));
  } else {
    grid.SetCell(ColChan, i + 1, ChanCell(row));
    grid.SetCell(ColData, i + 1, DataCell(row));
  }
  grid.SetCell(ColPeriod, i + 1, PeriodCell(row));
  grid.SetCell(ColCount, i + 1, CountCell(row));
}

int TRxMonitor::MaskRowAt(int col, int gridRow) const {
  if (col != ColDecoded || gridRow < 1 || RxCount == 0 || gridRow > RxCount) return -1;
  return gridRow - 1;
}

void TRxMonitor::StoreMask(int i, std::string_view edited) {
  if (!ValidRow(i)) return;
  const size_t n = std::min<size_t>(edited.size(), MaskLetters);
  std::fill(std::begin(RxMask[i]), std::end(RxMask[i]), '\0');
  std::copy_n(edited.begin(), n, RxMask[i]);
}
