// The transmit table's operations as the buttons run them, what they show in
// the grid and the editor, and SendMsg's counting, against an in-memory port.
#include "transmit/tx_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "link/com_port.h"
#include "tests/support/fake_serial.h"
#include "tests/support/tx_fakes.h"

namespace {

// Length 1, with the first data byte holding the identifier's low byte. A line for 0x123 therefore
// sends data 23.
T_CANMSG Line(uint32_t id, int32_t period, uint8_t txOn = 0, uint8_t ext = 0) {
  T_CANMSG m;
  m.ID = id;
  m.Ext = ext;
  m.DLC = 1;
  m.Data[0] = static_cast<uint8_t>(id);
  m.Period = period;
  m.TxOn = txOn;
  return m;
}

// The grid and editor are attached, so every table operation draws into them. The port is opened,
// and the clock starts at 5000.
class TxTableFixture : public ::testing::Test {
 protected:
  TxTableFixture() : port(serial, clock), tx(port, clock, twoChannels), editor(tx) {
    tx.Attach(&grid, &editor);
    port.OpenPort("pty");
  }
  // A table of the given lines, line `current` selected, as after start-up.
  void Fill(const std::vector<T_CANMSG>& lines, int current = 0) {
    for (const T_CANMSG& m : lines) {
      tx.EditMsg = m;
      tx.btCopyTxClick();
    }
    tx.SelectLine(current);
  }

  FakeSerial serial;
  FakeClock clock{5000};
  std::atomic<bool> twoChannels{false};
  TComPort port;
  TTransmit tx;
  RecordingTxGrid grid;
  FakeTxEditor editor;
};

TEST_F(TxTableFixture, FirstStartHoldsTheDefaultLine) {
  tx.StartUp();
  ASSERT_EQ(tx.TxTable.L, 1);
  EXPECT_EQ(tx.TxTable.cuLine, 0);
  const T_CANMSG& m = tx.TxTable.Lines[0];
  EXPECT_EQ(m.ID, 1u);
  EXPECT_EQ(m.Ext, 0);
  EXPECT_EQ(m.DLC, 8);
  EXPECT_EQ(m.Period, 100);
  EXPECT_EQ(m.TxOn, 0);
  // A new line's Time is the clock plus 10, whatever its period: 5000 gives 5010, 7000 gives 7010
  // and 8000 gives 8010.
  EXPECT_EQ(m.Time, 5010);
  // Grid rows are one header row plus one per line, so line k is drawn in row k + 1.
  EXPECT_EQ(grid.rows, 2);
  // Each cell has a fixed width: the identifier is right-aligned in 8 characters, each data byte
  // is " XX", the period takes 5 characters and the count 6. The cyclic cell is empty when off.
  const std::vector<std::string> row = {"1",     "     001", " 00 00 00 00 00 00 00 00",
                                        "  100", "     0",   ""};
  for (int col = 0; col < 6; ++col) EXPECT_EQ(grid.Cell(col, 1), row[col]) << col;
  EXPECT_EQ(editor.id, "     001");
  EXPECT_EQ(editor.data, row[2]);
  EXPECT_EQ(editor.timeValue, 100);
}

TEST_F(TxTableFixture, StartUpKeepsRestoredLines) {
  tx.TxTable.Lines[0] = Line(0x50, 20);
  tx.TxTable.Lines[1] = Line(0x60, 30);
  tx.TxTable.L = 2;
  tx.StartUp();
  // Lines already in the table are kept. Only an empty table gets the default line.
  EXPECT_EQ(tx.TxTable.L, 2);
  EXPECT_EQ(tx.TxTable.cuLine, 0);
  EXPECT_EQ(tx.EditMsg.ID, 0x50u);
  EXPECT_EQ(grid.rows, 3);
}

TEST_F(TxTableFixture, CopyAppendsTheEditorsRecordAndMakesItCurrent) {
  Fill({Line(0x10, 100), Line(0x20, 200, 1), Line(0x30, 300)}, 1);
  clock.Set(7000);
  // The count comes from the editor's record, not from the line that was copied.
  tx.EditMsg.Count = 42;
  tx.btCopyTxClick();
  ASSERT_EQ(tx.TxTable.L, 4);
  EXPECT_EQ(tx.TxTable.cuLine, 3);
  const T_CANMSG& copy = tx.TxTable.Lines[3];
  EXPECT_EQ(copy.ID, 0x20u);
  EXPECT_EQ(copy.Count, 42);
  EXPECT_EQ(copy.Time, 7010);
  EXPECT_EQ(grid.rows, 5);
  EXPECT_EQ(grid.Cell(TxColTxOn, 4), "*");  // a copy of a cyclic line is cyclic
  EXPECT_EQ(grid.Cell(TxColCount, 4), "    42");
}

// Every caller adds lines through Append: the 257th is refused and nothing
// past the table is written.
TEST(TxTableAppend, TakesTheTablesLinesAndNoMore) {
  // Each of the first TxTableLines appends succeeds, then one more is refused and L stays put.
  auto table = std::make_unique<T_CANTBL>();
  T_CANMSG m;
  for (int k = 0; k < TxTableLines; ++k) {
    m.ID = static_cast<uint32_t>(k);
    ASSERT_TRUE(table->Append(m)) << k;
  }
  m.ID = 0x7FF;
  EXPECT_FALSE(table->Append(m));
  EXPECT_EQ(table->L, TxTableLines);
  EXPECT_EQ(table->Lines[TxTableLines - 1].ID, static_cast<uint32_t>(TxTableLines - 1));
}

TEST_F(TxTableFixture, CopyOnAFullTableIsRefusedAndSaysWhy) {
  // The table starts empty, so 255 copies leave one free line and copying is still allowed.
  for (int k = 0; k < TxTableLines - 1; ++k) tx.btCopyTxClick();
  EXPECT_TRUE(tx.CanCopy());
  EXPECT_TRUE(grid.copyAllowed);
  tx.btCopyTxClick();
  EXPECT_EQ(tx.TxTable.L, TxTableLines);
  EXPECT_FALSE(tx.CanCopy());
  EXPECT_FALSE(grid.copyAllowed);
  // Filling the last line tells the grid that copying is barred, and why. A further copy changes
  // neither L nor the current line.
  EXPECT_EQ(grid.copyReason, TxTableFullText);
  tx.btCopyTxClick();
  EXPECT_EQ(tx.TxTable.L, TxTableLines);
  EXPECT_EQ(tx.TxTable.cuLine, TxTableLines - 1);
  // Room again after a delete.
  tx.btDelTxClick();
  EXPECT_TRUE(grid.copyAllowed);
  EXPECT_EQ(grid.copyReason, "");
}

TEST_F(TxTableFixture, UpdateChangesOnlyTheCurrentLine) {
  Fill({Line(0x10, 100), Line(0x20, 200), Line(0x30, 300)}, 1);
  tx.EditMsg.ID = 0x7AB;
  tx.EditMsg.Count = 9;
  clock.Set(8000);
  // Update writes the editor's record over the current line only and restamps its Time.
  tx.btUpdClick();
  EXPECT_EQ(tx.TxTable.L, 3);
  EXPECT_EQ(tx.TxTable.Lines[0].ID, 0x10u);
  EXPECT_EQ(tx.TxTable.Lines[1].ID, 0x7ABu);
  EXPECT_EQ(tx.TxTable.Lines[1].Time, 8010);
  EXPECT_EQ(tx.TxTable.Lines[2].ID, 0x30u);
  EXPECT_EQ(grid.Cell(TxColId, 2), "     7AB");
  EXPECT_EQ(grid.Cell(TxColCount, 2), "     9");
}

TEST_F(TxTableFixture, UpdateOnAnEmptyTableAppends) {
  tx.EditMsg = Line(0x44, 50);
  // With no line to update, Update appends one and makes it current.
  tx.btUpdClick();
  EXPECT_EQ(tx.TxTable.L, 1);
  EXPECT_EQ(tx.TxTable.cuLine, 0);
  EXPECT_EQ(tx.TxTable.Lines[0].ID, 0x44u);
}

struct DeleteCase {
  int lines;
  int current;
  std::vector<uint32_t> idsAfter;
  int currentAfter;
};

// Deleting shifts the later lines up. The current index stays where it was unless it was the last
// line, in which case it moves to the new last. A table of one line is left alone.
TEST_F(TxTableFixture, DeleteMovesTheLaterLinesUpAndLoadsTheNewCurrentLine) {
  const DeleteCase cases[] = {
      {3, 1, {0x10, 0x30}, 1},  // middle: the third moves up and is current
      {3, 2, {0x10, 0x20}, 1},  // last: the new last line is current
      {3, 0, {0x20, 0x30}, 0},
      {1, 0, {0x10}, 0},  // one line left: nothing happens
  };
  for (const DeleteCase& c : cases) {
    tx.TxTable.Create();
    std::vector<T_CANMSG> lines;
    for (int k = 0; k < c.lines; ++k) lines.push_back(Line(0x10 * (k + 1), 100));
    Fill(lines, c.current);
    tx.EditMsg.ID = 0x555;  // an edit not stored is dropped
    tx.btDelTxClick();
    ASSERT_EQ(tx.TxTable.L, static_cast<int>(c.idsAfter.size())) << c.lines << "/" << c.current;
    for (size_t k = 0; k < c.idsAfter.size(); ++k) EXPECT_EQ(tx.TxTable.Lines[k].ID, c.idsAfter[k]);
    EXPECT_EQ(tx.TxTable.cuLine, c.currentAfter);
    if (c.lines > 1) {
      EXPECT_EQ(tx.EditMsg.ID, c.idsAfter[c.currentAfter]);
      // The grid ends with header + (lines − 1) rows, which is c.lines.
      EXPECT_EQ(grid.rows, c.lines);
    }
  }
}

TEST_F(TxTableFixture, TransmitSendsTheStoredLineNotTheEdit) {
  Fill({Line(0x10, 100), Line(0x123, 200, 1)}, 1);
  const int32_t due = tx.TxTable.Lines[1].Time;
  tx.EditMsg.ID = 0x321;  // not stored with "Update"
  // The current line as stored is sent, not EditMsg. Its count rises in both the table and the
  // editor, and the port's TxLines rises too.
  tx.bt_TXClick();
  // "t", then identifier 123, length 1, data 23, then a carriage return.
  EXPECT_EQ(serial.Writes(), (std::vector<std::string>{"t123123\r"}));
  EXPECT_EQ(tx.TxTable.Lines[1].Count, 1);
  EXPECT_EQ(tx.EditMsg.Count, 1);
  EXPECT_EQ(tx.TxTable.Lines[1].Time, due);  // the schedule is kept
  EXPECT_EQ(port.TxLines.load(), 1);
  // The count cell changes only after RefreshTxCounts.
  tx.RefreshTxCounts();
  EXPECT_EQ(grid.Cell(TxColCount, 2), "     1");
}

TEST_F(TxTableFixture, TransmitOnAClosedPortStillCounts) {
  Fill({Line(0x10, 100)});
  port.ClosePort();
  // With the port closed nothing reaches the serial side, but all three counts still rise.
  tx.bt_TXClick();
  EXPECT_TRUE(serial.Writes().empty());
  EXPECT_EQ(tx.TxTable.Lines[0].Count, 1);
  EXPECT_EQ(tx.EditMsg.Count, 1);
  EXPECT_EQ(port.TxLines.load(), 1);
}

TEST_F(TxTableFixture, SendMsgCountStopsAtItsLargestValue) {
  T_CANMSG m = Line(0x10, 100);
  m.Count = INT_MAX - 1;
  // The test holds TxLock around its direct SendMsg calls.
  TxLockGuard lock(tx.TxLock);
  tx.SendMsg(m);
  // The count stops at INT_MAX instead of wrapping. The editor's count follows the sent record.
  EXPECT_EQ(m.Count, INT_MAX);
  tx.SendMsg(m);
  EXPECT_EQ(m.Count, INT_MAX);
  EXPECT_EQ(tx.EditMsg.Count, INT_MAX);
}

TEST_F(TxTableFixture, SendMsgReadsTheTwoChannelMirror) {
  T_CANMSG m = Line(0x10, 100);
  m.Chan = 1;
  TxLockGuard lock(tx.TxLock);
  tx.SendMsg(m);
  twoChannels = true;
  tx.SendMsg(m);
  // Chan 1 changes nothing while twoChannels is false. Once it is true, the frame is prefixed with
  // '*'.
  EXPECT_EQ(serial.Writes(), (std::vector<std::string>{"t010110\r", "*t010110\r"}));
}

TEST_F(TxTableFixture, ToggleFlipsTheCyclicFlagAndItsCell) {
  Fill({Line(0x10, 100), Line(0x20, 100), Line(0x30, 100)});
  tx.ToggleTxOn(2);
  EXPECT_EQ(tx.TxTable.Lines[2].TxOn, 1);
  EXPECT_EQ(grid.Cell(TxColTxOn, 3), "*");
  tx.ToggleTxOn(2);
  EXPECT_EQ(tx.TxTable.Lines[2].TxOn, 0);
  EXPECT_EQ(grid.Cell(TxColTxOn, 3), "");
  // Index 3 is past L = 3, so nothing is flipped.
  tx.ToggleTxOn(3);  // past the table: nothing
  EXPECT_EQ(tx.TxTable.Lines[3].TxOn, 0);
}

TEST_F(TxTableFixture, ShortDataShowsOnlyItsBytes) {
  T_CANMSG m = Line(0x10, 100);
  m.DLC = 2;
  m.Data[0] = 0x01;
  m.Data[1] = 0x02;
  // Data[2] lies past DLC 2, so it is neither shown nor put in the editor.
  m.Data[2] = 0xFF;
  Fill({m});
  EXPECT_EQ(grid.Cell(TxColData, 1), " 01 02");
  EXPECT_EQ(editor.data, " 01 02");
  EXPECT_EQ(editor.dlc, 2);
}

TEST_F(TxTableFixture, PeriodBoxMinimumFollowsShortPeriods) {
  struct Step {
    int32_t period;
    int minimum;
    int shown;
    int32_t periodAfter;  // EditMsg after the box wrote back its value
  };
  // The box minimum is the period when that is below 10 and above 0, and 10 otherwise. The shown
  // value is clamped between the minimum and PeriodMax. Traced in order: 20000 shows PeriodMax; 0
  // changes the shown value to 10, which is written back; −3 also shows 10, no change, so EditMsg
  // keeps −3.
  const Step steps[] = {
      {5, 5, 5, 5},    {7, 7, 7, 7},     {100, 10, 100, 100}, {20000, 10, PeriodMax, PeriodMax},
      {0, 10, 10, 10}, {-3, 10, 10, -3},  // the shown value did not change: nothing written back
  };
  std::vector<T_CANMSG> lines;
  for (const Step& s : steps) lines.push_back(Line(0x10, s.period));
  Fill(lines);
  for (size_t k = 0; k < std::size(steps); ++k) {
    tx.SelectLine(static_cast<int>(k));
    EXPECT_EQ(editor.timeMin, steps[k].minimum) << k;
    EXPECT_EQ(editor.timeValue, steps[k].shown) << k;
    EXPECT_EQ(tx.EditMsg.Period, steps[k].periodAfter) << k;
  }
}

TEST_F(TxTableFixture, ExtendedLineShowsItsWideIdentifier) {
  // An extended identifier is shown in 8 hex digits, and the editor's extended flag is set.
  Fill({Line(0x18FF1302, 100, 0, 1)});
  EXPECT_EQ(grid.Cell(TxColId, 1), "18FF1302");
  EXPECT_EQ(editor.id, "18FF1302");
  EXPECT_TRUE(editor.ext);
}

}  // namespace
