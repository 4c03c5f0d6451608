// The adapter's frame lines, both directions, and the hex-digit helpers.
//
//   t1232010203E8       standard 0x123, 2 bytes 01 02, time stamp 0x03E8
//   *2T18FF130220102    CAN2, extended 0x18FF1302, 2 bytes 01 02
//   r1233               remote request for 0x123, length 3
//   R18FF13020          extended remote request, length 0
//   d1239<12 bytes>     CAN FD, length code 9 = 12 bytes
//   B18FF1302F<64 bytes> CAN FD extended with bit-rate switch, 64 bytes
//
// Received lines may carry "*1", "*2" or a bare "*" (CAN2) before the type;
// sent lines mark CAN2 with a bare "*" and only in the two-channel format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "can/can_frame.h"
#include "can/can_msg.h"
#include "can/hex_text.h"  // StdIdDigits, ExtIdDigits

inline constexpr int TimeStampDigits = 4;

// Value 0..15 of one hex character; nullopt for codes 0..47 and 71..86,
// which have none. Codes 58..64 and 87..96 and anything from 103 up keep
// the odd values the adapter family's reader always gave them.
std::optional<uint8_t> HexChar(char c);

// Two adjacent characters as one byte, first one high; nullopt when either
// has no value.
std::optional<uint8_t> HexByte(const char* p);

// Any frame line the adapter sends: data frames (t, T), remote requests
// (r, R) and FD frames (d, D; b, B with the bit-rate switch). Fills f's
// identifier, kind, length and data, and its channel when the line has a
// prefix (a line without one keeps f.chan: the channel of the line before).
// With timeStampOn, four digits after the data are the adapter's time stamp,
// written to *stamp (left as it was when the line has none). False when the
// line is no frame; f and *stamp are then unchanged. Never reads past the
// line.
bool DecodeFrameLine(std::string_view line, bool timeStampOn, CanFrame& f, int32_t* stamp);

// The received table's form of DecodeFrameLine: data frames only.
// Fills the fields the line carries; Ext := ExtNotAFrame when it is none.
// Chan stays as the caller's record holds it when the line has no prefix.
// A digit with no value where a digit is read, or a length digit above 8,
// makes the line no frame. Never reads past the line.
void DecodeLine(std::string_view line, T_CANMSG& msg, bool timeStampOn);

// The frame line of f without CR into out (at least FrameLineMax bytes);
// returns the length, 0 for what has no line (an error frame). Remote
// requests go as r/R with their length, FD frames as d/D (b/B with the
// bit-rate switch) with the smallest length code that holds them, padded
// with zeros.
inline constexpr int FrameLineMax = 1 + 1 + ExtIdDigits + 1 + 2 * MaxFdLen;
int EncodeFrameLineTo(const CanFrame& f, bool twoChannels, char* out);
std::string EncodeFrameLine(const CanFrame& f, bool twoChannels);

// The frame line without CR. A DLC above 8 is sent as 8.
std::string EncodeLine(const T_CANMSG& msg, bool twoChannels);

// The same into a caller's buffer (at least EncodedLineMax bytes); returns
// the length. For senders that must not allocate per frame.
inline constexpr int EncodedLineMax = 1 + 1 + ExtIdDigits + 1 + 2 * MaxDlc;
int EncodeLineTo(const T_CANMSG& msg, bool twoChannels, char* out);
