/*
 * Converts a transmit line between its classic and FD forms. It parses and prints space-separated
 * hex text of up to MaxFdLen bytes and maps a byte count to the FD length FdLenFor gives. It
 * stores FD data zero-padded to that length while the classic DLC and Data mirror its first bytes.
 * It also builds the frame and the grid and note texts for a line. ParseFdText's result feeds
 * FdTextNote and the data SetFdData stores; MarkFd switches a line's FD marks.
 */
#include "transmit/tx_fd_line.h"

#include <algorithm>
#include <cstring>

#include "can/cell_text.h"
#include "can/hex_text.h"

namespace {

bool Separator(char c) {
  return c == ' ' || c == ',' || c == '\t';
}

// Keeps DLC and Data to the first eight bytes of the FD data. Classic bytes
// past DLC keep their values, as the length box leaves them.
void MirrorClassic(T_TXLINE& line) {
  line.DLC = static_cast<uint8_t>(std::min<int>(line.FdLen, MaxDlc));
  std::memcpy(line.Data, line.FdData, line.DLC);
}

}  // namespace

bool IsFdLen(int n) {
  // A count is a valid FD length when mapping it to its code and back gives the same count.
  return n >= 0 && n <= MaxFdLen && FdLenOfCode[FdCodeOfLen(n)] == n;
}

int FdLenFor(int n) {
  // Clamping first keeps FdCodeOfLen's argument, and so the table index, within 0..MaxFdLen.
  return FdLenOfCode[FdCodeOfLen(std::clamp(n, 0, MaxFdLen))];
}

TxFdText ParseFdText(std::string_view text) {
  TxFdText t;
  size_t i = 0;
  while (i < text.size()) {
    if (Separator(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !Separator(text[end])) ++end;
    const std::string_view item = text.substr(i, end - i);
    // One-based, so the first item is reported as "byte 1".
    const int place = t.typed + 1;
    // Two digits at most: "123" is not read as two bytes, a guess the user
    // would not see.
    const auto v = item.size() <= 2 ? StrictHex(item) : std::nullopt;
    if (!v) {
      t.error = "byte " + std::to_string(place) + " \"" + std::string(item) +
                "\" is no hex byte (one or two digits 0-9, A-F)";
      return t;
    }
    // The count is checked only after an item has been read, so a bad 65th item reports the hex
    // error and a good one reports too many bytes.
    if (t.typed == MaxFdLen) {
      t.error = "more than " + std::to_string(MaxFdLen) + " bytes: an FD frame holds at most " +
                std::to_string(MaxFdLen);
      return t;
    }
    t.data[t.typed++] = static_cast<uint8_t>(*v);
    i = end;
  }
  t.ok = true;
  // len may exceed typed; FdTextNote reports the difference as zero bytes added.
  t.len = FdLenFor(t.typed);
  return t;
}

std::string FdText(const uint8_t* data, int n) {
  std::string s;
  s.reserve(static_cast<size_t>(3 * n));
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    AppendHex(s, data[i], 2);
  }
  return s;
}

std::string FdTextNote(const TxFdText& t) {
  if (!t.ok) return t.error;
  const std::string sent = std::to_string(t.len) + (t.len == 1 ? " byte" : " bytes");
  if (t.typed == t.len) return sent;
  const int added = t.len - t.typed;
  return std::to_string(t.typed) + " bytes typed: sent as " + std::to_string(t.len) + " (" +
         std::to_string(added) + (added == 1 ? " zero byte" : " zero bytes") + " added)";
}

void SetFdData(T_TXLINE& line, const uint8_t* data, int n) {
  n = std::clamp(n, 0, MaxFdLen);
  line.FdLen = static_cast<uint8_t>(FdLenFor(n));
  // FdData is cleared first, so the bytes between n and FdLen are sent as zeros.
  std::memset(line.FdData, 0, sizeof line.FdData);
  if (n > 0) std::memcpy(line.FdData, data, static_cast<size_t>(n));
  MirrorClassic(line);
}

void MarkFd(T_TXLINE& line, bool fd, bool brs) {
  if (!fd) {
    // Only the marks are cleared; FdData and FdLen stay as they were.
    line.Fd = 0;
    return;
  }
  // A line that becomes FD starts from its classic bytes, at most MaxDlc of them; a line already
  // FD keeps its FD data and only its BRS mark changes.
  if (!line.IsFd()) SetFdData(line, line.Data, std::min<int>(line.DLC, MaxDlc));
  line.Fd = static_cast<uint8_t>(TxFdOn | (brs ? TxFdBrs : 0));
}

CanFrame FrameOfLine(const T_TXLINE& line) {
  if (!line.IsFd()) return FrameFromMsg(line);
  CanFrame f;
  f.id = line.ID;
  f.extended = line.Ext != ExtStandard;
  f.fd = true;
  f.brs = (line.Fd & TxFdBrs) != 0;
  // FdLenFor bounds the copy into f.data to a valid FD length of at most MaxFdLen, even when FdLen
  // holds another value.
  f.len = static_cast<uint8_t>(FdLenFor(line.FdLen));
  std::memcpy(f.data, line.FdData, f.len);
  f.chan = line.Chan;
  return f;
}

std::string TxChanText(const T_TXLINE& line) {
  std::string s = ChanText(line);
  if (line.IsFd()) s += line.Fd & TxFdBrs ? " FD BRS" : " FD";
  return s;
}

std::string TxDataText(const T_TXLINE& line) {
  if (!line.IsFd()) return DataText(line);
  std::string s;
  s.reserve(static_cast<size_t>(3 * line.FdLen));
  for (int i = 0; i < line.FdLen; ++i) {
    // Each byte gets a leading blank, the same blank-high-low layout as the classic data text.
    s += ' ';
    AppendHex(s, line.FdData[i], 2);
  }
  return s;
}

std::string TxFdKindText(const T_TXLINE& line) {
  if (!line.IsFd()) return {};
  return std::string(line.Fd & TxFdBrs ? "FD BRS, " : "FD, ") + std::to_string(line.FdLen) +
         (line.FdLen == 1 ? " byte" : " bytes");
}
