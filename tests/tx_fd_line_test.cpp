// FD transmit lines: what the FD box's text gives (lengths raised to the FD
// lengths, bad text named), marking a line FD and back, the lines SendMsg
// and the cyclic sender put on the port (and refuse on a classic
// connection), and the stored table with FD lines, where a table stored
// before FD, or a classic line, reads exactly as it always did.
#include "transmit/tx_fd_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/com_port.h"
#include "tests/support/fake_serial.h"
#include "transmit/tx_cyclic.h"
#include "transmit/tx_store.h"
#include "transmit/tx_store_file.h"
#include "transmit/tx_table.h"

namespace {

std::vector<uint8_t> Bytes(const uint8_t* p, int n) {
  return std::vector<uint8_t>(p, p + n);
}

// 0x01, 0x02, ... n bytes.
std::string Counting(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "%s%02X", i > 1 ? " " : "", i & 0xFF);
    s += b;
  }
  return s;
}

TEST(FdBoxText, ReadsHexBytesAndRaisesTheLengthToAnFdLength) {
  const struct {
    std::string text;
    int typed, len;    // bytes written, FD length sent
    std::string note;  // what the user is told
  } cases[] = {
      {"", 0, 0, "0 bytes"},
      {"7", 1, 1, "1 byte"},
      {"  01  2,a\tFF ", 4, 4, "4 bytes"},
      {Counting(8), 8, 8, "8 bytes"},
      {Counting(9), 9, 12, "9 bytes typed: sent as 12 (3 zero bytes added)"},
      {Counting(12), 12, 12, "12 bytes"},
      {Counting(13), 13, 16, ""},
      {Counting(21), 21, 24, ""},
      {Counting(25), 25, 32, ""},
      {Counting(33), 33, 48, ""},
      {Counting(47), 47, 48, "47 bytes typed: sent as 48 (1 zero byte added)"},
      {Counting(49), 49, 64, ""},
      {Counting(64), 64, 64, "64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TxFdText t = ParseFdText(c.text);
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.typed, c.typed);
    EXPECT_EQ(t.len, c.len);
    EXPECT_TRUE(IsFdLen(t.len));
    for (int i = 0; i < c.typed; ++i) EXPECT_NE(t.data[i], 0) << i;  // none lost or shifted
    for (int i = c.typed; i < MaxFdLen; ++i) EXPECT_EQ(t.data[i], 0) << i;
    if (!c.note.empty()) {
      EXPECT_EQ(FdTextNote(t), c.note);
    }
  }
  const TxFdText mixed = ParseFdText("  01  2,a\tFF ");
  EXPECT_EQ(Bytes(mixed.data, 4), (std::vector<uint8_t>{0x01, 0x02, 0x0A, 0xFF}));
  // The box shows a line's bytes in the form it reads.
  EXPECT_EQ(FdText(mixed.data, 4), "01 02 0A FF");
  EXPECT_EQ(ParseFdText(FdText(mixed.data, 4)).typed, 4);
}

TEST(FdBoxText, TextThatIsNoByteListIsNamed) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"01 0G", "byte 2 \"0G\" is no hex byte (one or two digits 0-9, A-F)"},
      // Not read as 01 23: the user would not see the split.
      {"123", "byte 1 \"123\" is no hex byte (one or two digits 0-9, A-F)"},
      {"01 -1", "byte 2 \"-1\" is no hex byte (one or two digits 0-9, A-F)"},
      {"0x12", "byte 1 \"0x12\" is no hex byte (one or two digits 0-9, A-F)"},
      {Counting(65), "more than 64 bytes: an FD frame holds at most 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TxFdText t = ParseFdText(c.text);
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.error, c.error);
    EXPECT_EQ(FdTextNote(t), c.error);
  }
}

TEST(FdLengths, EveryCountGoesToTheSmallestFdLengthThatHoldsIt) {
  const std::vector<int> fdLengths = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  for (int n = 0; n <= MaxFdLen; ++n) {
    const bool listed = std::find(fdLengths.begin(), fdLengths.end(), n) != fdLengths.end();
    EXPECT_EQ(IsFdLen(n), listed) << n;
    const int up = *std::lower_bound(fdLengths.begin(), fdLengths.end(), n);
    EXPECT_EQ(FdLenFor(n), up) << n;
  }
  EXPECT_FALSE(IsFdLen(65));
  EXPECT_FALSE(IsFdLen(-1));
}

T_TXLINE Classic(uint32_t id, int dlc) {
  T_TXLINE m;
  m.ID = id;
  m.DLC = static_cast<uint8_t>(dlc);
  for (int i = 0; i < MaxDlc; ++i) m.Data[i] = static_cast<uint8_t>(0xA0 + i);
  m.Period = 100;
  return m;
}

T_TXLINE Fd(uint32_t id, int n, bool brs, uint8_t ext = ExtStandard) {
  T_TXLINE m = Classic(id, 0);
  m.Ext = ext;
  uint8_t data[MaxFdLen];
  for (int i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i + 1);
  MarkFd(m, true, brs);
  SetFdData(m, data, n);
  return m;
}

TEST(FdLine, MarkingKeepsTheBytesBothWays) {
  T_TXLINE m = Classic(0x123, 3);
  MarkFd(m, true, true);
  EXPECT_EQ(m.Fd, TxFdOn | TxFdBrs);
  EXPECT_EQ(m.FdLen, 3);
  EXPECT_EQ(Bytes(m.FdData, 4), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0}));
  // Ten bytes go out as twelve; the classic fields keep the first eight.
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  SetFdData(m, ten, 10);
  EXPECT_EQ(m.FdLen, 12);
  EXPECT_EQ(Bytes(m.FdData, 12), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
  EXPECT_EQ(m.DLC, 8);
  EXPECT_EQ(Bytes(m.Data, 8), Bytes(ten, 8));
  // Classic again: its first eight bytes, nothing cut silently into a frame.
  MarkFd(m, false, true);
  EXPECT_EQ(m.Fd, 0);
  EXPECT_EQ(FrameOfLine(m), FrameFromMsg(m));
  EXPECT_EQ(FrameOfLine(m).len, 8);
  // A shorter FD length mirrors its length, and bytes past it are zero.
  MarkFd(m, true, false);
  EXPECT_EQ(m.FdLen, 8);
  SetFdData(m, ten, 2);
  EXPECT_EQ(m.DLC, 2);
  EXPECT_EQ(m.FdData[2], 0);
}

TEST(FdLine, CellsShowItAsTheReceivedTableShowsFdRows) {
  const T_TXLINE brs = Fd(0x123, 9, true);
  EXPECT_EQ(TxChanText(brs), "1 FD BRS");
  EXPECT_EQ(TxFdKindText(brs), "FD BRS, 12 bytes");
  EXPECT_EQ(TxDataText(brs), " 01 02 03 04 05 06 07 08 09 00 00 00");
  T_TXLINE plain = Fd(0x123, 1, false);
  plain.Chan = 1;
  EXPECT_EQ(TxChanText(plain), "2 FD");
  EXPECT_EQ(TxFdKindText(plain), "FD, 1 byte");
  const T_TXLINE classic = Classic(0x1, 2);
  EXPECT_EQ(TxChanText(classic), "1");
  EXPECT_EQ(TxDataText(classic), " A0 A1");
  EXPECT_EQ(TxFdKindText(classic), "");
}

class FdSendFixture : public ::testing::Test {
 protected:
  struct NoticeGrid final : ITxGrid {
    void SetRowCount(int) override {}
    void SetCell(int, int, std::string_view) override {}
    void SetCopyAllowed(bool, std::string_view) override {}
    void SetTxNotice(std::string_view text) override { notice = std::string(text); }
    std::string notice;
  };

  FdSendFixture() : port(serial, clock), tx(port, clock, twoChannels) {
    tx.Attach(&grid, nullptr);
    port.OpenPort("pty");
  }
  void Put(const std::vector<T_TXLINE>& lines) {
    for (const T_TXLINE& m : lines) ASSERT_TRUE(tx.TxTable.Append(m));
    tx.TxTable.cuLine = 0;
  }

  FakeSerial serial;
  FakeClock clock{1000};
  std::atomic<bool> twoChannels{false};
  TComPort port;
  TTransmit tx;
  NoticeGrid grid;
};

// The lines the adapter gets for FD lines: the length code that holds the
// bytes, zeros added, the bit-rate switch in the type, CAN2's prefix only in
// the two-channel format.
TEST_F(FdSendFixture, FdLinesGoOutAsFdFrameLines) {
  const struct {
    T_TXLINE line;
    uint8_t chan;
    bool two;
    std::string sent;
  } cases[] = {
      {Fd(0x123, 0, false), 0, false, "d1230\r"},
      {Fd(0x123, 3, true), 0, false, "b1233010203\r"},
      {Fd(0x7FF, 10, false), 0, false, "d7FF90102030405060708090A0000\r"},
      {Fd(0x18FF1302, 64, true, ExtExtended), 0, false, ""},
      {Fd(0x123, 1, true), 1, true, "*b123101\r"},
      {Fd(0x123, 1, false), 1, false, "d123101\r"},
  };
  tx.SetSpeaksFd(true);
  for (const auto& c : cases) {
    T_TXLINE line = c.line;
    line.Chan = c.chan;
    twoChannels = c.two;
    const size_t before = serial.Writes().size();
    {
      TxLockGuard lock(tx.TxLock);
      tx.SendMsg(line);
    }
    ASSERT_EQ(serial.Writes().size(), before + 1);
    const std::string got = serial.Writes().back();
    if (c.sent.empty()) {
      // 64 bytes with the switch, extended: B, 8 digits, F, 128 digits.
      EXPECT_EQ(got.substr(0, 10), "B18FF1302F");
      EXPECT_EQ(got.size(), 1 + 8 + 1 + 128 + 1u);
      EXPECT_EQ(got.substr(got.size() - 5), "3F40\r");
    } else {
      EXPECT_EQ(got, c.sent);
    }
    EXPECT_EQ(line.Count, 1);
  }
  EXPECT_EQ(port.TxLines.load(), 6);
  EXPECT_EQ(tx.FdRefusals(), 0);
}

TEST_F(FdSendFixture, ClassicConnectionSendsNoFdLineAndSaysSo) {
  Put({Fd(0x123, 12, true), Classic(0x10, 1)});
  tx.SetSpeaksFd(false);
  tx.bt_TXClick();
  EXPECT_TRUE(serial.Writes().empty());  // not cut to a classic frame either
  EXPECT_EQ(tx.TxTable.Lines[0].Count, 0);
  EXPECT_EQ(port.TxLines.load(), 0);
  EXPECT_EQ(grid.notice, std::string(FdOnClassicText) + "; 1 send refused");
  // The classic line beside it goes out as always.
  tx.TxTable.cuLine = 1;
  tx.bt_TXClick();
  EXPECT_EQ(serial.Writes(), (std::vector<std::string>{"t0101A0\r"}));

  // Both cyclic: each pass sends the classic one and refuses the FD one; the
  // refusals show at the next tick's count refresh.
  tx.TxTable.Lines[0].TxOn = 1;
  tx.TxTable.Lines[1].TxOn = 1;
  std::atomic<bool> busy{false}, enabled{true};
  TTxPasses passes(tx, clock, busy, enabled);
  passes.TxScan(TickAdd(clock.Now(), 50));
  passes.TxScan(TickAdd(clock.Now(), 150));
  EXPECT_EQ(serial.Writes().size(), 3u);
  EXPECT_EQ(tx.FdRefusals(), 3);
  tx.RefreshTxCounts();
  EXPECT_EQ(grid.notice, std::string(FdOnClassicText) + "; 3 sends refused");

  // An FD connection clears the notice, and the same passes send it as FD.
  tx.SetSpeaksFd(true);
  EXPECT_EQ(grid.notice, "");
  passes.TxScan(TickAdd(clock.Now(), 250));
  const std::vector<std::string> w = serial.Writes();
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[3], "b12390102030405060708090A0B0C\r");
  EXPECT_EQ(w[4], "t0101A0\r");
  EXPECT_EQ(tx.TxTable.Lines[0].Count, 1);
}

// The stored table: FD lines come back whole, classic ones are stored with
// the values they always had.
class FdStoreFixture : public FdSendFixture {
 protected:
  FdStoreFixture() : loaded(port, clock, twoChannels) {}
  std::vector<std::string> ValueNames(const std::string& key) {
    std::vector<std::string> names;
    for (const auto& [name, v] : store.AllKeys()[std::string(TxKeyPath) + "\\" + key])
      names.push_back(name);
    return names;
  }
  TMemoryKeyStore store;
  TTransmit loaded;
  int next = 1;
  std::function<int()> draw = [this] { return next++; };
};

TEST_F(FdStoreFixture, FdLinesComeBackWholeAndClassicLinesAsBefore) {
  T_TXLINE full = Fd(0x18FF1302, 64, true, ExtExtended);
  for (int i = 0; i < MaxFdLen; ++i) full.FdData[i] = static_cast<uint8_t>(0xFF - i);
  std::memcpy(full.Data, full.FdData, MaxDlc);
  const std::vector<T_TXLINE> lines = {full, Fd(0x123, 10, false), Fd(0x124, 0, true),
                                       Classic(0x125, 5)};
  Put(lines);
  ASSERT_TRUE(SaveTxTable(tx, store, draw));
  // A classic line has exactly the values of a table stored before FD.
  EXPECT_EQ(ValueNames("ID125__4"),
            (std::vector<std::string>{"dataH", "dataL", "DLC", "ex", "ID", "time"}));
  // An FD line only the words its length needs.
  EXPECT_EQ(ValueNames("ID123__2").size(), 6 + 2 + 3u);

  const TxLoadReport report = LoadTxTable(loaded, store);
  EXPECT_TRUE(report.corrected.empty());
  EXPECT_TRUE(report.leftOut.empty());
  ASSERT_EQ(loaded.TxTable.L, 4);
  // Loaded in key-name order: ID123, ID124, ID125, ID18FF1302.
  const T_TXLINE* order[] = {&lines[1], &lines[2], &lines[3], &lines[0]};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const T_TXLINE& want = *order[k];
    const T_TXLINE& got = loaded.TxTable.Lines[k];
    EXPECT_EQ(static_cast<const T_CANMSG&>(got), static_cast<const T_CANMSG&>(want));
    EXPECT_EQ(got.Fd, want.Fd);
    EXPECT_EQ(got.FdLen, want.FdLen);
    EXPECT_EQ(Bytes(got.FdData, MaxFdLen), Bytes(want.FdData, MaxFdLen));
  }
}

TEST_F(FdStoreFixture, StoredFdValuesAreBroughtIntoRange) {
  const struct {
    std::vector<std::pair<std::string, uint32_t>> values;
    uint8_t fd, len;
    std::string fix;  // the corrected line's note, or what was left out
  } cases[] = {
      {{{"fd", 1}, {"fdLen", 10}, {"fdData0", 0x04030201}},
       TxFdOn,
       12,
       "line 1 (ID123__1): FD length 10 read as 12"},
      {{{"fd", 3}, {"fdLen", 200}},
       TxFdOn | TxFdBrs,
       64,
       "line 1 (ID123__1): FD length 200 read as 64"},
      {{{"fd", 7}, {"fdLen", 8}}, TxFdOn | TxFdBrs, 8, "line 1 (ID123__1): FD flags 7 read as 3"},
      // A switch without FD: a classic line.
      {{{"fd", 2}, {"fdLen", 12}}, 0, 0, "line 1 (ID123__1): FD flags 2 read as 0 (classic)"},
      {{{"fd", 1}}, TxFdOn, 3, "line 1 (ID123__1): no FD length, 3 taken"},
      {{{"fd", 0}}, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fix);
    store.DeleteKeyTree(TxKeyPath);
    store.OpenKeyCreate(std::string(TxKeyPath) + "\\ID123__1");
    for (const auto& [n, v] : std::vector<std::pair<std::string, uint32_t>>{
             {"ID", 0x123}, {"ex", 0}, {"DLC", 3}, {"dataL", 0x00CCBBAA}, {"time", 100}})
      store.WriteInt(n, v);
    for (const auto& [n, v] : c.values) store.WriteInt(n, v);
    TTransmit fresh(port, clock, twoChannels);
    const TxLoadReport report = LoadTxTable(fresh, store);
    std::vector<std::string> said = report.corrected;
    said.insert(said.end(), report.leftOut.begin(), report.leftOut.end());
    EXPECT_EQ(said, c.fix.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fix});
    ASSERT_EQ(fresh.TxTable.L, 1);
    const T_TXLINE& m = fresh.TxTable.Lines[0];
    EXPECT_EQ(m.Fd, c.fd);
    if (c.fd != 0) {
      EXPECT_EQ(m.FdLen, c.len);
      EXPECT_TRUE(IsFdLen(m.FdLen));
      for (int i = c.len; i < MaxFdLen; ++i) EXPECT_EQ(m.FdData[i], 0) << i;
    } else {
      // Classic: the values it always had, nothing of the FD ones.
      EXPECT_EQ(m.DLC, 3);
      EXPECT_EQ(Bytes(m.Data, 4), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0}));
    }
  }
}

// A file written before FD lines existed loads line for line as classic, and
// saved again it is the same text.
TEST_F(FdStoreFixture, TableStoredBeforeFdLoadsAsClassic) {
  const std::string old =
      "; Zorvan Scanner transmit table\n"
      "[Software]\n"
      "[Software\\Zorvan_scanner]\n"
      "[Software\\Zorvan_scanner\\TX]\n"
      "[Software\\Zorvan_scanner\\TX\\ID123__1]\n"
      "\"dataH\"=dword:08070605\n"
      "\"dataL\"=dword:04030201\n"
      "\"DLC\"=dword:00000008\n"
      "\"ex\"=dword:00000000\n"
      "\"ID\"=dword:00000123\n"
      "\"time\"=dword:00000064\n"
      "[Software\\Zorvan_scanner\\TX\\ID18FF1302__2]\n"
      "\"dataH\"=dword:00000000\n"
      "\"dataL\"=dword:0000bbaa\n"
      "\"DLC\"=dword:00000002\n"
      "\"ex\"=dword:00000001\n"
      "\"ID\"=dword:18ff1302\n"
      "\"time\"=dword:000003e8\n";
  TMemoryKeyStore file;
  int bad = 0;
  ASSERT_TRUE(ParseKeyStore(old, file, &bad)) << bad;
  const TxLoadReport report = LoadTxTable(loaded, file);
  EXPECT_TRUE(report.corrected.empty());
  EXPECT_TRUE(report.leftOut.empty());
  ASSERT_EQ(loaded.TxTable.L, 2);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(loaded.TxTable.Lines[k].Fd, 0) << k;
    EXPECT_FALSE(FrameOfLine(loaded.TxTable.Lines[k]).fd) << k;
  }
  EXPECT_EQ(loaded.TxTable.Lines[0].DLC, 8);
  EXPECT_EQ(loaded.TxTable.Lines[0].Data[7], 8);
  EXPECT_EQ(loaded.TxTable.Lines[1].ID, 0x18FF1302u);
  EXPECT_EQ(loaded.TxTable.Lines[1].Period, 1000);

  TMemoryKeyStore again;
  next = 1;
  ASSERT_TRUE(SaveTxTable(loaded, again, draw));
  EXPECT_EQ(FormatKeyStore(again), old);
}

}  // namespace
