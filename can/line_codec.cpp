#include "can/line_codec.h"

#include <algorithm>
#include <array>

#include "can/hex_text.h"

namespace {

constexpr uint8_t NoValue = 0xFF;

// The reader's digit rule, worked out once per code: c - 48; above 9 then
// c - 55; above 15 then c - 87; above 15 after that, 15. A step that goes
// below 0 leaves the code without a value.
constexpr int HexRule(int c) {
  int v = c - 48;
  if (v < 0) return NoValue;
  if (v > 9) v = c - 55;
  if (v > 15) {
    v = c - 87;
    if (v < 0) return NoValue;
  }
  return v > 15 ? 15 : v;
}

constexpr std::array<uint8_t, 256> MakeHexTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(HexRule(c));
  return t;
}

constexpr std::array<uint8_t, 256> kHex = MakeHexTable();

// Digit value 0..15, or NoValue; valid values never set bit 7, so OR-ing
// the digits of a field and testing bit 7 tells whether any had none.
inline uint32_t Digit(const char* s, int i) {
  return kHex[static_cast<unsigned char>(s[i])];
}

}  // namespace

std::optional<uint8_t> HexChar(char c) {
  const uint8_t v = kHex[static_cast<unsigned char>(c)];
  if (v == NoValue) return std::nullopt;
  return v;
}

std::optional<uint8_t> HexByte(const char* p) {
  const uint32_t hi = Digit(p, 0), lo = Digit(p, 1);
  if ((hi | lo) & 0x80) return std::nullopt;
  return static_cast<uint8_t>(hi * 16 + lo);
}

// Positions below are 0-based; "remaining at p" is len - p.
void DecodeLine(std::string_view line, T_CANMSG& msg, bool timeStampOn) {
  const int len = static_cast<int>(line.size());
  const char* s = line.data();
  if (len < 5) {
    msg.Ext = ExtNotAFrame;
    return;
  }

  int p = 0;
  if (s[0] == '*') {
    // "*1" CAN1, "*2" CAN2; a bare "*" is CAN2 and the next character is
    // already the frame type.
    if (s[1] == '1' || s[1] == '2') {
      msg.Chan = static_cast<uint8_t>(s[1] - '1');
      p = 2;
    } else {
      msg.Chan = 1;
      p = 1;
    }
  }

  uint8_t ext;
  uint32_t bad = 0;
  if (s[p] == 'T') {
    if (len - p < 1 + ExtIdDigits + 1) {
      msg.Ext = ExtNotAFrame;
      return;
    }
    uint32_t id = 0;
    for (int i = 1; i <= ExtIdDigits; ++i) {
      const uint32_t d = Digit(s, p + i);
      bad |= d;
      id = (id << 4) | d;
    }
    if (bad & 0x80) {
      msg.Ext = ExtNotAFrame;
      return;
    }
    msg.ID = id;
    ext = ExtExtended;
    p += 1 + ExtIdDigits;
  } else if (s[p] == 't') {
    if (len - p < 1 + StdIdDigits + 1) {
      msg.Ext = ExtNotAFrame;
      return;
    }
    const uint32_t a = Digit(s, p + 1), b = Digit(s, p + 2), c = Digit(s, p + 3);
    if ((a | b | c) & 0x80) {
      msg.Ext = ExtNotAFrame;
      return;
    }
    msg.ID = (a << 8) | (b << 4) | c;
    ext = ExtStandard;
    p += 1 + StdIdDigits;
  } else {
    msg.Ext = ExtNotAFrame;
    return;
  }

  // A length digit 9..F (or one with no value) is no frame; DLC keeps its
  // old value so that the record never claims more than 8 bytes.
  const uint32_t dlc = Digit(s, p);
  if (dlc > static_cast<uint32_t>(MaxDlc)) {
    msg.Ext = ExtNotAFrame;
    return;
  }
  msg.DLC = static_cast<uint8_t>(dlc);
  ++p;
  if (2 * static_cast<int>(dlc) > len - p) {
    msg.Ext = ExtNotAFrame;
    return;
  }
  for (uint32_t i = 0; i < dlc; ++i, p += 2) {
    const uint32_t hi = Digit(s, p), lo = Digit(s, p + 1);
    bad |= hi | lo;
    msg.Data[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  if (bad & 0x80) {
    msg.Ext = ExtNotAFrame;
    return;
  }
  if (timeStampOn && len - p >= TimeStampDigits) {
    uint32_t t = 0;
    for (int i = 0; i < TimeStampDigits; ++i) {
      const uint32_t d = Digit(s, p + i);
      bad |= d;
      t = (t << 4) | d;
    }
    if (bad & 0x80) {
      msg.Ext = ExtNotAFrame;
      return;
    }
    msg.Time = static_cast<int32_t>(t);
  }
  msg.Ext = ext;
}

int EncodeLineTo(const T_CANMSG& msg, bool twoChannels, char* out) {
  char* o = out;
  if (twoChannels && msg.Chan == 1) *o++ = '*';
  if (msg.Ext == ExtStandard) {
    *o++ = 't';
    // "%3.3x": at least three digits, more when the identifier needs them.
    int digits = StdIdDigits;
    while (digits < MaxHexDigits && (msg.ID >> (4 * digits)) != 0) ++digits;
    for (int i = digits - 1; i >= 0; --i) *o++ = HexDigitsUpper[(msg.ID >> (4 * i)) & 0xF];
  } else {
    *o++ = 'T';
    for (int i = ExtIdDigits - 1; i >= 0; --i) *o++ = HexDigitsUpper[(msg.ID >> (4 * i)) & 0xF];
  }
  // The adapter takes at most 8 bytes; a longer record goes out cut to 8.
  const int dlc = std::min<int>(msg.DLC, MaxDlc);
  *o++ = static_cast<char>('0' + dlc);
  for (int i = 0; i < dlc; ++i) {
    *o++ = HexDigitsUpper[msg.Data[i] >> 4];
    *o++ = HexDigitsUpper[msg.Data[i] & 0xF];
  }
  return static_cast<int>(o - out);
}

std::string EncodeLine(const T_CANMSG& msg, bool twoChannels) {
  char buf[EncodedLineMax];
  return std::string(buf, static_cast<size_t>(EncodeLineTo(msg, twoChannels, buf)));
}
