#include "can/line_codec.h"

#include <algorithm>

std::optional<uint8_t> HexChar(char ch) {
  const int c = static_cast<unsigned char>(ch);
  int v = c - 48;
  if (v < 0) return std::nullopt;
  if (v > 9) v = c - 55;
  if (v > 15) {
    v = c - 87;
    if (v < 0) return std::nullopt;
  }
  if (v > 15) v = 15;
  return static_cast<uint8_t>(v);
}

std::optional<uint8_t> HexByte(const char* p) {
  const auto hi = HexChar(p[0]);
  const auto lo = HexChar(p[1]);
  if (!hi || !lo) return std::nullopt;
  return static_cast<uint8_t>(*hi * 16 + *lo);
}

namespace {

// Reads n hex bytes starting at p, most significant first.
bool ReadHexBytes(const char* p, int n, uint32_t& out) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const auto b = HexByte(p + 2 * i);
    if (!b) return false;
    v = (v << 8) | *b;
  }
  out = v;
  return true;
}

}  // namespace

// Positions below are 0-based; "remaining at p" is len - p.
void DecodeLine(std::string_view line, T_CANMSG& msg, bool timeStampOn) {
  const int len = static_cast<int>(line.size());
  const char* s = line.data();
  auto notAFrame = [&msg] { msg.Ext = ExtNotAFrame; };
  if (len < 5) return notAFrame();

  int p = 0;
  if (s[0] == '*') {
    if (s[1] == '1' || s[1] == '2') {
      msg.Chan = static_cast<uint8_t>(s[1] - '1');
      p = 2;
    } else {
      msg.Chan = 1;
      p = 1;
    }
  }

  uint8_t ext;
  if (s[p] == 'T') {
    if (len - p < 1 + ExtIdDigits + 1) return notAFrame();
    uint32_t id;
    if (!ReadHexBytes(s + p + 1, 4, id)) return notAFrame();
    msg.ID = id;
    ext = ExtExtended;
    p += 1 + ExtIdDigits;
  } else if (s[p] == 't') {
    if (len - p < 1 + StdIdDigits + 1) return notAFrame();
    const auto hi = HexChar(s[p + 1]);
    const auto lo = HexByte(s + p + 2);
    if (!hi || !lo) return notAFrame();
    msg.ID = *hi * 256u + *lo;
    ext = ExtStandard;
    p += 1 + StdIdDigits;
  } else {
    return notAFrame();
  }

  const auto dlc = HexChar(s[p]);
  if (!dlc) return notAFrame();
  msg.DLC = *dlc;
  ++p;
  if (*dlc > MaxDlc || 2 * *dlc > len - p) return notAFrame();
  for (int i = 0; i < *dlc; ++i, p += 2) {
    const auto b = HexByte(s + p);
    if (!b) return notAFrame();
    msg.Data[i] = *b;
  }
  if (timeStampOn && len - p >= TimeStampDigits) {
    uint32_t t;
    if (!ReadHexBytes(s + p, 2, t)) return notAFrame();
    msg.Time = static_cast<int32_t>(t);
  }
  msg.Ext = ext;
}

int EncodeLineTo(const T_CANMSG& msg, bool twoChannels, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char* o = out;
  if (twoChannels && msg.Chan == 1) *o++ = '*';
  if (msg.Ext == ExtStandard) {
    *o++ = 't';
    // "%3.3x": at least three digits, more when the identifier needs them.
    int digits = StdIdDigits;
    while (digits < 8 && (msg.ID >> (4 * digits)) != 0) ++digits;
    for (int i = digits - 1; i >= 0; --i) *o++ = kDigits[(msg.ID >> (4 * i)) & 0xF];
  } else {
    *o++ = 'T';
    for (int i = ExtIdDigits - 1; i >= 0; --i) *o++ = kDigits[(msg.ID >> (4 * i)) & 0xF];
  }
  const int dlc = std::min<int>(msg.DLC, MaxDlc);
  *o++ = static_cast<char>('0' + dlc);
  for (int i = 0; i < dlc; ++i) {
    *o++ = kDigits[msg.Data[i] >> 4];
    *o++ = kDigits[msg.Data[i] & 0xF];
  }
  return static_cast<int>(o - out);
}

std::string EncodeLine(const T_CANMSG& msg, bool twoChannels) {
  char buf[EncodedLineMax];
  return std::string(buf, static_cast<size_t>(EncodeLineTo(msg, twoChannels, buf)));
}
