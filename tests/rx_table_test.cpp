// The received table: keys, period and count, a full table, "Clear", and
// the cell texts both grids show.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "can/cell_text.h"
#include "monitor/rx_table.h"

namespace {

struct RecordingGrid : IRxGrid {
  int rows = 2;
  std::map<std::pair<int, int>, std::string> cells;
  std::vector<int> writtenCols;  // columns in the order they were written
  void SetRowCount(int r) override { rows = r; }
  void SetCell(int col, int row, std::string_view text) override {
    cells[{col, row}] = std::string(text);
    writtenCols.push_back(col);
  }
  std::string Cell(int col, int row) const {
    auto it = cells.find({col, row});
    return it == cells.end() ? "<unset>" : it->second;
  }
};

T_CANMSG Frame(uint32_t id, uint8_t dlc = 2, uint8_t ext = 0, uint8_t chan = 0, int32_t time = 0) {
  T_CANMSG m;
  m.ID = id;
  m.DLC = dlc;
  m.Ext = ext;
  m.Chan = chan;
  m.Time = time;
  for (int i = 0; i < 8; ++i) m.Data[i] = static_cast<uint8_t>(0x10 + i);
  return m;
}

TEST(RxFindOrAdd, KeyIsIdentifierLengthTypeAndChannel) {
  TRxMonitor mon;
  const T_CANMSG variants[] = {Frame(0x123), Frame(0x123, 2, 1), Frame(0x123, 2, 0, 1),
                               Frame(0x123, 8), Frame(0x124)};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(mon.RxFindOrAdd(variants[i]), i);
    EXPECT_EQ(mon.RxNew, 1);
  }
  // Every variant again finds its own row; data and time stamp are no part of the key.
  for (int i = 0; i < 5; ++i) {
    T_CANMSG again = variants[i];
    again.Data[0] = 0xEE;
    again.Time = 777;
    EXPECT_EQ(mon.RxFindOrAdd(again), i);
    EXPECT_EQ(mon.RxNew, 0);
  }
  EXPECT_EQ(mon.RxCount, 5);
}

TEST(RxFindOrAdd, RowKeepsLatestDataPeriodAndCount) {
  TRxMonitor mon;
  T_CANMSG first = Frame(0x200, 2, 0, 0, 1000);
  first.Data[0] = 0x01;
  first.Data[7] = 0x55;
  std::strcpy(mon.RxMask[0], "BBBBBBBB");  // left over from an earlier run of the table
  mon.RxFindOrAdd(first);
  EXPECT_EQ(mon.RxTable[0].Count, 1);
  EXPECT_EQ(mon.RxTable[0].Period, 0);
  EXPECT_STREQ(mon.RxMask[0], "DDDDDDDD");

  T_CANMSG second = Frame(0x200, 2, 0, 0, 1100);
  second.Data[0] = 0x02;
  second.Data[7] = 0x66;  // past the length: not renewed
  mon.RxFindOrAdd(second);
  const T_CANMSG& row = mon.RxTable[0];
  EXPECT_EQ(row.Count, 2);
  EXPECT_EQ(row.Period, 100);
  EXPECT_EQ(row.Time, 1100);
  EXPECT_EQ(row.Data[0], 0x02);
  EXPECT_EQ(row.Data[7], 0x55);
}

TEST(RxFindOrAdd, PeriodFromTimeStamps) {
  struct Case {
    int32_t before, after, period;
  } cases[] = {
      {1000, 1100, 100},
      {60000 - 10, 10, 20},           // one wrap of the adapter's clock
      {500, 500, 0},                  // equal stamps
      {0, 0, 0},                      // time stamps off
      {65535, 0, -5535},              // corrected once only
      {INT32_MIN, INT32_MAX, 59999},  // odd stamps: a wrapped difference, no overflow
  };
  for (const Case& c : cases) {
    TRxMonitor mon;
    mon.RxFindOrAdd(Frame(0x10, 0, 0, 0, c.before));
    mon.RxFindOrAdd(Frame(0x10, 0, 0, 0, c.after));
    EXPECT_EQ(mon.RxTable[0].Period, c.period) << c.before << " -> " << c.after;
  }
}

TEST(RxFindOrAdd, CountStopsAtLargestValue) {
  TRxMonitor mon;
  mon.RxFindOrAdd(Frame(0x10));
  mon.RxTable[0].Count = INT32_MAX - 1;
  mon.RxFindOrAdd(Frame(0x10));
  mon.RxFindOrAdd(Frame(0x10));
  EXPECT_EQ(mon.RxTable[0].Count, INT32_MAX);
}

TEST(RxFindOrAdd, FullTableHandsTheLastRowToEachNewKey) {
  TRxMonitor mon;
  RecordingGrid grid;
  for (uint32_t id = 0; id < RxTableRows; ++id) {
    const int r = mon.RxFindOrAdd(Frame(id));
    mon.ShowRxNewRow(r, grid);
  }
  EXPECT_EQ(mon.RxCount, 256);
  EXPECT_EQ(grid.rows, 257);
  std::strcpy(mon.RxMask[254], "BBBBBBBB");
  std::strcpy(mon.RxMask[255], "CCCCCCCC");
  mon.RxFindOrAdd(Frame(0xFF));
  mon.RxFindOrAdd(Frame(0xFF));

  const int r = mon.RxFindOrAdd(Frame(0x500));
  EXPECT_EQ(r, 255);
  EXPECT_EQ(mon.RxNew, 1);
  mon.ShowRxNewRow(r, grid);
  EXPECT_EQ(mon.RxCount, 256);
  EXPECT_EQ(grid.rows, 257);
  EXPECT_EQ(grid.Cell(ColId, 256), "     500");
  EXPECT_STREQ(mon.RxMask[255], "DDDDDDDD");
  EXPECT_STREQ(mon.RxMask[254], "BBBBBBBB");
  EXPECT_EQ(mon.RxTable[254].ID, 0xFEu);

  // The key that lost the row is new again on its next arrival.
  EXPECT_EQ(mon.RxFindOrAdd(Frame(0xFF, 2, 0, 0, 40)), 255);
  EXPECT_EQ(mon.RxNew, 1);
  EXPECT_EQ(mon.RxTable[255].Count, 1);
  EXPECT_EQ(mon.RxTable[255].Period, 0);
}

// The row a key was last found in is looked up first: against a plain
// search from the top, random keys (more than the table holds, so the last
// row changes hands; many sharing a hint slot) with "Clear" now and then must
// find the same rows with the same contents.
TEST(RxFindOrAdd, MatchesAPlainSearchWhateverTheKeys) {
  struct Reference {
    T_CANMSG rows[RxTableRows] = {};
    int count = 0;
    int FindOrAdd(const T_CANMSG& m) {
      for (int r = 0; r < count; ++r) {
        T_CANMSG& row = rows[r];
        if (row.ID != m.ID || row.DLC != m.DLC || row.Ext != m.Ext || row.Chan != m.Chan) continue;
        int32_t period =
            static_cast<int32_t>(static_cast<uint32_t>(m.Time) - static_cast<uint32_t>(row.Time));
        if (period < 0) period += TimeStampWrap;
        row.Period = period;
        row.Time = m.Time;
        ++row.Count;
        std::memcpy(row.Data, m.Data, std::min<size_t>(m.DLC, MaxDlc));
        return r;
      }
      if (count < RxTableRows) ++count;
      rows[count - 1] = m;
      rows[count - 1].Period = 0;
      rows[count - 1].Count = 1;
      return count - 1;
    }
  };
  struct Mix {
    int keys;        // distinct identifiers drawn from
    int clearEvery;  // frames between two "Clear"s; 0: never
  } mixes[] = {{100, 0}, {300, 0}, {2000, 0}, {40, 997}, {600, 5000}};
  for (const Mix& mix : mixes) {
    auto mon = std::make_unique<TRxMonitor>();
    auto ref = std::make_unique<Reference>();
    RecordingGrid grid;
    uint32_t seed = 12345;
    const auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    for (int i = 0; i < 50000; ++i) {
      if (mix.clearEvery && i % mix.clearEvery == mix.clearEvery - 1) {
        mon->btClearSgRxClick(grid);
        ref->count = 0;
      }
      const uint32_t k = next() % static_cast<uint32_t>(mix.keys);
      T_CANMSG m = Frame(k % 7 == 0 ? 0x18FF0000 + k : k * 8, static_cast<uint8_t>(k % 9),
                         static_cast<uint8_t>(k % 7 == 0), static_cast<uint8_t>(k % 3 == 0),
                         static_cast<int32_t>(next() % 60000));
      m.Data[0] = static_cast<uint8_t>(i);
      const int want = ref->FindOrAdd(m);
      ASSERT_EQ(mon->RxFindOrAdd(m), want) << mix.keys << " keys, frame " << i;
      ASSERT_EQ(mon->RxCount, ref->count);
      ASSERT_EQ(mon->RxTable[want], ref->rows[want]) << mix.keys << " keys, frame " << i;
    }
  }
}

TEST(RxTableGrid, RowCellsAndClear) {
  TRxMonitor mon;
  RecordingGrid grid;
  T_CANMSG m = Frame(0x7FF, 3, 0, 1, 0);
  m.Data[0] = 0x01;
  m.Data[1] = 0xAB;
  m.Data[2] = 0xFF;
  mon.RxFindOrAdd(Frame(0x1));
  const int r = mon.RxFindOrAdd(m);
  mon.ShowRxNewRow(r, grid);
  EXPECT_EQ(grid.rows, 3);
  EXPECT_EQ(grid.writtenCols, std::vector<int>{ColId});

  grid.writtenCols.clear();
  mon.ShowRxRow(r, grid);
  EXPECT_EQ(grid.writtenCols, (std::vector<int>{ColChan, ColData, ColPeriod, ColCount}));
  EXPECT_EQ(grid.Cell(ColChan, 2), "2");
  EXPECT_EQ(grid.Cell(ColId, 2), "     7FF");
  EXPECT_EQ(grid.Cell(ColData, 2), " 01 AB FF");
  EXPECT_EQ(grid.Cell(ColPeriod, 2), "    0");
  EXPECT_EQ(grid.Cell(ColCount, 2), "     1");

  std::strcpy(mon.RxMask[0], "XXXXXXXX");
  for (int c = 0; c < RxColumns; ++c) grid.cells[{c, 1}] = "old";
  mon.btClearSgRxClick(grid);
  EXPECT_EQ(mon.RxCount, 0);
  EXPECT_EQ(grid.rows, 2);
  for (int c = 0; c < RxColumns; ++c) EXPECT_EQ(grid.Cell(c, 1), "") << "column " << c;

  // The next message fills row 0 again, fresh.
  EXPECT_EQ(mon.RxFindOrAdd(Frame(0x1)), 0);
  EXPECT_EQ(mon.RxNew, 1);
  EXPECT_EQ(mon.RxTable[0].Count, 1);
  EXPECT_STREQ(mon.RxMask[0], "DDDDDDDD");
}

TEST(RxTableMask, ClickOpensTheEditorOnlyOnDecodedCellsOfRows) {
  TRxMonitor mon;
  EXPECT_EQ(mon.MaskRowAt(ColDecoded, 1), -1);  // empty table
  mon.RxFindOrAdd(Frame(0x1));
  mon.RxFindOrAdd(Frame(0x2));
  struct Case {
    int col, row, tableRow;
  } cases[] = {{ColDecoded, 1, 0},  {ColDecoded, 2, 1}, {ColDecoded, 0, -1},
               {ColDecoded, 3, -1}, {ColData, 1, -1},   {-1, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(mon.MaskRowAt(c.col, c.row), c.tableRow) << c.col << "," << c.row;
  }
}

TEST(RxTableMask, StoresAtMostEightLetters) {
  TRxMonitor mon;
  mon.StoreMask(3, "BCDXULSH99");
  EXPECT_STREQ(mon.RxMask[3], "BCDXULSH");
  mon.StoreMask(3, "UL");
  EXPECT_STREQ(mon.RxMask[3], "UL");
  mon.StoreMask(3, "");
  EXPECT_STREQ(mon.RxMask[3], "");
}

T_CANMSG Fields(uint32_t id, uint8_t ext, uint8_t dlc = 0) {
  T_CANMSG m;
  m.ID = id;
  m.Ext = ext;
  m.DLC = dlc;
  return m;
}

TEST(CellText, IdText) {
  struct Case {
    uint32_t id;
    uint8_t ext;
    const char* text;
  } cases[] = {
      {0x7FF, 0, "     7FF"},      {0x5, 0, "     005"},
      {0x123, 1, "00000123"},      {0xFFFF, 0, "     7FF"},  // bits above 11 not shown
      {0xFFFFFFFF, 1, "1FFFFFFF"},                           // bits above 29 not shown
      {0x18ff1302, 1, "18FF1302"}, {0xABC, ExtNotAFrame, "00000ABC"},
  };
  for (const Case& c : cases) EXPECT_EQ(IdText(Fields(c.id, c.ext)), c.text) << std::hex << c.id;
}

TEST(CellText, DataText) {
  T_CANMSG m = Fields(1, 0, 3);
  const uint8_t bytes[8] = {0x01, 0xAB, 0xFF, 0x3C, 0x00, 0x10, 0x20, 0x7F};
  std::memcpy(m.Data, bytes, 8);
  EXPECT_EQ(DataText(m), " 01 AB FF");
  m.DLC = 0;
  EXPECT_EQ(DataText(m), "");
  m.DLC = 8;
  EXPECT_EQ(DataText(m), " 01 AB FF 3C 00 10 20 7F");
  m.DLC = 15;  // a stored record out of range shows its 8 bytes, no more
  EXPECT_EQ(DataText(m), " 01 AB FF 3C 00 10 20 7F");
}

TEST(CellText, NumbersChannelAndCyclicMark) {
  T_CANMSG m;
  struct Case {
    int32_t v;
    const char* count;
    const char* period;
  } numbers[] = {
      {7, "     7", "    7"},
      {100, "   100", "  100"},
      {0, "     0", "    0"},
      {-5, "    -5", "   -5"},
      {1234567, "1234567", "1234567"},  // never cut
      {INT32_MIN, "-2147483648", "-2147483648"},
  };
  for (const Case& c : numbers) {
    m.Count = c.v;
    m.Period = c.v;
    EXPECT_EQ(CountText(m), c.count);
    EXPECT_EQ(PeriodText(m), c.period);
  }
  m.Chan = 0;
  EXPECT_EQ(ChanText(m), "1");
  m.Chan = 1;
  EXPECT_EQ(ChanText(m), "2");
  m.TxOn = 0;
  EXPECT_EQ(TxOnText(m), "");
  m.TxOn = 1;
  EXPECT_EQ(TxOnText(m), "*");
  m.TxOn = 2;
  EXPECT_EQ(TxOnText(m), "*");
}

}  // namespace

// Decimal and hex fields: every digit count up to the widest values, the
// padding, and a text near its capacity cut at the capacity, never past it.
TEST(CellText, DecimalAndHexFields) {
  struct Case {
    int64_t v;
    int width;
    const char* text;
  } decimals[] = {
      {0, 1, "0"},
      {9, 3, "  9"},
      {10, 3, " 10"},
      {99, 1, "99"},
      {100, 4, " 100"},
      {101, 0, "101"},
      {-1, 4, "  -1"},
      {-10, 2, "-10"},
      {-100, 5, " -100"},
      {1234567890, 6, "1234567890"},
      {INT64_MAX, 1, "9223372036854775807"},
      {INT64_MIN, 21, " -9223372036854775808"},
  };
  for (const Case& c : decimals) {
    CellText t;
    t.PutDec(c.v, c.width);
    EXPECT_EQ(t.view(), c.text) << c.v << " in " << c.width;
  }

  CellText hex;
  hex.PutHex(0xAB, 5, 3);
  hex.PutHex(0, 1, 1);
  hex.PutHex(0x1FFFFFFF, 8, 8);
  EXPECT_EQ(hex.view(), "  0AB01FFFFFFF");

  CellText full;
  full.PutRun('x', CellText::Capacity - 3);
  full.PutDec(12345, 6);
  EXPECT_EQ(full.len, CellText::Capacity);
  EXPECT_EQ(full.view().substr(CellText::Capacity - 3), " 12");
  full.PutDec(7, 1);
  full.Put(" more");
  full.PutRun(' ', 4);
  EXPECT_EQ(full.len, CellText::Capacity);

  CellText wide;
  wide.PutDec(1, 1000);  // padding cut at the capacity too
  EXPECT_EQ(wide.len, CellText::Capacity);
  EXPECT_EQ(wide.view().back(), ' ');
  CellText none;
  none.PutRun('x', -3);
  none.Put(std::string_view());
  EXPECT_EQ(none.len, 0);
}

// FD rows are keyed apart from classic ones (and by their flags and
// length); a classic key that takes the last row of a full table leaves no
// FD mark behind, nor does an FD one on a classic row.
TEST(RxFindOrAddFd, KeyedApartAndTheLastRowTakesTheNewKind) {
  TRxMonitor mon;
  uint8_t data[64];
  for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i);
  const T_CANMSG m = Frame(0x123, 8);
  EXPECT_EQ(mon.RxFindOrAdd(m), 0);
  EXPECT_EQ(mon.RxFindOrAddFd(m, RxFdFd, 8, data), 1);
  EXPECT_EQ(mon.RxFindOrAddFd(m, RxFdFd | RxFdBrs, 8, data), 2);
  EXPECT_EQ(mon.RxFindOrAddFd(m, RxFdFd | RxFdBrs, 64, data), 3);
  EXPECT_EQ(mon.RxFindOrAdd(m), 0);
  data[63] = 0xEE;
  EXPECT_EQ(mon.RxFindOrAddFd(m, RxFdFd | RxFdBrs, 64, data), 3);
  EXPECT_EQ(mon.RxNew, 0);
  EXPECT_EQ(mon.RxFdData[3][63], 0xEE);
  EXPECT_EQ(mon.RxTable[3].Count, 2);

  for (uint32_t id = 0x200; mon.RxCount < RxTableRows; ++id)
    mon.RxFindOrAddFd(Frame(id, 8), 1, 12, data);
  const int last = RxTableRows - 1;
  EXPECT_EQ(mon.RxFindOrAdd(Frame(0x7FF, 2)), last);
  EXPECT_EQ(mon.RxFd[last], 0);
  RecordingGrid grid;
  mon.ShowRxRow(last, grid);
  EXPECT_EQ(grid.Cell(ColChan, last + 1), "1");
  EXPECT_EQ(grid.Cell(ColData, last + 1), " 10 11");
  EXPECT_EQ(mon.RxFindOrAddFd(Frame(0x7FE, 8), RxFdFd, 12, data), last);
  mon.ShowRxRow(last, grid);
  EXPECT_EQ(grid.Cell(ColChan, last + 1), "1 FD");
  EXPECT_EQ(grid.Cell(ColData, last + 1), " 00 01 02 03 04 05 06 07 08 09 0A 0B");
}
