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

namespace {

// Where a decode puts what it reads: the received table's record or a frame.
// Fields are written as they are read, the way the adapter family's reader
// fills its record; the caller's contract says which survive a failure.
struct RowOut {
  T_CANMSG& m;
  static constexpr bool AllKinds = false;
  void Chan(uint8_t c) { m.Chan = c; }
  void Id(uint32_t id) { m.ID = id; }
  void Kind(bool, bool, bool) {}
  void Len(uint8_t n) { m.DLC = n; }
  uint8_t* Data() { return m.Data; }
  void Stamp(int32_t t) { m.Time = t; }
};

struct FrameOut {
  CanFrame& f;
  int32_t* stamp;
  static constexpr bool AllKinds = true;
  void Chan(uint8_t c) { f.chan = c; }
  void Id(uint32_t id) { f.id = id; }
  void Kind(bool remote, bool fd, bool brs) {
    f.remote = remote;
    f.fd = fd;
    f.brs = brs;
    f.esi = false;
    f.error = false;
  }
  void Len(uint8_t n) { f.len = n; }
  uint8_t* Data() { return f.data; }
  void Stamp(int32_t t) {
    if (stamp) *stamp = t;
  }
};

// Positions below are 0-based; "remaining at p" is len - p. Returns the
// frame's kind (ExtStandard, ExtExtended) or ExtNotAFrame.
template <class Out>
uint8_t Decode(std::string_view line, bool timeStampOn, Out& out) {
  const int len = static_cast<int>(line.size());
  const char* s = line.data();
  if (len < 5) return ExtNotAFrame;

  int p = 0;
  if (s[0] == '*') {
    // "*1" CAN1, "*2" CAN2; a bare "*" is CAN2 and the next character is
    // already the frame type.
    if (s[1] == '1' || s[1] == '2') {
      out.Chan(static_cast<uint8_t>(s[1] - '1'));
      p = 2;
    } else {
      out.Chan(1);
      p = 1;
    }
  }

  // The type letter: lower case a standard identifier, upper case an
  // extended one.
  bool remote = false, fd = false, brs = false;
  const char type = s[p];
  switch (type) {
    case 't':
    case 'T':
      break;
    case 'r':
    case 'R':
      remote = true;
      break;
    case 'b':
    case 'B':
      brs = true;
      [[fallthrough]];
    case 'd':
    case 'D':
      fd = true;
      break;
    default:
      return ExtNotAFrame;
  }
  if ((remote || fd) && !Out::AllKinds) return ExtNotAFrame;
  const bool extended = type >= 'A' && type <= 'Z';
  const int idDigits = extended ? ExtIdDigits : StdIdDigits;
  if (len - p < 1 + idDigits + 1) return ExtNotAFrame;
  uint32_t id = 0, bad = 0;
  for (int i = 1; i <= idDigits; ++i) {
    const uint32_t d = Digit(s, p + i);
    bad |= d;
    id = (id << 4) | d;
  }
  if (bad & 0x80) return ExtNotAFrame;
  out.Id(id);
  p += 1 + idDigits;

  // A classic length digit 9..F (or one with no value) is no frame; the
  // length keeps its old value so that a record never claims more than 8
  // bytes. An FD length digit is a code for 0..64 bytes.
  const uint32_t code = Digit(s, p);
  uint32_t n;
  if (fd) {
    if (code & 0x80) return ExtNotAFrame;
    n = FdLenOfCode[code];
  } else {
    if (code > static_cast<uint32_t>(MaxDlc)) return ExtNotAFrame;
    n = code;
  }
  out.Kind(remote, fd, brs);
  out.Len(static_cast<uint8_t>(n));
  ++p;
  if (!remote) {
    if (2 * static_cast<int>(n) > len - p) return ExtNotAFrame;
    uint8_t* data = out.Data();
    for (uint32_t i = 0; i < n; ++i, p += 2) {
      const uint32_t hi = Digit(s, p), lo = Digit(s, p + 1);
      bad |= hi | lo;
      data[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    if (bad & 0x80) return ExtNotAFrame;
  }
  if (timeStampOn && len - p >= TimeStampDigits) {
    uint32_t t = 0;
    for (int i = 0; i < TimeStampDigits; ++i) {
      const uint32_t d = Digit(s, p + i);
      bad |= d;
      t = (t << 4) | d;
    }
    if (bad & 0x80) return ExtNotAFrame;
    out.Stamp(static_cast<int32_t>(t));
  }
  return extended ? ExtExtended : ExtStandard;
}

// The identifier, length digit and data of a line, after its channel and
// type characters.
char* PutId(char* o, uint32_t id, bool extended) {
  if (!extended) {
    // "%3.3x": at least three digits, more when the identifier needs them.
    int digits = StdIdDigits;
    while (digits < MaxHexDigits && (id >> (4 * digits)) != 0) ++digits;
    for (int i = digits - 1; i >= 0; --i) *o++ = HexDigitsUpper[(id >> (4 * i)) & 0xF];
  } else {
    for (int i = ExtIdDigits - 1; i >= 0; --i) *o++ = HexDigitsUpper[(id >> (4 * i)) & 0xF];
  }
  return o;
}

char* PutData(char* o, const uint8_t* data, int n, int have) {
  for (int i = 0; i < n; ++i) {
    const uint8_t b = i < have ? data[i] : 0;
    *o++ = HexDigitsUpper[b >> 4];
    *o++ = HexDigitsUpper[b & 0xF];
  }
  return o;
}

}  // namespace

void DecodeLine(std::string_view line, T_CANMSG& msg, bool timeStampOn) {
  RowOut out{msg};
  msg.Ext = Decode(line, timeStampOn, out);
}

bool DecodeFrameLine(std::string_view line, bool timeStampOn, CanFrame& f, int32_t* stamp) {
  // Decoded into a copy so that a line that is no frame changes nothing but
  // the channel its prefix names, as the received table's decode does.
  CanFrame work;
  work.chan = f.chan;
  int32_t st = stamp ? *stamp : 0;
  FrameOut out{work, &st};
  const uint8_t kind = Decode(line, timeStampOn, out);
  if (kind == ExtNotAFrame) {
    f.chan = work.chan;
    return false;
  }
  work.extended = kind == ExtExtended;
  work.timeUs = f.timeUs;
  work.hostUs = f.hostUs;
  work.sent = f.sent;
  f = work;
  if (stamp) *stamp = st;
  return true;
}

int EncodeFrameLineTo(const CanFrame& f, bool twoChannels, char* out) {
  if (f.error) return 0;
  char* o = out;
  if (twoChannels && f.chan == 1) *o++ = '*';
  char type = f.remote ? 'r' : f.fd ? (f.brs ? 'b' : 'd') : 't';
  if (f.extended) type = static_cast<char>(type - 'a' + 'A');
  *o++ = type;
  o = PutId(o, f.id, f.extended);
  if (f.fd && !f.remote) {
    const int code = FdCodeOfLen(f.len);
    *o++ = HexDigitsUpper[code];
    o = PutData(o, f.data, FdLenOfCode[code], f.len);
  } else {
    const int dlc = std::min<int>(f.len, MaxDlc);
    *o++ = static_cast<char>('0' + dlc);
    if (!f.remote) o = PutData(o, f.data, dlc, dlc);
  }
  return static_cast<int>(o - out);
}

std::string EncodeFrameLine(const CanFrame& f, bool twoChannels) {
  char buf[FrameLineMax];
  return std::string(buf, static_cast<size_t>(EncodeFrameLineTo(f, twoChannels, buf)));
}

int EncodeLineTo(const T_CANMSG& msg, bool twoChannels, char* out) {
  char* o = out;
  if (twoChannels && msg.Chan == 1) *o++ = '*';
  *o++ = msg.Ext == ExtStandard ? 't' : 'T';
  o = PutId(o, msg.ID, msg.Ext != ExtStandard);
  // The adapter takes at most 8 bytes; a longer record goes out cut to 8.
  const int dlc = std::min<int>(msg.DLC, MaxDlc);
  *o++ = static_cast<char>('0' + dlc);
  o = PutData(o, msg.Data, dlc, dlc);
  return static_cast<int>(o - out);
}

std::string EncodeLine(const T_CANMSG& msg, bool twoChannels) {
  char buf[EncodedLineMax];
  return std::string(buf, static_cast<size_t>(EncodeLineTo(msg, twoChannels, buf)));
}
