// A transmit line (T_TXLINE): the classic message of the transmit table and,
// for a line marked FD, its FD part. The rules of that part live here
// without a window: which lengths an FD frame may have (the length codes'
// 0..8, 12, 16, 20, 24, 32, 48, 64), how the FD box's text reads and shows,
// marking a line FD and back, and the frame a line sends.
//
//   FD box "01 02 03 04 05 06 07 08 09 0A"  10 bytes typed: sent as 12,
//                                           "01 02 ... 0A 00 00"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "can/can_frame.h"
#include "can/can_msg.h"

// T_TXLINE::Fd flags.
inline constexpr uint8_t TxFdOn = 1;   // an FD frame
inline constexpr uint8_t TxFdBrs = 2;  // with bit-rate switch (FD lines only)

// Classic lines use only the T_CANMSG fields, exactly as before FD. An FD
// line sends FdLen bytes of FdData; DLC and Data mirror its first (up to)
// eight bytes, so the classic cells, the stored classic values and a line
// marked classic again show the same frame.
struct T_TXLINE : T_CANMSG {
  T_TXLINE() = default;
  // A classic line.
  T_TXLINE(const T_CANMSG& m) : T_CANMSG(m) {}  // NOLINT(google-explicit-constructor)

  uint8_t Fd = 0;                 // TxFdOn, TxFdBrs; 0 for a classic line
  uint8_t FdLen = 0;              // always one of the FD lengths
  uint8_t FdData[MaxFdLen] = {};  // zero past FdLen

  bool IsFd() const { return (Fd & TxFdOn) != 0; }
};

// Whether an FD frame can have exactly n data bytes.
bool IsFdLen(int n);
// The smallest FD length that holds n bytes (n in 0..64): 9 -> 12, 33 -> 48.
int FdLenFor(int n);

// What the FD box's text gives: hex bytes of one or two digits separated by
// blanks (or commas). ok false with a one-line reason in error; typed is the
// number of bytes written, len the FD length they are sent as (zeros added).
struct TxFdText {
  bool ok = false;
  int typed = 0;
  int len = 0;
  uint8_t data[MaxFdLen] = {};
  std::string error;
};
TxFdText ParseFdText(std::string_view text);
// The box's text of n bytes: "01 02 AB" (upper case, one blank apart).
std::string FdText(const uint8_t* data, int n);
// For the user, beside the box: "12 bytes" or "10 bytes typed: sent as 12
// (2 zero bytes added)", or the reason the text cannot be read.
std::string FdTextNote(const TxFdText& t);

// The line's FD data := n bytes (n <= 64), zeros added up to the FD length
// that holds them; DLC and Data follow. The line's FD flags stay.
void SetFdData(T_TXLINE& line, const uint8_t* data, int n);
// Marks the line FD (with or without bit-rate switch) or classic. Marked
// FD, a classic line keeps its DLC bytes as its FD data; marked classic,
// an FD line keeps its first eight bytes (DLC and Data already hold them).
// The bit-rate switch is dropped with FD.
void MarkFd(T_TXLINE& line, bool fd, bool brs);

// The frame a line sends: a classic line as FrameFromMsg gives it; an FD
// line with its flags, FdLen and FdData.
CanFrame FrameOfLine(const T_TXLINE& line);

// The channel cell of a line: "1", and for FD "1 FD" / "1 FD BRS" as the
// received table shows its FD rows.
std::string TxChanText(const T_TXLINE& line);
// The data cell: the classic form (" 01 AB"), every byte of an FD line.
std::string TxDataText(const T_TXLINE& line);
// The kind cell, where the narrow channel cell cannot show it: "FD BRS, 12
// bytes" / "FD, 64 bytes"; empty for a classic line.
std::string TxFdKindText(const T_TXLINE& line);
