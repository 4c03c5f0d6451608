// Hex digits in the texts this program reads and writes itself, read strictly
// and written in upper case: frame arguments, filters and recordings of the
// command line, the stored transmit table, the transmit editor's fields, the
// cell texts and the lines sent to the adapter. (Lines from the adapter are
// read by the lenient HexChar rule of line_codec.h, as its family reads them.)
//
//   StrictHex("7ff") = 0x7FF   StrictHex("7FG") = none   StrictHex("") = none
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr char HexDigitsUpper[] = "0123456789ABCDEF";
// Digits of a 32-bit value.
inline constexpr int MaxHexDigits = 8;

// 0..15 for 0-9, A-F and a-f; nothing for any other character.
constexpr std::optional<uint8_t> StrictHexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

// The whole text as one number: 1 to MaxHexDigits digits and nothing else.
constexpr std::optional<uint32_t> StrictHex(std::string_view text) {
  if (text.empty() || text.size() > MaxHexDigits) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    const auto d = StrictHexDigit(c);
    if (!d) return std::nullopt;
    v = v << 4 | *d;
  }
  return v;
}

// The low `digits` digits of v, high first ("%0<digits>X" for a v that fits).
inline void AppendHex(std::string& out, uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(HexDigitsUpper[(v >> (4 * i)) & 0xF]);
}

// A frame identifier's digits as this program writes it everywhere (command
// line, recordings, CSV): three for a standard identifier, eight for an
// extended one ("7FF", "1FFFFFFF"); printf's "%03X" and "%08X".
inline constexpr int StdIdDigits = 3;
inline constexpr int ExtIdDigits = 8;
constexpr int IdDigits(bool extended) {
  return extended ? ExtIdDigits : StdIdDigits;
}
inline void AppendId(std::string& out, uint32_t id, bool extended) {
  AppendHex(out, id, IdDigits(extended));
}
inline std::string IdHex(uint32_t id, bool extended) {
  std::string out;
  AppendId(out, id, extended);
  return out;
}

// Two digits, high nibble first.
inline std::string ByteToHex(uint8_t b) {
  return {HexDigitsUpper[b >> 4], HexDigitsUpper[b & 0x0F]};
}
