// Display masks: one letter per data byte (D decimal, B binary, C char,
// X skip, UL/UH/SL/SH 16-bit pairs) turning a row's data into column 6.
#pragma once

#include <string>
#include <string_view>

#include "can/can_msg.h"
#include "monitor/rx_table.h"

// The decoded text of one message through a mask of up to 8 letters.
std::string DecodeWithMask(const T_CANMSG& m, std::string_view mask);
// Writes the decoded text of table row i into column 6 of grid row i + 1.
void ShowDecoded(const TRxMonitor& mon, int i, IRxGrid& grid);

// Typing rules of the mask editor: text and caret in, text and caret out.
struct MaskEditState {
  std::string text;  // always 8 letters
  int caret = 0;     // 0 = before the first letter
};
// Applies one typed character; returns false (and leaves the state) when the
// key is refused.
bool MaskKeyPress(MaskEditState& st, char key);
// Keys the editor swallows before they reach the box (Backspace, Delete).
bool MaskKeyDownDiscards(int virtualKey);
inline constexpr int VkBack = 8;
inline constexpr int VkDelete = 46;
