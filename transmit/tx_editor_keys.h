// The typing and clicking rules of the transmit editor's fields, without a
// window: the identifier field ee_ID, the data field ee_Data and the period
// box se_Time. Text, caret and key go in; text, caret and what became of the
// key come out. The window only routes its events through these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transmit/tx_table.h"

// Key codes as the rules name them (the desktop's virtual key codes).
enum TxEditKey : int {
  TxKeyEnd = 35,
  TxKeyHome = 36,
  TxKeyLeft = 37,
  TxKeyUp = 38,
  TxKeyRight = 39,
  TxKeyDown = 40,
  TxKeyDelete = 46,
  TxKeyOther = 0,
};

// ee_ID holds 8 characters: "     7FF" standard, "18FF1302" extended.
inline constexpr int IdFieldChars = 8;
// Digits of a standard identifier start after five blanks.
inline constexpr int StdIdFirstDigit = 5;
// 3 characters per data byte: a blank, the high and the low digit.
inline constexpr int DataCharsPerByte = 3;

// A field's text and caret (the number of characters before the caret).
struct TxField {
  std::string text;
  int caret = 0;
};

// A key going down: suppressed keys never reach the field; otherwise the
// field moves the caret itself, starting from `caret` (which a rule may have
// set first).
struct TxKeyDownRule {
  bool suppressed = false;
  int caret = 0;
};

// A typed character. Dropped: nothing changes. CaretMoved: only the caret.
// Changed: the text too, and the field's value is to be read again.
// The character itself is never added by the field.
enum class TxKeyPress { Dropped, CaretMoved, Changed };

// ee_IDKeyDown / ee_DataKeyDown.
TxKeyDownRule IdKeyDown(int caret, bool extended, int key);
TxKeyDownRule DataKeyDown(int caret, int dlc, int key);

// ee_IDKeyPress / ee_DataKeyPress: overwrite the digit at the caret and
// move on. The first digit of an extended identifier takes 0 or 1 only.
TxKeyPress IdKeyPress(TxField& field, char typed);
TxKeyPress DataKeyPress(TxField& field, int dlc, char typed);

// ee_IDMouseDown/Up and ee_DataMouseDown/Up: the caret after a click.
int IdMouseCaret(int caret, bool extended);
int DataMouseCaret(int caret, int dlc);

// The identifier the field's text gives: leading blanks removed, read as
// hex; a text that is then no hex number gives 0xFFFFFFFF.
uint32_t IdFromText(std::string_view text);
inline constexpr uint32_t IdUnreadable = 0xFFFFFFFF;
// Bytes 0..dlc-1 from the field's digit pairs; bytes from dlc on, and a
// pair with no digit, are left as they were.
void DataFromText(std::string_view text, int dlc, uint8_t data[8]);

// se_Time: the period box. It steps by PeriodStep up to PeriodMax; its
// lower end is PeriodMin, or the period itself when a period of 1..9 ms is
// loaded or typed. At most 4 characters are typed into it.
inline constexpr int PeriodBoxChars = 4;

// The box's minimum that loading a line with this period gives.
int PeriodMinimumFor(int32_t period);
// A typed value committed (Return, an arrow, leaving the box, "Update" or
// "Copy"): a positive value below the minimum lowers the minimum. While the
// user types, each value is the period but the minimum stays.
struct TxPeriodChange {
  int minimum;
  int32_t period;
};
TxPeriodChange PeriodChange(int value, int minimum);
// The arrows: steps of PeriodStep held between the minimum and PeriodMax.
int PeriodArrows(int value, int steps, int minimum);
// Leaving the box (and loading a value): a value outside the bounds goes to
// the nearer one, so 0 or less becomes the minimum.
int PeriodBound(int value, int minimum);
