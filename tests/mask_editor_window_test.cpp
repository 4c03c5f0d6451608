// The mask editor window, offscreen: typing through the rules, OK and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <ostream>

#include "monitor/mask_editor_window.h"

// Fontconfig keeps the font patterns Qt matched until the process ends; that
// is no leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

// Readable failures for texts of the window.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Each test gets a fresh fixture and so a new TFormEditMask, while the QApplication is made once
// per process and kept until it ends.
class MaskEditorWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "mask_editor_window_test";
    static char* argv[] = {name, nullptr};
    // QApplication keeps argc and argv for its whole life, so they are static; a QApplication
    // already created elsewhere is reused rather than doubled.
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }

  // Runs DoEdit(start) and, once the window is up, the user's actions.
  void Edit(const std::string& start, const std::function<void()>& user) {
    bool ran = false;
    // The zero-delay timer fires only once an event loop runs, here the modal loop of DoEdit, so
    // the user's actions happen while the window is up; ran proves it fired before DoEdit
    // returned.
    QTimer::singleShot(0, &form, [&] {
      ran = true;
      EXPECT_TRUE(form.isVisible());
      EXPECT_TRUE(form.isModal());
      user();
      // If the actions left the window open, reject closes it so DoEdit returns and the test fails
      // instead of hanging.
      if (form.isVisible()) {
        ADD_FAILURE() << "the window stayed open";
        form.reject();
      }
    });
    form.DoEdit(start);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(form.isVisible());
  }

  // Found by object name; a renamed box gives null, which LooksAsDesigned catches with its ASSERT.
  QLineEdit* box() { return form.findChild<QLineEdit*>("meBB"); }
  QPushButton* button(const char* name) { return form.findChild<QPushButton*>(name); }

  // Places the caret first, so each key lands on a known place whatever the previous key did to
  // the caret.
  void Type(int caret, char key) {
    box()->setCursorPosition(caret);
    QTest::keyClick(box(), key);
  }

  static inline QApplication* app_ = nullptr;
  TFormEditMask form;
};

TEST_F(MaskEditorWindowTest, LooksAsDesigned) {
  EXPECT_EQ(form.windowTitle(), "Mask");
  EXPECT_EQ(form.size(), QSize(296, 133));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(box()->inputMask(), ">aaaaaaaa;_");
  EXPECT_EQ(form.findChild<QLabel*>("Label8")->text(), "0 1 2 3 4 5 6 7 ");
  const char* legend[][2] = {{"Label1", "D  decimal"},      {"Label2", "B  binary"},
                             {"Label9", "C  char"},         {"Label3", "UL unsigned L-H"},
                             {"Label4", "UH unsigned H-L"}, {"Label5", "SL signed L-H"},
                             {"Label6", "SH signed H-L"},   {"Label7", "X  skip"}};
  int lastY = -1;
  for (auto& l : legend) {
    QLabel* label = form.findChild<QLabel*>(l[0]);
    ASSERT_NE(label, nullptr) << l[0];
    EXPECT_EQ(label->text(), l[1]);
    EXPECT_GT(label->y(), lastY) << "legend order at " << l[0];
    lastY = label->y();
  }
  ASSERT_NE(button("bt_Cancel"), nullptr);
  ASSERT_NE(button("Button1"), nullptr);
  EXPECT_EQ(button("bt_Cancel")->text(), "Cancel");
  EXPECT_EQ(button("Button1")->text(), "OK");
  EXPECT_LT(button("bt_Cancel")->x(), button("Button1")->x());
  // Neither button may be default, so Return in the box presses neither of them.
  EXPECT_FALSE(button("Button1")->isDefault() || button("Button1")->autoDefault());
  EXPECT_FALSE(button("bt_Cancel")->isDefault() || button("bt_Cancel")->autoDefault());
}

TEST_F(MaskEditorWindowTest, TypingFollowsTheRulesAndOkStoresTheBox) {
  Edit("DDDDDDDD", [&] {
    // Lower-case u starts a pair as UL over places 2 and 3, and the caret moves to 3, the pair's
    // second place.
    Type(2, 'u');
    EXPECT_EQ(box()->displayText(), "DDULDDDD");
    EXPECT_EQ(box()->cursorPosition(), 3);
    Type(3, 'D');  // refused: second place of a pair
    EXPECT_EQ(box()->displayText(), "DDULDDDD");
    EXPECT_EQ(box()->cursorPosition(), 3);
    Type(3, 'H');
    EXPECT_EQ(box()->displayText(), "DDUHDDDD");
    EXPECT_EQ(box()->cursorPosition(), 4);
    Type(7, 'S');  // refused: no pair on the last place
    Type(0, '7');  // not a mask letter
    EXPECT_EQ(box()->displayText(), "DDUHDDDD");
    // Typing D over the U of the UH pair breaks it; the orphaned H at place 3 becomes X.
    Type(2, 'D');
    EXPECT_EQ(box()->displayText(), "DDDXDDDD");
    EXPECT_EQ(box()->cursorPosition(), 3);

    // Each key is tried with a bare caret and with everything selected; neither deletes a letter.
    for (Qt::Key k : {Qt::Key_Backspace, Qt::Key_Delete}) {
      box()->setCursorPosition(5);
      QTest::keyClick(box(), k);
      box()->selectAll();
      QTest::keyClick(box(), k);
      EXPECT_EQ(box()->displayText(), "DDDXDDDD");
    }
    box()->setSelection(1, 4);
    // Releasing the mouse drops the selection of places 1 to 4, leaving only a caret.
    QTest::mouseRelease(box(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_FALSE(box()->hasSelectedText());

    // Escape leaves the window open, so only the two buttons close it.
    QTest::keyClick(&form, Qt::Key_Escape);  // no cancel button
    EXPECT_TRUE(form.isVisible());
    QTest::mouseClick(button("Button1"), Qt::LeftButton);
  });
  EXPECT_EQ(form.EditedMask, "DDDXDDDD");
}

TEST_F(MaskEditorWindowTest, CancelAndClosingKeepTheMaskOkWithoutTypingStoresItAgain) {
  Edit("BCULDDDD", [&] {
    Type(0, 'D');
    // Cancel drops the D typed at place 0, so EditedMask stays as it was passed in.
    QTest::mouseClick(button("bt_Cancel"), Qt::LeftButton);
  });
  EXPECT_EQ(form.EditedMask, "BCULDDDD");

  Edit("SHDDDDDD", [&] {
    Type(0, 'X');
    // Closing the window, like Cancel, keeps the mask passed in.
    form.close();
  });
  EXPECT_EQ(form.EditedMask, "SHDDDDDD");

  Edit("SHDDDDDD", [&] { QTest::mouseClick(button("Button1"), Qt::LeftButton); });
  EXPECT_EQ(form.EditedMask, "SHDDDDDD");

  // A short mask shows blanks in the empty places and keeps its letters in place.
  Edit("UL", [&] {
    EXPECT_EQ(box()->displayText(), "UL______");
    Type(4, 'c');
    QTest::mouseClick(button("Button1"), Qt::LeftButton);
  });
  // The c typed at place 4 is stored as C, and the blank places come back as underscores.
  EXPECT_EQ(form.EditedMask, "UL__C___");
}

}  // namespace
