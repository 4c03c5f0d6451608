// The transmit editor's typing and clicking rules without a window: typed
// sequences into the identifier and data fields, the arrow and Home keys,
// clicks into blanks, and the period box's moving lower end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transmit/tx_editor_keys.h"

namespace {

// Types each character in turn, as the field would see them.
TxField Type(TxField f, const std::string& keys, int dlc = -1) {
  for (char c : keys) {
    // Each key goes through the press rule on its own: a dlc of -1 sends it to the identifier
    // field, any other value to the data field with that many bytes. The press outcome is thrown
    // away here; the outcome tests check it.
    if (dlc < 0) {
      IdKeyPress(f, c);
    } else {
      DataKeyPress(f, dlc, c);
    }
  }
  return f;
}

// text and caret give the field before typing, and wantId is what IdFromText reads from the text
// after it.
struct TypingCase {
  const char* name;
  const char* text;
  int caret;
  const char* keys;
  const char* wantText;
  int wantCaret;
  uint32_t wantId;
};

TEST(TxEditorKeys, IdTyping) {
  // A standard identifier is eight characters with five leading blanks, so its digits sit at
  // indexes 5 to 7; an extended one fills all eight. For "7FF3" from caret 5, 7 goes to 5, F to 6,
  // F to 7, and the caret stays at 7, so 3 overwrites the last digit and gives "     7F3".
  const TypingCase cases[] = {
      {"standard 7FF", "     001", 5, "7FF", "     7FF", 7, 0x7FF},
      {"fourth digit overwrites the last", "     001", 5, "7FF3", "     7F3", 7, 0x7F3},
      {"lower case taken as upper", "     001", 5, "abc", "     ABC", 7, 0xABC},
      // The first digit of a standard identifier takes any of the 16.
      {"standard first digit unrestricted", "     001", 5, "F", "     F01", 6, 0xF01},
      {"extended top digit 2 dropped", "00000000", 0, "2", "00000000", 0, 0},
      {"extended 29 bits", "00000000", 0, "1FFFFFFF", "1FFFFFFF", 7, 0x1FFFFFFF},
      {"backspace, ctrl-V and letters dropped", "     123", 6, "\b\x16gZ -", "     123", 6, 0x123},
      {"after the last character dropped", "     123", 8, "4", "     123", 8, 0x123},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TxField f = Type({c.text, c.caret}, c.keys);
    EXPECT_EQ(f.text, c.wantText);
    EXPECT_EQ(f.caret, c.wantCaret);
    EXPECT_EQ(IdFromText(f.text), c.wantId);
  }
}

TEST(TxEditorKeys, IdKeyPressOutcome) {
  TxField f{"     001", 5};
  // A letter outside A-F is dropped, and a hex digit at a digit position changes the text.
  EXPECT_EQ(IdKeyPress(f, 'x'), TxKeyPress::Dropped);
  EXPECT_EQ(IdKeyPress(f, '4'), TxKeyPress::Changed);
  TxField ext{"00000000", 0};
  // On an extended field, the top digit at caret 0 refuses 9 and the caret stays put, as the
  // dropped '2' does in the typing cases.
  EXPECT_EQ(IdKeyPress(ext, '9'), TxKeyPress::Dropped);
  EXPECT_EQ(ext.caret, 0);
}

TEST(TxEditorKeys, IdFromText) {
  const struct {
    const char* text;
    uint32_t id;
  } cases[] = {
      {"     7FF", 0x7FF},        {"     FFF", 0xFFF},  // not masked: the grid masks it
      {"1FFFFFFF", 0x1FFFFFFF},   {"0000000a", 0xA},
      {"  1 2345", IdUnreadable}, {"        ", IdUnreadable},
  };
  // A blank among the digits, or a field of blanks only, gives IdUnreadable rather than a partial
  // value.
  for (const auto& c : cases) EXPECT_EQ(IdFromText(c.text), c.id) << c.text;
}

struct KeyDownCase {
  int caret;
  bool ext;
  int key;
  bool suppressed;
  int caretAfter;
};

TEST(TxEditorKeys, IdKeyDown) {
  // suppressed means the rule handles the key itself and caret is where it leaves the caret. Left
  // at or before the first digit (5 standard, 0 extended) is suppressed and does not move. Home
  // jumps to that digit. Right at index 7, End, Up, Down and Delete are suppressed. Other keys
  // pass through.
  const KeyDownCase cases[] = {
      {6, false, TxKeyEnd, true, 6},    {7, false, TxKeyHome, true, 5},
      {7, true, TxKeyHome, true, 0},    {5, false, TxKeyLeft, true, 5},
      {2, false, TxKeyLeft, true, 2},   {6, false, TxKeyLeft, false, 6},
      {0, true, TxKeyLeft, true, 0},    {1, true, TxKeyLeft, false, 1},
      {6, false, TxKeyRight, false, 6}, {7, false, TxKeyRight, true, 7},
      {5, false, TxKeyUp, true, 5},     {5, false, TxKeyDown, true, 5},
      {5, false, TxKeyDelete, true, 5}, {5, false, TxKeyOther, false, 5},
  };
  for (const auto& c : cases) {
    const TxKeyDownRule r = IdKeyDown(c.caret, c.ext, c.key);
    EXPECT_EQ(r.suppressed, c.suppressed) << c.caret << " key " << c.key << " ext " << c.ext;
    EXPECT_EQ(r.caret, c.caretAfter) << c.caret << " key " << c.key << " ext " << c.ext;
  }
}

TEST(TxEditorKeys, IdClickKeepsCaretOnDigits) {
  const struct {
    int caret;
    bool ext;
    int want;
  } cases[] = {{0, false, 5}, {4, false, 5}, {6, false, 6}, {8, false, 7},
               {0, true, 0},  {3, true, 3},  {8, true, 7}};
  for (const auto& c : cases)
    EXPECT_EQ(IdMouseCaret(c.caret, c.ext), c.want) << c.caret << " ext " << c.ext;
}

TEST(TxEditorKeys, DataTyping) {
  // Each data byte is a blank and then two digits, so with length 2 the digits are at 1, 2, 4 and
  // 5. After the digit at 2, the caret skips the blank to 4. At 5 it stays, which is why "12ABC"
  // overwrites B with C.
  const struct {
    const char* name;
    const char* text;
    int caret;
    int dlc;
    const char* keys;
    const char* wantText;
    int wantCaret;
  } cases[] = {
      {"two bytes", " 00 00", 1, 2, "12AB", " 12 AB", 5},
      {"last digit overwritten at the end", " 00 00", 1, 2, "12ABC", " 12 AC", 5},
      {"lower case", " 00", 1, 1, "ef", " EF", 2},
      {"after the last character: caret back", " 00 00", 6, 2, "7", " 00 00", 5},
      {"length 0 takes nothing", "", 0, 0, "1", "", 0},
      {"backspace, delete-like and letters dropped", " 00", 1, 1, "\b\x7fz", " 00", 1},
      // A caret placed before a blank from the keyboard: the digit takes the
      // blank's place and no byte changes.
      {"digit over a blank", " 00 00", 3, 2, "5", " 00500", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TxField f = Type({c.text, c.caret}, c.keys, c.dlc);
    EXPECT_EQ(f.text, c.wantText);
    EXPECT_EQ(f.caret, c.wantCaret);
  }
}

TEST(TxEditorKeys, DataKeyPressOutcomeAndBytes) {
  TxField f{" 00 00", 6};
  // A press with the caret past the end only moves it back to the last digit and writes nothing.
  // The next press then writes.
  EXPECT_EQ(DataKeyPress(f, 2, '1'), TxKeyPress::CaretMoved);
  EXPECT_EQ(f.caret, 5);
  EXPECT_EQ(DataKeyPress(f, 2, '1'), TxKeyPress::Changed);
  uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  DataFromText(" 12 A1", 2, data);
  EXPECT_EQ(data[0], 0x12);
  EXPECT_EQ(data[1], 0xA1);
  EXPECT_EQ(data[2], 9) << "bytes from the length on are not touched";
  // The blank that a typed 5 replaced breaks the byte layout, and both bytes read back as zero.
  DataFromText(" 00500", 2, data);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 0);
}

// The field's own arrow move after a key that was passed on.
int ArrowThroughData(int caret, int dlc, int key) {
  const TxKeyDownRule r = DataKeyDown(caret, dlc, key);
  if (r.suppressed) return r.caret;
  // A key that was passed on moves the caret by one place, as the edit field itself would.
  return key == TxKeyRight ? r.caret + 1 : key == TxKeyLeft ? r.caret - 1 : r.caret;
}

TEST(TxEditorKeys, DataArrowsWalkTheDigits) {
  const struct {
    int dlc;
    int start;
    int key;
    std::vector<int> path;
  } cases[] = {
      {2, 1, TxKeyRight, {2, 4, 5, 5}},
      {2, 5, TxKeyLeft, {4, 2, 1, 1}},
      {8, 22, TxKeyRight, {23, 23}},
      {2, 5, TxKeyHome, {1}},
      {2, 4, TxKeyEnd, {4}},
      {2, 4, TxKeyUp, {4}},
      {2, 4, TxKeyDown, {4}},
      {2, 4, TxKeyDelete, {4}},
  };
  for (const auto& c : cases) {
    int caret = c.start;
    for (size_t i = 0; i < c.path.size(); ++i) {
      caret = ArrowThroughData(caret, c.dlc, c.key);
      EXPECT_EQ(caret, c.path[i]) << "dlc " << c.dlc << " from " << c.start << " key " << c.key
                                  << " press " << i + 1;
    }
  }
  EXPECT_TRUE(DataKeyDown(4, 2, TxKeyEnd).suppressed);
  EXPECT_FALSE(DataKeyDown(4, 2, TxKeyOther).suppressed);
}

TEST(TxEditorKeys, DataClickLandsOnADigit) {
  const struct {
    int caret;
    int dlc;
    int want;
  } cases[] = {{0, 2, 1}, {1, 2, 1}, {2, 2, 2},   {3, 2, 4},
               {5, 2, 5}, {6, 2, 5}, {24, 8, 23}, {3, 0, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(DataMouseCaret(c.caret, c.dlc), c.want) << c.caret << " dlc " << c.dlc;
}

TEST(TxEditorKeys, PeriodBox) {
  // Loading a line sets the lower end.
  EXPECT_EQ(PeriodMinimumFor(5), 5);
  EXPECT_EQ(PeriodMinimumFor(7), 7);
  EXPECT_EQ(PeriodMinimumFor(9), 9);
  EXPECT_EQ(PeriodMinimumFor(10), 10);
  EXPECT_EQ(PeriodMinimumFor(100), 10);
  EXPECT_EQ(PeriodMinimumFor(0), 10);
  EXPECT_EQ(PeriodMinimumFor(-4), 10);

  const struct {
    int value, minimum;
    int wantMinimum;
    int32_t wantPeriod;
  } changes[] = {{5, 10, 5, 5},  {15, 5, 5, 15},   {3, 5, 3, 3},
                 {0, 10, 10, 0}, {-7, 10, 10, -7}, {9990, 10, 10, 9990}};
  for (const auto& c : changes) {
    const TxPeriodChange r = PeriodChange(c.value, c.minimum);
    EXPECT_EQ(r.minimum, c.wantMinimum) << c.value;
    EXPECT_EQ(r.period, c.wantPeriod) << c.value;
  }

  // Arrows step by 10 and stay between the minimum and 9990. For example, 9985 up gives 9990, not
  // 9995, and 0 up with minimum 10 gives 10.
  EXPECT_EQ(PeriodArrows(5, 1, 5), 15);
  EXPECT_EQ(PeriodArrows(15, -1, 5), 5);
  EXPECT_EQ(PeriodArrows(10, -1, 10), 10);
  EXPECT_EQ(PeriodArrows(9985, 1, 5), 9990);
  EXPECT_EQ(PeriodArrows(0, 1, 10), 10);

  // The value is clamped to the range from the minimum up to 9990, so 9999 becomes 9990 and -3
  // becomes 10.
  EXPECT_EQ(PeriodBound(0, 5), 5);
  EXPECT_EQ(PeriodBound(-3, 10), 10);
  EXPECT_EQ(PeriodBound(9999, 10), 9990);
  EXPECT_EQ(PeriodBound(70, 10), 70);
}

}  // namespace
