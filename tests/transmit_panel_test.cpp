// The transmit panel offscreen with real key and mouse events: the editor
// fields obey their typing rules, the boxes write EditMsg and reload the
// editor, the grid's column 5 switches a line cyclic, the current line is
// underlined in red, "Copy" is refused on a full table, "Transmit" sends.
#include "transmit/transmit_panel.h"

#include <gtest/gtest.h>

#include <functional>

#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "link/com_port.h"
#include "tests/support/fake_serial.h"
#include "tests/support/qt_app.h"
#include "widgets/string_grid.h"

namespace {

class PanelFixture : public ::testing::Test {
 protected:
  PanelFixture() : port(serial, clock), tx(port, clock, twoChannels), panel(tx) {
    port.OpenPort("pty");
    panel.resize(760, 260);
    for (int c = 0; c < TxColumns; ++c) panel.sgTx->SetColWidth(c, 60);
    tx.StartUp();
    panel.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
  }

  // A click on a field's text at character position `pos`.
  static void ClickAt(QLineEdit* field, int pos) {
    field->setFocus();
    field->setCursorPosition(pos);
    const QRect r = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(r.center().x(), field->height() / 2));
  }
  void ClickCell(int col, int row) {
    QTest::mouseClick(panel.sgTx->viewport(), Qt::LeftButton, {},
                      panel.sgTx->CellRect(col, row).center());
  }
  void Copies(int n) {
    for (int i = 0; i < n; ++i) panel.btCopyTx->click();
  }

  FakeSerial serial;
  FakeClock clock{1000};
  std::atomic<bool> twoChannels{false};
  TComPort port;
  TTransmit tx;
  TTransmitPanel panel;
};

TEST_F(PanelFixture, StartsWithTheDefaultLineInGridAndEditor) {
  EXPECT_EQ(panel.sgTx->RowCount(), 2);
  EXPECT_EQ(panel.sgTx->Cell(TxColId, 1), "     001");
  EXPECT_EQ(panel.sgTx->Cell(TxColData, 1), " 00 00 00 00 00 00 00 00");
  EXPECT_EQ(panel.ee_ID->text(), "     001");
  EXPECT_EQ(panel.ee_Data->text(), " 00 00 00 00 00 00 00 00");
  EXPECT_EQ(panel.se_Time->value(), 100);
  EXPECT_EQ(panel.se_DLC->value(), 8);
  EXPECT_FALSE(panel.cb_Ex->isChecked());
  EXPECT_EQ(panel.bt_Ncan->text(), "1");
  EXPECT_TRUE(panel.cb_TxEn->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{panel.btCopyTx, panel.btDelTx, panel.bt_TX,
                                                    panel.btUpd, panel.ee_ID, panel.ee_Data})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

TEST_F(PanelFixture, IdentifierFieldTakesDigitsOnlyInPlace) {
  ClickAt(panel.ee_ID, 1);  // into the blanks: onto the first digit
  EXPECT_EQ(panel.ee_ID->cursorPosition(), 5);
  QTest::keyClicks(panel.ee_ID, "7ff");
  EXPECT_EQ(panel.ee_ID->text(), "     7FF");
  EXPECT_EQ(tx.EditMsg.ID, 0x7FFu);
  for (Qt::Key k : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_End, Qt::Key_Up})
    QTest::keyClick(panel.ee_ID, k);
  QTest::keyClick(panel.ee_ID, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClicks(panel.ee_ID, "g-");
  EXPECT_EQ(panel.ee_ID->text(), "     7FF");
  QTest::keyClick(panel.ee_ID, Qt::Key_Home);
  EXPECT_EQ(panel.ee_ID->cursorPosition(), 5);
  QTest::keyClick(panel.ee_ID, Qt::Key_Left);
  EXPECT_EQ(panel.ee_ID->cursorPosition(), 5);
  QTest::keyClick(panel.ee_ID, Qt::Key_Right);
  EXPECT_EQ(panel.ee_ID->cursorPosition(), 6);

  // "ex" shows the same identifier in the other layout and back.
  panel.cb_Ex->click();
  EXPECT_EQ(panel.ee_ID->text(), "000007FF");
  EXPECT_EQ(tx.EditMsg.Ext, 1);
  ClickAt(panel.ee_ID, 0);
  QTest::keyClicks(panel.ee_ID, "21FFFFFFF");  // the 2 is refused at the top digit
  EXPECT_EQ(tx.EditMsg.ID, 0x1FFFFFFFu);
  panel.cb_Ex->click();
  EXPECT_EQ(panel.ee_ID->text(), "     7FF");
  EXPECT_EQ(tx.EditMsg.ID, 0x1FFFFFFFu) << "upper bits are kept";
}

TEST_F(PanelFixture, DataFieldFollowsTheLengthBox) {
  panel.se_DLC->setFocus();
  for (int i = 0; i < 6; ++i) QTest::keyClick(panel.se_DLC, Qt::Key_Down);
  EXPECT_EQ(panel.se_DLC->value(), 2);
  EXPECT_EQ(tx.EditMsg.DLC, 2);
  EXPECT_EQ(panel.ee_Data->text(), " 00 00");
  QTest::keyClicks(panel.se_DLC, "5");  // arrows only
  EXPECT_EQ(panel.se_DLC->value(), 2);

  ClickAt(panel.ee_Data, 0);
  EXPECT_EQ(panel.ee_Data->cursorPosition(), 1);
  QTest::keyClicks(panel.ee_Data, "12ab");
  EXPECT_EQ(panel.ee_Data->text(), " 12 AB");
  EXPECT_EQ(panel.ee_Data->cursorPosition(), 5);
  EXPECT_EQ(tx.EditMsg.Data[0], 0x12);
  EXPECT_EQ(tx.EditMsg.Data[1], 0xAB);
  const int left[] = {4, 2, 1, 1};
  for (int want : left) {
    QTest::keyClick(panel.ee_Data, Qt::Key_Left);
    EXPECT_EQ(panel.ee_Data->cursorPosition(), want);
  }
  const int right[] = {2, 4, 5, 5};
  for (int want : right) {
    QTest::keyClick(panel.ee_Data, Qt::Key_Right);
    EXPECT_EQ(panel.ee_Data->cursorPosition(), want);
  }

  tx.EditMsg.Data[5] = 0x55;
  panel.se_DLC->setValue(8);  // the former bytes show again
  EXPECT_EQ(panel.ee_Data->text(), " 12 AB 00 00 00 55 00 00");
}

TEST_F(PanelFixture, PeriodBoxTakesATypedPeriodBelowItsLowerEnd) {
  panel.se_Time->setFocus();
  panel.se_Time->selectAll();
  QTest::keyClicks(panel.se_Time, "5");
  EXPECT_EQ(tx.EditMsg.Period, 5);
  EXPECT_EQ(panel.se_Time->Minimum(), 10);  // not yet committed
  QTest::keyClick(panel.se_Time, Qt::Key_Up);
  EXPECT_EQ(panel.se_Time->Minimum(), 5);
  EXPECT_EQ(panel.se_Time->value(), 15);
  EXPECT_EQ(tx.EditMsg.Period, 15);

  // 0 or less, or no number, goes to the lower end when the box is left.
  const struct {
    const char* typed;
    int32_t whileTyped;
  } cases[] = {{"0", 0}, {"-20", -20}, {"", 5}};
  for (const auto& c : cases) {
    panel.se_Time->setFocus();
    panel.se_Time->selectAll();
    QTest::keyClick(panel.se_Time, Qt::Key_Delete);
    QTest::keyClicks(panel.se_Time, c.typed);
    EXPECT_EQ(tx.EditMsg.Period, c.whileTyped) << c.typed;
    panel.ee_ID->setFocus();
    EXPECT_EQ(panel.se_Time->value(), 5) << c.typed;
    EXPECT_EQ(tx.EditMsg.Period, 5) << c.typed;
  }

  // Loading a line with period 100 brings the lower end back to 10.
  panel.btCopyTx->click();
  tx.TxTable.Lines[0].Period = 100;
  tx.SelectLine(0);
  EXPECT_EQ(panel.se_Time->Minimum(), 10);
  EXPECT_EQ(panel.se_Time->value(), 100);
}

// Typing 100 passes through 1 and 10: the lower end follows a typed value
// only when it is committed, so 100 keeps the lower end 10.
TEST_F(PanelFixture, PeriodBoxLowerEndFollowsOnlyACommittedValue) {
  const auto type = [&](const char* text) {
    panel.se_Time->setFocus();
    panel.se_Time->selectAll();
    QTest::keyClick(panel.se_Time, Qt::Key_Delete);
    QTest::keyClicks(panel.se_Time, text);
  };
  // Committed by leaving the box, then stepped down ten times and more.
  type("100");
  EXPECT_EQ(panel.se_Time->Minimum(), 10);
  panel.ee_ID->setFocus();
  EXPECT_EQ(panel.se_Time->Minimum(), 10);
  panel.se_Time->setFocus();
  for (int i = 0; i < 12; ++i) QTest::keyClick(panel.se_Time, Qt::Key_Down);
  EXPECT_EQ(panel.se_Time->value(), 10);
  EXPECT_EQ(tx.EditMsg.Period, 10);
  // Emptied and left: the lower end, 10.
  type("");
  panel.ee_ID->setFocus();
  EXPECT_EQ(panel.se_Time->value(), 10);

  // Each way of committing a typed 5 lowers the lower end to 5.
  struct Commit {
    const char* how;
    std::function<void()> run;
  };
  const Commit commits[] = {
      {"Return", [&] { QTest::keyClick(panel.se_Time, Qt::Key_Return); }},
      {"leaving the box", [&] { panel.ee_ID->setFocus(); }},
      {"Update", [&] { panel.btUpd->click(); }},
  };
  for (const Commit& c : commits) {
    tx.SelectLine(0);  // period 10 or 100: lower end 10 again
    ASSERT_EQ(panel.se_Time->Minimum(), 10) << c.how;
    type("5");
    EXPECT_EQ(panel.se_Time->Minimum(), 10) << c.how;
    c.run();
    EXPECT_EQ(panel.se_Time->Minimum(), 5) << c.how;
    EXPECT_EQ(panel.se_Time->value(), 5) << c.how;
    EXPECT_EQ(tx.EditMsg.Period, 5) << c.how;
    tx.TxTable.Lines[0].Period = 100;
  }
  // "Update" stored what the box shows.
  panel.se_Time->setFocus();
  type("7");
  panel.btUpd->click();
  EXPECT_EQ(tx.TxTable.Lines[0].Period, 7);
  EXPECT_EQ(panel.se_Time->value(), 7);
}

TEST_F(PanelFixture, ChannelButtonAlternates) {
  panel.bt_Ncan->click();
  EXPECT_EQ(panel.bt_Ncan->text(), "2");
  EXPECT_EQ(tx.EditMsg.Chan, 1);
  panel.bt_Ncan->click();
  EXPECT_EQ(panel.bt_Ncan->text(), "1");
  EXPECT_EQ(tx.EditMsg.Chan, 0);
}

TEST_F(PanelFixture, ColumnFiveSwitchesCyclicAndSelects) {
  Copies(2);
  ASSERT_EQ(tx.TxTable.L, 3);
  tx.TxTable.Lines[1].ID = 0x222;  // tell the lines apart
  ClickCell(TxColTxOn, 2);
  EXPECT_EQ(tx.TxTable.Lines[1].TxOn, 1);
  EXPECT_EQ(panel.sgTx->Cell(TxColTxOn, 2), "*");
  EXPECT_EQ(tx.TxTable.cuLine, 1);
  EXPECT_EQ(panel.ee_ID->text(), "     222");
  ClickCell(TxColTxOn, 2);
  EXPECT_EQ(tx.TxTable.Lines[1].TxOn, 0);
  EXPECT_EQ(panel.sgTx->Cell(TxColTxOn, 2), "");

  ClickCell(TxColId, 3);  // elsewhere: selects only
  EXPECT_EQ(tx.TxTable.cuLine, 2);
  EXPECT_EQ(tx.TxTable.Lines[2].TxOn, 0);

  // The header row does nothing.
  QHeaderView* header = panel.sgTx->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(TxColTxOn) + 5, header->height() / 2));
  EXPECT_EQ(tx.TxTable.cuLine, 2);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(tx.TxTable.Lines[k].TxOn, 0);

  // Leaving the grid leaves no cell highlighted.
  panel.sgTx->setFocus();
  panel.ee_Data->setFocus();
  EXPECT_EQ(panel.sgTx->Selection(), QPoint(-1, -1));
}

TEST_F(PanelFixture, CurrentLineIsUnderlinedInRed) {
  Copies(2);
  auto redUnder = [this](int row) {
    const QRect r = panel.sgTx->CellRect(TxColData, row);
    const QImage img = panel.sgTx->viewport()->grab().toImage();
    return img.pixelColor(r.center().x(), r.top() + 16) == QColor(255, 0, 0);
  };
  tx.SelectLine(1);
  panel.sgTx->viewport()->repaint();
  EXPECT_TRUE(redUnder(2));
  EXPECT_FALSE(redUnder(1));
  ClickCell(TxColId, 1);
  EXPECT_TRUE(redUnder(1));
  EXPECT_FALSE(redUnder(2));
}

TEST_F(PanelFixture, CopyIsRefusedWhileTheTableIsFull) {
  Copies(TxTableLines - 1);
  ASSERT_EQ(tx.TxTable.L, TxTableLines);
  EXPECT_FALSE(panel.btCopyTx->isEnabled());
  EXPECT_EQ(panel.btCopyTx->toolTip(), TxTableFullText);
  panel.btDelTx->click();
  EXPECT_EQ(tx.TxTable.L, TxTableLines - 1);
  EXPECT_TRUE(panel.btCopyTx->isEnabled());
  EXPECT_TRUE(panel.btCopyTx->toolTip().isEmpty());
}

TEST_F(PanelFixture, TransmitSendsTheStoredLineNotTheEdit) {
  ClickAt(panel.ee_ID, 5);
  QTest::keyClicks(panel.ee_ID, "123");  // not stored with "Update"
  panel.bt_TX->click();
  ASSERT_FALSE(serial.Writes().empty());
  EXPECT_EQ(serial.Writes().back(), "t00180000000000000000\r");
  EXPECT_EQ(tx.TxTable.Lines[0].Count, 1);
  panel.btUpd->click();
  panel.bt_TX->click();
  EXPECT_EQ(serial.Writes().back(), "t12380000000000000000\r");
  EXPECT_EQ(tx.TxTable.Lines[0].Count, 2);
}

// The FD row: "FD" turns the editor's line into an FD line (the classic
// data and length boxes rest, the FD box takes over), a count that is no FD
// length is said and sent with zeros added, text that cannot be read is
// named and stores nothing, and the line reaches the grid and the port as FD.
TEST_F(PanelFixture, FdRowMakesAnFdLineOfUpToSixtyFourBytes) {
  EXPECT_FALSE(panel.ee_FdData->isEnabled());
  EXPECT_FALSE(panel.cb_Brs->isEnabled());
  ClickAt(panel.ee_Data, 1);
  QTest::keyClicks(panel.ee_Data, "a1b2");
  panel.cb_Fd->click();
  EXPECT_TRUE(tx.EditMsg.IsFd());
  EXPECT_FALSE(panel.ee_Data->isEnabled());
  EXPECT_FALSE(panel.se_DLC->isEnabled());
  EXPECT_TRUE(panel.cb_Brs->isEnabled());
  // The classic bytes become the FD box's.
  EXPECT_EQ(panel.ee_FdData->text(), "A1 B2 00 00 00 00 00 00");
  EXPECT_EQ(panel.lb_FdNote->text(), "8 bytes");

  panel.cb_Brs->click();
  panel.ee_FdData->setFocus();
  panel.ee_FdData->selectAll();
  QTest::keyClicks(panel.ee_FdData, "01 02 03 04 05 06 07 08 09 0a");
  EXPECT_EQ(panel.lb_FdNote->text().toStdString(),
            "10 bytes typed: sent as 12 (2 zero bytes added)");
  EXPECT_EQ(tx.EditMsg.FdLen, 12);

  // A bad byte: named, and "Update" stores nothing.
  QTest::keyClicks(panel.ee_FdData, " 0g");
  EXPECT_EQ(panel.lb_FdNote->text().toStdString(),
            "byte 11 \"0g\" is no hex byte (one or two digits 0-9, A-F)");
  panel.btUpd->click();
  EXPECT_FALSE(tx.TxTable.Lines[0].IsFd());
  QTest::keyClick(panel.ee_FdData, Qt::Key_Backspace);
  QTest::keyClick(panel.ee_FdData, Qt::Key_Backspace);
  QTest::keyClick(panel.ee_FdData, Qt::Key_Backspace);
  panel.btUpd->click();
  // Stored as sent, and the box shows the zeros it was padded with.
  const T_TXLINE& line = tx.TxTable.Lines[0];
  EXPECT_EQ(line.Fd, TxFdOn | TxFdBrs);
  EXPECT_EQ(line.FdLen, 12);
  EXPECT_EQ(panel.ee_FdData->text(), "01 02 03 04 05 06 07 08 09 0A 00 00");
  EXPECT_EQ(panel.ee_Data->text(), " 01 02 03 04 05 06 07 08");
  EXPECT_EQ(panel.sgTx->Cell(TxColChan, 1), "1 FD BRS");
  EXPECT_EQ(panel.sgTx->Cell(TxColData, 1), " 01 02 03 04 05 06 07 08 09 0A 00 00");
  EXPECT_EQ(panel.sgTx->Cell(TxColFd, 1), "FD BRS, 12 bytes");

  // Without an FD connection "Transmit" sends nothing and says why.
  const size_t before = serial.Writes().size();
  panel.bt_TX->click();
  EXPECT_EQ(serial.Writes().size(), before);
  EXPECT_TRUE(panel.lb_TxNotice->text().startsWith(QStringLiteral("FD line not sent")))
      << panel.lb_TxNotice->text().toStdString();
  tx.SetSpeaksFd(true);
  EXPECT_TRUE(panel.lb_TxNotice->text().isEmpty());
  panel.bt_TX->click();
  ASSERT_EQ(serial.Writes().size(), before + 1);
  EXPECT_EQ(serial.Writes().back(), "b00190102030405060708090A0000\r");

  // Classic again: the first eight bytes, the classic boxes back at work.
  panel.cb_Fd->click();
  EXPECT_FALSE(tx.EditMsg.IsFd());
  EXPECT_FALSE(panel.cb_Brs->isChecked());
  EXPECT_TRUE(panel.ee_Data->isEnabled());
  EXPECT_TRUE(panel.ee_FdData->text().isEmpty());
  EXPECT_EQ(panel.se_DLC->value(), 8);
  panel.btUpd->click();
  panel.bt_TX->click();
  EXPECT_EQ(serial.Writes().back(), "t00180102030405060708\r");
  EXPECT_EQ(panel.sgTx->Cell(TxColFd, 1), "");
}

}  // namespace
