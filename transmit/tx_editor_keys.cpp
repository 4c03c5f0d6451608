/*
 * Implements the editor's field rules as functions with no window. Key-down rules decide which
 * navigation keys the field may handle itself and where its caret starts. Key-press rules
 * overwrite the digit under the caret and step on. Click rules move the caret onto a digit. The
 * readers turn the field text back into an identifier and data bytes, and the period helpers keep
 * the period box's lower end and its bounds.
 */
#include "transmit/tx_editor_keys.h"

#include <algorithm>

#include "can/hex_text.h"

namespace {

// The digit a typed character stands for, in upper case; 0 for a character
// that is no hex digit.
char HexDigitTyped(char c) {
  // StrictHexDigit gives the digit's value, and the table maps that value back to its upper-case
  // character, so a typed 'a' is stored as 'A'.
  const auto d = StrictHexDigit(c);
  return d ? HexDigitsUpper[*d] : 0;
}

// Leading blanks removed, the rest read as hex.
std::optional<uint32_t> ReadHex(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return StrictHex(s);
}

}  // namespace

TxKeyDownRule IdKeyDown(int caret, bool extended, int key) {
  // A standard identifier's digits begin after the five blanks, so Home and Left stop at
  // StdIdFirstDigit and never move into the blanks.
  const int first = extended ? 0 : StdIdFirstDigit;
  switch (key) {
    case TxKeyEnd:
    case TxKeyUp:
    case TxKeyDown:
    case TxKeyDelete:
      return {true, caret};
    case TxKeyHome:
      return {true, first};
    case TxKeyLeft:
      return {caret <= first, caret};
    case TxKeyRight:
      // Right is suppressed at caret 7 or later, so the caret never goes past the last of the 8
      // characters.
      return {caret > IdFieldChars - 2, caret};
    default:
      return {false, caret};
  }
}

TxKeyDownRule DataKeyDown(int caret, int dlc, int key) {
  const int p = caret;
  switch (key) {
    case TxKeyDelete:
    case TxKeyEnd:
    case TxKeyUp:
    case TxKeyDown:
      return {true, p};
    case TxKeyRight:
      // With dlc 2 the text is " AB CD": carets 5 and 6, before or after the last digit, suppress
      // Right.
      if (p > DataCharsPerByte * dlc - 2) return {true, p};
      // From a low digit the field's own step would land on the blank.
      return {false, p % DataCharsPerByte == 2 ? p + 1 : p};
    case TxKeyLeft:
      if (p <= 1) return {true, p};
      // Caret 4, before 'C', is set to 3 first, so the field's own step lands on 2, the low digit
      // of the previous byte, not on the blank.
      return {false, p % DataCharsPerByte == 1 ? p - 1 : p};
    case TxKeyHome:
      return {true, 1};
    default:
      return {false, p};
  }
}

TxKeyPress IdKeyPress(TxField& field, char typed) {
  const char c = HexDigitTyped(typed);
  if (c == 0) return TxKeyPress::Dropped;
  const int p = field.caret;
  // 29 bits at most: the top digit of an extended identifier is 0 or 1.
  if (p == 0 && c != '0' && c != '1') return TxKeyPress::Dropped;
  if (p < 0 || p >= IdFieldChars || p >= static_cast<int>(field.text.size()))
    return TxKeyPress::Dropped;
  field.text[static_cast<size_t>(p)] = c;
  // The caret is held at 7, so further typing at the last digit overwrites it again.
  field.caret = std::min(p + 1, IdFieldChars - 1);
  return TxKeyPress::Changed;
}

TxKeyPress DataKeyPress(TxField& field, int dlc, char typed) {
  const char c = HexDigitTyped(typed);
  // With no data bytes there is no digit to overwrite.
  if (c == 0 || dlc <= 0) return TxKeyPress::Dropped;
  const int n = DataCharsPerByte * dlc;
  const int p = field.caret;
  if (p < 0) return TxKeyPress::Dropped;
  // A caret beyond the dlc bytes' digits is pulled back onto the last digit and the character is
  // dropped: with dlc 2 it goes to 5.
  if (p >= n || p >= static_cast<int>(field.text.size())) {
    field.caret = n - 1;
    return TxKeyPress::CaretMoved;
  }
  field.text[static_cast<size_t>(p)] = c;
  int next = p + 1;
  if (next % DataCharsPerByte == 0) ++next;  // step over the blank
  field.caret = std::min(next, n - 1);
  return TxKeyPress::Changed;
}

int IdMouseCaret(int caret, bool extended) {
  // A standard identifier's caret is kept off the five blanks and never after the last digit.
  if (!extended && caret < StdIdFirstDigit) caret = StdIdFirstDigit;
  return std::min(caret, IdFieldChars - 1);
}

int DataMouseCaret(int caret, int dlc) {
  if (dlc <= 0) return caret;
  // Caret 3, before the blank of byte 2, becomes 4, before 'C'; with dlc 2, caret 6 is capped at
  // 5, before the last digit.
  int b = caret + 1;
  if (b % DataCharsPerByte == 1) ++b;  // before a blank: onto the high digit
  b = std::min(b, DataCharsPerByte * dlc);
  return b - 1;
}

uint32_t IdFromText(std::string_view text) {
  return ReadHex(text).value_or(IdUnreadable);
}

void DataFromText(std::string_view text, int dlc, uint8_t data[8]) {
  // Clamping bounds the loop, so only data[0] to data[MaxDlc-1] can be written.
  dlc = std::clamp(dlc, 0, MaxDlc);
  for (int k = 0; k < dlc; ++k) {
    // Byte k's digits sit at 3k+1 and 3k+2; a text too short for byte k ends the loop and leaves
    // the later bytes unchanged.
    const size_t at = static_cast<size_t>(DataCharsPerByte * k + 1);
    if (at >= text.size()) break;
    if (const auto v = ReadHex(text.substr(at, 2))) data[k] = static_cast<uint8_t>(*v);
  }
}

int PeriodMinimumFor(int32_t period) {
  // Period 5 gives a minimum of 5; 0, a negative value or PeriodMin and above give PeriodMin.
  return period > 0 && period < PeriodMin ? static_cast<int>(period) : PeriodMin;
}

TxPeriodChange PeriodChange(int value, int minimum) {
  // A committed 0 or negative value leaves the minimum as it was.
  if (value > 0 && value < minimum) minimum = value;
  return {minimum, value};
}

int PeriodArrows(int value, int steps, int minimum) {
  // The sum is taken in long long, so a large step count cannot overflow int before the clamp.
  const long long v = static_cast<long long>(value) + static_cast<long long>(steps) * PeriodStep;
  return static_cast<int>(std::clamp<long long>(v, minimum, PeriodMax));
}

int PeriodBound(int value, int minimum) {
  return std::clamp(value, minimum, PeriodMax);
}
