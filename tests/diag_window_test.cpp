// The Diagnostics tab end to end: the real main window against the
// simulated adapter's ECU at 7E0/7E8, offscreen. Reading F190 shows the
// VIN, reading the fault codes fills the table with their status bits, a
// request for an unknown identifier is named as a negative response in the
// log, security access runs a key program (no shell), a download lands in
// the ECU's memory with the progress bar at its end, the controls are off
// while not connected, and the identifiers' names come back at the next
// start.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "diag/diag_tab.h"
#include "sim/adapter_sim.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_folder.h"
#include "tests/support/window_rig.h"

namespace {

struct Rig : WindowRig {
  TDiagTab* tab = nullptr;

  // The Diagnostics tab in front; again: the program's next start.
  void Open() {
    WindowRig::Open("tabDiag");
    tab = Child<TDiagTab>(*ff, "tabDiag");
  }
  // A request runs to its end inside the click (its waits pump events).
  void Click(QPushButton* b) {
    ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_FALSE(tab->Busy());
  }
  QString Log() const { return tab->mmLog->toPlainText(); }
  int DidRow(const QString& did) const {
    for (int r = 0; r < tab->tbDids->rowCount(); ++r)
      if (tab->tbDids->item(r, DidColId)->text() == did) return r;
    return -1;
  }
};

TEST(DiagWindow, VinFaultCodesAndANamedNegativeResponse) {
  Rig rig;
  rig.Open();
  // Nothing can be asked before the adapter is there.
  EXPECT_FALSE(rig.tab->btReadDids->isEnabled());
  EXPECT_FALSE(rig.tab->btSendRaw->isEnabled());
  ASSERT_TRUE(rig.Connect()) << rig.log->errors.join('\n').toStdString();

  rig.Click(rig.tab->btReadDids);
  const int vin = rig.DidRow(QStringLiteral("F190"));
  ASSERT_GE(vin, 0);
  EXPECT_EQ(rig.tab->tbDids->item(vin, DidColValue)->text().toStdString(),
            "\"ZRV1SIM0000042017\"  5A 52 56 31 53 49 4D 30 30 30 30 30 34 32 30 31 37");
  EXPECT_EQ(
      rig.tab->tbDids->item(rig.DidRow(QStringLiteral("F18C")), DidColValue)->text().toStdString(),
      "\"SIM-7E0-0001\"  53 49 4D 2D 37 45 30 2D 30 30 30 31");
  EXPECT_TRUE(rig.Log().contains(QStringLiteral("-> 22 F1 90  ReadDataByIdentifier")))
      << rig.Log().toStdString();

  // Write the writable identifier with a value in the form a read shows
  // (its text in quotes first), then read it back.
  QTest::mouseClick(rig.tab->btAddDid, Qt::LeftButton);
  const int f1a0 = rig.tab->tbDids->rowCount() - 1;
  rig.tab->tbDids->item(f1a0, DidColId)->setText(QStringLiteral("F1A0"));
  rig.tab->tbDids->item(f1a0, DidColValue)
      ->setText(QStringLiteral("\"ABCDEFGH\"  41 42 43 44 45 46 47 48"));
  rig.tab->tbDids->setCurrentCell(f1a0, DidColValue);
  rig.Click(rig.tab->btWriteDid);
  EXPECT_TRUE(rig.Log().contains(QStringLiteral("<- 6E F1 A0  WriteDataByIdentifier positive")))
      << rig.Log().toStdString();
  rig.tab->tbDids->item(f1a0, DidColValue)->setText(QString());
  rig.Click(rig.tab->btReadDids);
  EXPECT_EQ(rig.tab->tbDids->item(f1a0, DidColValue)->text().toStdString(),
            "\"ABCDEFGH\"  41 42 43 44 45 46 47 48");

  rig.Click(rig.tab->btReadDtcs);
  struct Row {
    const char* code;
    const char* status;
    const char* firstBit;
  };
  const Row want[] = {
      {"P0123-00", "2F", "testFailed"},
      {"C0300-01", "09", "testFailed"},
      {"B1234-56", "24", "pendingDTC"},
      {"U0100-00", "88", "confirmedDTC"},
  };
  ASSERT_EQ(rig.tab->tbDtcs->rowCount(), static_cast<int>(std::size(want)))
      << rig.Log().toStdString();
  for (int r = 0; r < rig.tab->tbDtcs->rowCount(); ++r) {
    SCOPED_TRACE(want[r].code);
    EXPECT_EQ(rig.tab->tbDtcs->item(r, DtcColCode)->text().toStdString(), want[r].code);
    EXPECT_EQ(rig.tab->tbDtcs->item(r, DtcColStatus)->text().toStdString(), want[r].status);
    EXPECT_TRUE(
        rig.tab->tbDtcs->item(r, DtcColBits)->text().startsWith(QLatin1String(want[r].firstBit)))
        << rig.tab->tbDtcs->item(r, DtcColBits)->text().toStdString();
  }

  // An identifier the ECU does not hold.
  rig.tab->edRaw->setText(QStringLiteral("22 12 34"));
  rig.Click(rig.tab->btSendRaw);
  EXPECT_EQ(rig.tab->lbRawAnswer->text().toStdString(), "7F 22 31  (requestOutOfRange)");
  EXPECT_TRUE(rig.Log().contains(
      QStringLiteral("<- 7F 22 31  negative response 0x31 requestOutOfRange to 0x22")))
      << rig.Log().toStdString();

  // A disconnect turns the requests off again.
  QTest::mouseClick(Child<QPushButton>(*rig.ff, "btDisconnect"), Qt::LeftButton);
  EXPECT_FALSE(rig.tab->btReadDtcs->isEnabled());
}

TEST(DiagWindow, UnlockWithAKeyProgramThenDownload) {
  namespace fs = std::filesystem;
  const fs::path dir = MakeTempFolder("zorvan-diag-window");
  // The ECU's rule: every seed byte XOR 5A; a space in the name, which a
  // shell would split.
  const fs::path key = dir / "key prog.sh";
  {
    std::ofstream f(key);
    f << "#!/bin/sh\nprintf '%s' \"$2\" | sed 's/../& /g' | "
         "{ for b in $(cat); do printf '%02X' $((0x$b ^ 0x5A)); done; echo; }\n";
  }
  fs::permissions(key, fs::perms::owner_all);
  const fs::path image = dir / "image.bin";
  std::vector<uint8_t> bytes(3000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  {
    std::ofstream f(image, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }

  Rig rig;
  rig.Open();
  ASSERT_TRUE(rig.Connect());
  rig.Click(rig.tab->btSessionProgramming);
  EXPECT_TRUE(rig.Log().contains(QStringLiteral("<- 50 02"))) << rig.Log().toStdString();
  rig.tab->edKeyProgram->setText(QString::fromStdString(key.string()));
  rig.Click(rig.tab->btUnlock);
  EXPECT_TRUE(rig.Log().contains(QStringLiteral("level 01 unlocked"))) << rig.Log().toStdString();
  EXPECT_TRUE(rig.Log().contains(QStringLiteral("<- 67 02"))) << rig.Log().toStdString();

  rig.tab->edImage->setText(QString::fromStdString(image.string()));
  rig.tab->edAddress->setText(QStringLiteral("0x1000"));
  rig.Click(rig.tab->btDownload);
  EXPECT_TRUE(rig.Log().contains(QStringLiteral("download done"))) << rig.Log().toStdString();
  EXPECT_EQ(rig.tab->pbDownload->value(), rig.tab->pbDownload->maximum());
  const std::vector<uint8_t> memory = rig.sim->EcuMemory();
  ASSERT_GE(memory.size(), 0x1000 + bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), memory.begin() + 0x1000));

  // "Stop" once the first block is through: the download ends there, the
  // window takes requests again.
  bytes.assign(64 * 1024, 0xA5);
  {
    std::ofstream f(image, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  QObject::connect(rig.tab->pbDownload, &QProgressBar::valueChanged, rig.tab, [&rig](int v) {
    if (v > 0 && rig.tab->btStop->isEnabled()) QTest::mouseClick(rig.tab->btStop, Qt::LeftButton);
  });
  rig.Click(rig.tab->btDownload);
  EXPECT_TRUE(rig.Log().contains(QStringLiteral("download ended: stopped")))
      << rig.Log().toStdString();
  EXPECT_GT(rig.tab->pbDownload->value(), 0);
  EXPECT_LT(rig.tab->pbDownload->value(), rig.tab->pbDownload->maximum());
  EXPECT_TRUE(rig.tab->btDownload->isEnabled());
  EXPECT_FALSE(rig.tab->btStop->isEnabled());
  fs::remove_all(dir);
}

TEST(DiagWindow, IdentifierNamesComeBackAtTheNextStart) {
  Rig rig;
  rig.Open();
  QTest::mouseClick(rig.tab->btAddDid, Qt::LeftButton);
  const int r = rig.tab->tbDids->rowCount() - 1;
  rig.tab->tbDids->item(r, DidColId)->setText(QStringLiteral("F1A0"));
  rig.tab->tbDids->item(r, DidColName)->setText(QStringLiteral("Writable bytes"));
  rig.tab->tbDids->setCurrentCell(0, DidColId);
  QTest::mouseClick(rig.tab->btRemoveDid, Qt::LeftButton);
  const std::vector<DidName> kept = rig.tab->Dids();
  ASSERT_EQ(kept.back(), (DidName{0xF1A0, "Writable bytes"}));
  rig.Open();
  EXPECT_EQ(rig.tab->Dids(), kept);
}

}  // namespace
