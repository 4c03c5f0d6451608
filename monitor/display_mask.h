// Display masks: one letter per data byte turning a row's data into the
// decoded column (column 6) of the received grid.
//
//   D  "%4d" of the byte            UL  "%6d", first byte low  (unsigned)
//   B  blank + 8 bits, bit 7 first  UH  "%6d", first byte high (unsigned)
//   C  blank + the character,       SL  "%6d", first byte low  (signed)
//      "." below 0x20               SH  "%6d", first byte high (signed)
//   X  nothing (anything unknown, a stray H or L too)
//
// With mask "DSLXDDDD" and data 01 FF FF 07 the cell reads "   1    -1".
// A pair that reaches past the message's length shows nothing: its second
// byte would be a stale byte of an older message.
//
// Also the typing rules of the mask editor's box, as core code: text and
// caret in, text and caret out.
#pragma once

#include <string>
#include <string_view>

#include "can/can_msg.h"
#include "can/cell_text.h"
#include "monitor/rx_table.h"

// The decoded text of one message through a mask of up to 8 letters. Texts
// are UTF-8 (a C item of a byte from 0x80 shows U+0080..U+00FF).
CellText DecodedCell(const T_CANMSG& m, std::string_view mask);
std::string DecodeWithMask(const T_CANMSG& m, std::string_view mask);
// Writes the decoded text of table row i into column 6 of grid row i + 1.
void ShowDecoded(const TRxMonitor& mon, int i, IRxGrid& grid);

// The mask editor box meBB: 8 letter places, typed over, never deleted.
inline constexpr char MaskLetterSet[] = "BCDHLSUX";
inline constexpr char MaskBlank = '_';  // an empty place of the box

struct MaskEditState {
  std::string text;   // the 8 places; shorter texts are padded with MaskBlank
  int caret = 0;      // 0 = before the first letter
  int selLength = 0;  // selected characters from the caret on
};
// meBBKeyPress: applies one typed character over the place at the caret.
// Returns false, leaving text and caret as they were, when the key is no mask
// letter or is refused where it stands.
bool MaskKeyPress(MaskEditState& st, char key);
// meBBKeyDown: keys the editor swallows before they reach the box.
bool MaskKeyDownDiscards(int virtualKey);
// meBBMouseUp: a click leaves only a caret.
void MaskMouseUp(MaskEditState& st);
inline constexpr int VkBack = 8;
inline constexpr int VkDelete = 46;
