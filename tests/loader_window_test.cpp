// The loader tab in the real main window against the simulated adapter,
// offscreen: "Open HEX" on a file, "LOAD" into the simulator's block, and the
// window's guards while an operation runs (buttons, Disconnect ending it).
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/user_prompts.h"
#include "loader/loader_tab.h"
#include "sim/adapter_sim.h"
#include "tests/support/find_child.h"
#include "tests/support/hex_text.h"
#include "tests/support/memory_serial.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_rig.h"
#include "widgets/console_view.h"

namespace {

// pages * 256 bytes from address 0, different on every page.
std::vector<uint8_t> Pattern(int pages) {
  std::vector<uint8_t> img(static_cast<size_t>(pages) * 256);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 13 + i / 256);
  return img;
}

struct LoaderRig : WindowRig {
  explicit LoaderRig(SimConfig c = Quiet()) : WindowRig(std::move(c)) {
    Open("tabZorvan");
    tab = Child<TLoaderTab>(*ff, "tabZorvan");
  }
  ~LoaderRig() { ff.reset(); }  // before the folder its file came from
  void Connect() {
    Child<QListWidget>(*ff, "lbSpeed")->setCurrentRow(8);  // 1000 kbit/s
    ASSERT_TRUE(WindowRig::Connect()) << Errors();
  }
  QString OpenHex(const std::vector<uint8_t>& img) {
    const QString path = dir.filePath(QStringLiteral("fw.hex"));
    std::ofstream(path.toStdString(), std::ios::binary) << HexText(img);
    openNames << path;
    QTest::mouseClick(tab->bt_FileOpen, Qt::LeftButton);
    return path;
  }
  QStringList MemoLines() const { return tab->mMon->Text().split(QLatin1Char('\n')); }

  QTemporaryDir dir;
  QStringList& errors = log->errors;
  QStringList& openNames = log->openNames;
  QString& filter = log->filter;
  QStringList& questions = log->questions;
  QList<bool>& answers = log->answers;
  TLoaderTab* tab = nullptr;
};

TEST(LoaderWindow, OpenHexThenLoadWritesTheImageIntoTheBlock) {
  LoaderRig rig;
  rig.Connect();
  const std::vector<uint8_t> img = Pattern(4);
  rig.OpenHex(img);
  EXPECT_EQ(rig.filter, "HEX (*.hex)");
  EXPECT_EQ(rig.MemoLines(), QStringList{"1024 bytes read    nBl=4"});
  ASSERT_TRUE(rig.tab->bt_LOAD->isEnabled());

  // The load runs inside the click, its waits processing the window's events.
  QTest::mouseClick(rig.tab->bt_LOAD, Qt::LeftButton);
  EXPECT_EQ(rig.MemoLines(), (QStringList{"1024 bytes read    nBl=4", "rply:$7FE block#5", ">>>",
                                          "done; jmp Appl"}));
  const std::vector<uint8_t> mem = rig.sim->BlockMemory(5);
  ASSERT_EQ(mem.size(), 65536u);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), mem.begin()));
  EXPECT_FALSE(rig.ff->PollLoop().IdFilter.has_value());
  EXPECT_TRUE(rig.errors.isEmpty()) << rig.errors.join(QLatin1Char('\n')).toStdString();
}

TEST(LoaderWindow, AFileThatCannotBeReadIsAMessageNotAMemoLine) {
  LoaderRig rig;
  rig.openNames << rig.dir.filePath(QStringLiteral("gone.hex"));
  QTest::mouseClick(rig.tab->bt_FileOpen, Qt::LeftButton);
  ASSERT_EQ(rig.errors.size(), 1);
  EXPECT_TRUE(rig.errors[0].contains(QStringLiteral("gone.hex"))) << rig.errors[0].toStdString();
  EXPECT_TRUE(rig.errors[0].contains(QStringLiteral("No such file or directory")));
  EXPECT_EQ(rig.tab->mMon->Text(), "");
  EXPECT_FALSE(rig.tab->bt_LOAD->isEnabled());
}

// Disconnect, or closing the window, while a load waits for a bootloader that
// never answers.
TEST(LoaderWindow, WhileALoadRunsItsButtonsRestAndDisconnectOrClosingEndsIt) {
  for (const bool closeWindow : {false, true}) {
    SCOPED_TRACE(closeWindow ? "closing the window" : "Disconnect");
    SimConfig c = LoaderRig::Quiet();
    c.blocks.clear();  // nobody answers: the load would try 5 times
    LoaderRig rig(c);
    rig.Connect();
    rig.OpenHex(Pattern(1));
    rig.tab->se_dt->setValue(5000);

    bool sawDisabled = false, sawFilter = false;
    QTimer::singleShot(300, rig.ff.get(), [&] {
      sawDisabled = !rig.tab->bt_LOAD->isEnabled() && !rig.tab->bt_FileOpen->isEnabled() &&
                    !rig.tab->bt_jB_ackN->isEnabled() && !rig.tab->btLock->isEnabled() &&
                    !rig.tab->bt_jApp->isEnabled();
      sawFilter = rig.ff->PollLoop().IdFilter == 0x7FEu;
      if (closeWindow) {
        rig.answers << true;  // "Close the window anyway?"
        rig.ff->close();
      } else {
        QTest::mouseClick(Child<QPushButton>(*rig.ff, "btDisconnect"), Qt::LeftButton);
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(rig.tab->bt_LOAD, Qt::LeftButton);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();

    EXPECT_TRUE(sawDisabled);
    EXPECT_TRUE(sawFilter);
    // Five tries of 5 s would take 25 s; the load ended at its next wait.
    EXPECT_LT(ms, 5000);
    EXPECT_FALSE(rig.ff->Connected());
    EXPECT_FALSE(rig.ff->PollLoop().IdFilter.has_value());
    EXPECT_FALSE(rig.MemoLines().contains(QStringLiteral("done; jmp Appl")));
    EXPECT_EQ(rig.MemoLines().last().toStdString(), "load stopped by Disconnect");
    EXPECT_EQ(rig.questions.size(), closeWindow ? 1 : 0);
    EXPECT_FALSE(rig.ff->isVisible() && closeWindow);
    for (QPushButton* b : {rig.tab->bt_LOAD, rig.tab->bt_FileOpen, rig.tab->bt_jB_ackN,
                           rig.tab->btLock, rig.tab->bt_jApp})
      EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  }
}

// Closing the window during a load asks first; "no" (the default) keeps the
// window and lets the load finish.
TEST(LoaderWindow, ClosingDuringALoadAsksAndNoLetsItFinish) {
  LoaderRig rig;
  rig.Connect();
  const std::vector<uint8_t> img = Pattern(8);
  rig.OpenHex(img);
  QTimer::singleShot(200, rig.ff.get(), [&] { rig.ff->close(); });
  QTest::mouseClick(rig.tab->bt_LOAD, Qt::LeftButton);
  ASSERT_EQ(rig.questions.size(), 1);
  EXPECT_TRUE(rig.questions[0].contains(QStringLiteral("block 5")))
      << rig.questions[0].toStdString();
  EXPECT_TRUE(rig.ff->isVisible());
  EXPECT_TRUE(rig.ff->Connected());
  EXPECT_EQ(rig.MemoLines().last().toStdString(), "done; jmp Appl");
  const std::vector<uint8_t> mem = rig.sim->BlockMemory(5);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), mem.begin()));

  // Outside a load the window closes without a question.
  rig.ff->close();
  EXPECT_EQ(rig.questions.size(), 1);
  EXPECT_FALSE(rig.ff->isVisible());
}

// During a load the block box (and the reply time box) cannot be changed by
// key, wheel or click, and a value set from code waits for the next
// operation: the whole image lands in the block the load started on.
TEST(LoaderWindow, TheBlockBoxCannotRetargetARunningLoad) {
  SimConfig c = LoaderRig::Quiet();
  SimBlockConfig six;
  six.number = 6;
  c.blocks.push_back(six);
  LoaderRig rig(c);
  rig.Connect();
  const std::vector<uint8_t> before6 = rig.sim->BlockMemory(6);
  const std::vector<uint8_t> img = Pattern(16);
  rig.OpenHex(img);
  QSpinBox* box = rig.tab->seNBlock;
  box->setFocus();  // as after a click into it: the focus stays there

  bool disabled = false, timeDisabled = false;
  int valueAfterInput = -1;
  QTimer::singleShot(300, rig.ff.get(), [&] {
    disabled = !box->isEnabled();
    timeDisabled = !rig.tab->se_dt->isEnabled();
    QTest::keyClick(box, Qt::Key_Up);
    QWheelEvent wheel(QPointF(box->rect().center()), box->mapToGlobal(box->rect().center()),
                      QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(box, &wheel);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 5, 4));  // the up arrow
    valueAfterInput = box->value();
    box->setValue(6);  // from code, through the box's change handler
  });
  QTest::mouseClick(rig.tab->bt_LOAD, Qt::LeftButton);

  EXPECT_TRUE(disabled);
  EXPECT_TRUE(timeDisabled);
  EXPECT_EQ(valueAfterInput, 5);
  ASSERT_EQ(rig.MemoLines().last().toStdString(), "done; jmp Appl");
  const std::vector<uint8_t> mem5 = rig.sim->BlockMemory(5);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), mem5.begin()));
  EXPECT_EQ(rig.sim->BlockMemory(6), before6);
  EXPECT_TRUE(box->isEnabled());
  EXPECT_TRUE(rig.tab->se_dt->isEnabled());
  EXPECT_EQ(box->value(), 6);  // the next operation goes to block 6
}

}  // namespace
