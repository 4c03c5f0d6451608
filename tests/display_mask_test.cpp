// Decoding a row's data through its display mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>

#include "monitor/display_mask.h"

namespace {

T_CANMSG WithData(std::initializer_list<uint8_t> bytes) {
  T_CANMSG m;
  m.DLC = static_cast<uint8_t>(bytes.size());
  // Stale bytes past the length, as a row keeps them from older messages.
  std::fill(std::begin(m.Data), std::end(m.Data), uint8_t{0x99});
  std::copy(bytes.begin(), bytes.end(), m.Data);
  return m;
}

TEST(DecodeWithMask, Letters) {
  struct Case {
    const char* mask;
    T_CANMSG msg;
    std::string text;
  } cases[] = {
      {"DDDDDDDD", WithData({1, 2, 255}), "   1   2 255"},
      {"BDDDDDDD", WithData({0xA5, 7}), " 10100101   7"},
      {"CCCDDDDD", WithData({0x41, 0x42, 0x0A}), " A B ."},
      {"CCCCDDDD", WithData({0x20, 0x1F, 0x7E, 0xE9}), "   . ~ \xC3\xA9"},
      {"XDDDDDDD", WithData({5, 6}), "   6"},
      {"ULDDDDDD", WithData({0x34, 0x12}), "  4660"},
      {"UHDDDDDD", WithData({0x12, 0x34}), "  4660"},  // first byte high
      {"SLDDDDDD", WithData({0xFF, 0xFF}), "    -1"},
      {"SLDDDDDD", WithData({0x00, 0x80}), "-32768"},
      {"SLDDDDDD", WithData({0xFF, 0x7F}), " 32767"},
      {"SHDDDDDD", WithData({0x80, 0x00}), "-32768"},
      {"SHDDDDDD", WithData({0xFF, 0xFE}), "    -2"},
      {"ULULULUL", WithData({0xFF, 0xFF, 0, 0, 1, 0, 0, 1}), " 65535     0     1   256"},
      {"DSLXDDDD", WithData({1, 0xFF, 0xFF, 7}), "   1    -1"},
      {"DDDDDDDD", WithData({}), ""},
      {"BBBBBBBB", WithData({}), ""},
      // A pair past the length shows nothing rather than a stale byte.
      {"DDULDDDD", WithData({1, 2, 3}), "   1   2"},
      {"DDDDDDSH", WithData({0, 0, 0, 0, 0, 0, 0x12}), "   0   0   0   0   0   0"},
      // Shapes the editor never makes decode to nothing where unknown.
      {"HDDDDDDD", WithData({1, 2}), "   2"},
      {"UDDDDDDD", WithData({1, 2}), "   2"},
      {"?DDDDDDD", WithData({1, 2}), "   2"},
      {"DD", WithData({1, 2, 3, 4}), "   1   2"},
      {"", WithData({1}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeWithMask(c.msg, c.mask), c.text) << "mask " << c.mask;
  }
}

TEST(DecodeWithMask, LongestCellFitsWhole) {
  const T_CANMSG m = WithData({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(DecodeWithMask(m, "BBBBBBBB"),
            " 11111111 11111111 11111111 11111111 11111111 11111111 11111111 11111111");
  EXPECT_EQ(DecodeWithMask(m, "CCCCCCCC"),
            " \xC3\xBF \xC3\xBF \xC3\xBF \xC3\xBF \xC3\xBF \xC3\xBF \xC3\xBF \xC3\xBF");
}

struct OneCell : IRxGrid {
  int col = -1, row = -1;
  std::string text;
  void SetRowCount(int) override {}
  void SetCell(int c, int r, std::string_view t) override {
    col = c;
    row = r;
    text = std::string(t);
  }
};

TEST(ShowDecoded, WritesTheRowsMaskIntoTheDecodedColumn) {
  TRxMonitor mon;
  T_CANMSG a = WithData({1, 2});
  a.ID = 1;
  T_CANMSG b = WithData({0x34, 0x12});
  b.ID = 2;
  mon.RxFindOrAdd(a);
  mon.RxFindOrAdd(b);
  mon.StoreMask(1, "ULDDDDDD");
  OneCell grid;
  ShowDecoded(mon, 1, grid);
  EXPECT_EQ(grid.col, ColDecoded);
  EXPECT_EQ(grid.row, 2);
  EXPECT_EQ(grid.text, "  4660");
  ShowDecoded(mon, 0, grid);
  EXPECT_EQ(grid.row, 1);
  EXPECT_EQ(grid.text, "   1   2");
}

}  // namespace
