#include "monitor/display_mask.h"

#include <algorithm>
#include <cstring>

namespace {

char MaskAt(std::string_view mask, int i) {
  return i < static_cast<int>(mask.size()) ? mask[static_cast<size_t>(i)] : '\0';
}

// One byte as the character of the same code point, in UTF-8.
void PutLatin1(CellText& t, uint8_t b) {
  if (b < 0x80) {
    t.Put(static_cast<char>(b));
  } else {
    t.Put(static_cast<char>(0xC0 | (b >> 6)));
    t.Put(static_cast<char>(0x80 | (b & 0x3F)));
  }
}

bool IsPairFirst(char c) {
  return c == 'S' || c == 'U';
}
bool IsPairSecond(char c) {
  return c == 'H' || c == 'L';
}

}  // namespace

CellText DecodedCell(const T_CANMSG& m, std::string_view mask) {
  CellText t;
  const int dlc = std::min<int>(m.DLC, MaxDlc);
  int i = 0;
  while (i < dlc) {
    const char c = MaskAt(mask, i);
    const uint8_t b = m.Data[i];
    if (c == 'D') {
      t.PutDec(b, 4);
      i += 1;
    } else if (c == 'B') {
      t.Put(' ');
      for (int bit = 7; bit >= 0; --bit) t.Put(((b >> bit) & 1) ? '1' : '0');
      i += 1;
    } else if (c == 'C') {
      t.Put(' ');
      if (b < 0x20) {
        t.Put('.');
      } else {
        PutLatin1(t, b);
      }
      i += 1;
    } else if (IsPairFirst(c) && IsPairSecond(MaskAt(mask, i + 1))) {
      if (i + 1 < dlc) {
        const uint8_t next = m.Data[i + 1];
        int32_t v = MaskAt(mask, i + 1) == 'L' ? b + 256 * next : 256 * b + next;
        if (c == 'S' && v >= 32768) v -= 65536;
        t.PutDec(v, 6);
      }
      i += 2;
    } else {
      i += 1;
    }
  }
  return t;
}

std::string DecodeWithMask(const T_CANMSG& m, std::string_view mask) {
  return DecodedCell(m, mask).str();
}

void ShowDecoded(const TRxMonitor& mon, int i, IRxGrid& grid) {
  if (i < 0 || i >= RxTableRows) return;
  const char* mask = mon.RxMask[i];
  grid.SetCell(ColDecoded, i + 1, DecodedCell(mon.RxTable[i], {mask, strnlen(mask, MaskLetters)}));
}

bool MaskKeyPress(MaskEditState& st, char key) {
  if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 'a' + 'A');
  if (key == '\0' || std::strchr(MaskLetterSet, key) == nullptr) return false;

  std::string t = st.text;
  t.resize(MaskLetters, MaskBlank);
  // Places are 1..8; at(p) is the letter at place p.
  auto at = [&t](int p) -> char& { return t[static_cast<size_t>(p - 1)]; };
  const int p = std::clamp(st.caret + 1, 1, MaskLetters);

  const bool second = IsPairSecond(key);
  if (second && p == 1) return false;
  if (IsPairFirst(key) && p == MaskLetters) return false;
  if (second && !IsPairFirst(at(p - 1))) return false;
  // Place p holds the second letter of a pair: only H and L may go there.
  if (!second && p > 1 && IsPairFirst(at(p - 1))) return false;

  at(p) = key;
  // A new pair starts as the L-H form.
  if (IsPairFirst(key) && !IsPairSecond(at(p + 1))) at(p + 1) = 'L';
  // The second letter of a pair whose first letter was typed over turns to X.
  for (int i = 2; i <= MaskLetters; ++i) {
    if (IsPairSecond(at(i)) && !IsPairFirst(at(i - 1))) at(i) = 'X';
  }

  st.text = std::move(t);
  st.caret = p < MaskLetters ? p : MaskLetters - 1;
  st.selLength = 0;
  return true;
}

bool MaskKeyDownDiscards(int virtualKey) {
  return virtualKey == VkBack || virtualKey == VkDelete;
}

void MaskMouseUp(MaskEditState& st) {
  st.selLength = 0;
}
