#include "dbc/dbc_codec.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Room after the data so that a 64-bit load, and the ninth byte a signal of
// more than 57 bits may reach into, can start at any data byte.
constexpr int LoadRoomBytes = 8;
constexpr int PaddedBytes = DbcMaxDataBytes + LoadRoomBytes;
constexpr int BitsPerByte = 8;
constexpr int WordBits = 64;
// Longest text of a shortest round-trip double ("-2.2250738585072014e-308").
constexpr int NumberTextMax = 32;

uint64_t ByteSwap(uint64_t v) {
#if defined(__GNUC__)
  return __builtin_bswap64(v);
#else
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xFF);
  return r;
#endif
}

uint64_t LoadLittle(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  return v;
}

uint64_t LoadBig(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap(v);
  return v;
}

// padded holds the frame's data followed by at least LoadRoomBytes zeros.
uint64_t ExtractPadded(const TDbcSignal& s, const uint8_t* padded) {
  const uint8_t* p = padded + (s.pos >> 3);
  const unsigned shift = static_cast<unsigned>(s.pos & 7);
  const bool ninthByte = shift + static_cast<unsigned>(s.length) > WordBits;
  if (s.order == TByteOrder::Intel) {
    uint64_t v = LoadLittle(p) >> shift;
    if (ninthByte) v |= static_cast<uint64_t>(p[8]) << (WordBits - shift);
    return v & s.mask;
  }
  // Motorola: the MSB is the `shift`-th bit from the top of the big-endian
  // word at p; bring it to the top, then the signal's bits down to the bottom.
  uint64_t v = LoadBig(p) << shift;
  if (ninthByte) v |= static_cast<uint64_t>(p[8]) >> (BitsPerByte - shift);
  return v >> (WordBits - s.length);
}

int64_t SignExtend(uint64_t bits, int length) {
  if (length >= WordBits) return static_cast<int64_t>(bits);
  const uint64_t top = uint64_t{1} << (length - 1);
  return static_cast<int64_t>((bits ^ top) - top);
}

// The integer a switch selects by (its sign-extended value when signed).
int64_t SwitchValue(const TDbcSignal& s, uint64_t bits) {
  return s.kind == TValueKind::Signed ? SignExtend(bits, s.length) : static_cast<int64_t>(bits);
}

bool MuxMatches(const TDbcMessage& msg, const TDbcSignal& s, const TDecodedFrame& out) {
  const int slot = msg.signals[static_cast<size_t>(s.muxSwitch)].switchSlot;
  if (!out.switchPresent[static_cast<size_t>(slot)]) return false;
  const int64_t v = out.switchRaw[static_cast<size_t>(slot)];
  for (const auto& r : s.muxRanges) {
    if (v >= r.lo && v <= r.hi) return true;
  }
  return false;
}

void Fill(const TDbcSignal& s, uint64_t bits, TDecodedSignal& d) {
  d.signal = &s;
  switch (s.kind) {
    case TValueKind::Unsigned:
      d.rawInt = static_cast<int64_t>(bits);
      d.rawFloat = 0;
      d.value = static_cast<double>(bits) * s.factor + s.offset;
      d.label = s.labels.empty() ? std::string_view{} : s.LabelOf(d.rawInt);
      break;
    case TValueKind::Signed:
      d.rawInt = SignExtend(bits, s.length);
      d.rawFloat = 0;
      d.value = static_cast<double>(d.rawInt) * s.factor + s.offset;
      d.label = s.labels.empty() ? std::string_view{} : s.LabelOf(d.rawInt);
      break;
    case TValueKind::Float32:
      d.rawInt = 0;
      d.rawFloat = std::bit_cast<float>(static_cast<uint32_t>(bits));
      d.value = d.rawFloat * s.factor + s.offset;
      d.label = {};
      break;
    case TValueKind::Float64:
      d.rawInt = 0;
      d.rawFloat = std::bit_cast<double>(bits);
      d.value = d.rawFloat * s.factor + s.offset;
      d.label = {};
      break;
  }
}

template <typename T>
void AppendNumber(T v, std::string& out) {
  char buf[NumberTextMax];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

uint64_t ExtractRawBits(const TDbcSignal& signal, std::span<const uint8_t> data) {
  uint8_t padded[PaddedBytes] = {};
  std::memcpy(padded, data.data(), std::min<size_t>(data.size(), DbcMaxDataBytes));
  return ExtractPadded(signal, padded);
}

void DecodeMessage(const TDbcMessage& msg, std::span<const uint8_t> data, TDecodedFrame& out) {
  out.message = &msg;
  out.signals.clear();
  const size_t len = std::min<size_t>(data.size(), DbcMaxDataBytes);
  uint8_t padded[PaddedBytes] = {};
  if (len > 0) std::memcpy(padded, data.data(), len);
  const int bytes = static_cast<int>(len);

  if (!msg.switches.empty()) {
    out.switchPresent.resize(msg.switches.size());
    out.switchRaw.resize(msg.switches.size());
    // In dependency order: a switch's own switch is settled before it.
    for (const int index : msg.switches) {
      const TDbcSignal& s = msg.signals[static_cast<size_t>(index)];
      const bool present = s.bytesNeeded <= bytes && (s.muxSwitch < 0 || MuxMatches(msg, s, out));
      const auto slot = static_cast<size_t>(s.switchSlot);
      out.switchPresent[slot] = present ? 1 : 0;
      out.switchRaw[slot] = present ? SwitchValue(s, ExtractPadded(s, padded)) : 0;
    }
  }
  for (const auto& s : msg.signals) {
    if (s.bytesNeeded > bytes) continue;
    if (s.muxSwitch >= 0 && !MuxMatches(msg, s, out)) continue;
    Fill(s, ExtractPadded(s, padded), out.signals.emplace_back());
  }
}

bool DecodeFrame(const TDbcDatabase& db, uint32_t id, bool extended, std::span<const uint8_t> data,
                 TDecodedFrame& out) {
  const TDbcMessage* msg = db.FindMessage(id, extended);
  if (!msg) {
    out.message = nullptr;
    out.signals.clear();
    return false;
  }
  DecodeMessage(*msg, data, out);
  return true;
}

namespace {

std::string NumberText(double v) {
  std::string s;
  AppendDoubleText(v, s);
  return s;
}

// Whether an integer raw value fits the signal's bits.
bool RawIntFits(const TDbcSignal& s, int64_t v) {
  if (s.length >= WordBits) return true;
  if (s.kind == TValueKind::Signed) {
    const int64_t half = int64_t{1} << (s.length - 1);
    return v >= -half && v < half;
  }
  return v >= 0 && static_cast<uint64_t>(v) <= s.mask;
}

bool OutOfRange(const TDbcSignal& s, double physical, std::string* why) {
  if (why) {
    double lo = 0;
    double hi = 0;
    if (s.kind == TValueKind::Signed) {
      lo = -std::ldexp(1.0, s.length - 1);
      hi = std::ldexp(1.0, s.length - 1) - 1;
    } else {
      hi = std::ldexp(1.0, s.length) - 1;
    }
    double a = lo * s.factor + s.offset;
    double b = hi * s.factor + s.offset;
    if (a > b) std::swap(a, b);
    *why = "signal " + s.name + ": " + NumberText(physical) + " is outside its range " +
           NumberText(a) + " to " + NumberText(b);
  }
  return false;
}

}  // namespace

bool PhysicalToRaw(const TDbcSignal& s, double physical, TRawValue* raw, std::string* why) {
  if (!std::isfinite(physical)) {
    if (why) *why = "signal " + s.name + ": the value must be a finite number";
    return false;
  }
  if (s.factor == 0) {
    if (why) *why = "signal " + s.name + ": its factor is 0, so no value can be encoded";
    return false;
  }
  const double exact = (physical - s.offset) / s.factor;
  if (s.IsFloat()) {
    if (s.kind == TValueKind::Float32 && std::fabs(exact) > std::numeric_limits<float>::max())
      return OutOfRange(s, physical, why);
    raw->bits = 0;
    raw->floatValue = s.kind == TValueKind::Float32 ? static_cast<float>(exact) : exact;
    return true;
  }
  const double r = std::round(exact);
  if (s.kind == TValueKind::Signed) {
    const double half = std::ldexp(1.0, s.length - 1);
    if (!(r >= -half && r < half)) return OutOfRange(s, physical, why);
    raw->bits = static_cast<int64_t>(r);
  } else {
    if (!(r >= 0 && r < std::ldexp(1.0, s.length))) return OutOfRange(s, physical, why);
    raw->bits = static_cast<int64_t>(static_cast<uint64_t>(r));
  }
  raw->floatValue = 0;
  return true;
}

void InsertRaw(const TDbcSignal& s, const TRawValue& raw, std::span<uint8_t> data) {
  uint64_t bits = 0;
  switch (s.kind) {
    case TValueKind::Float32:
      bits = std::bit_cast<uint32_t>(static_cast<float>(raw.floatValue));
      break;
    case TValueKind::Float64:
      bits = std::bit_cast<uint64_t>(raw.floatValue);
      break;
    default:
      bits = static_cast<uint64_t>(raw.bits) & s.mask;
      break;
  }
  // Bit i of the value: Intel counts up from the LSB's position; Motorola
  // has the LSB at the end of its run of positions.
  for (int i = 0; i < s.length; ++i) {
    const int p = s.order == TByteOrder::Intel ? s.pos + i : s.pos + (s.length - 1 - i);
    const int bit = s.order == TByteOrder::Intel ? (p & 7) : 7 - (p & 7);
    uint8_t& byte = data[static_cast<size_t>(p >> 3)];
    const auto m = static_cast<uint8_t>(1u << bit);
    byte = ((bits >> i) & 1) ? static_cast<uint8_t>(byte | m) : static_cast<uint8_t>(byte & ~m);
  }
}

bool EncodeSignals(const TDbcMessage& msg, std::span<const TSignalSetting> settings,
                   std::span<uint8_t> data, std::string* why) {
  std::vector<std::pair<const TDbcSignal*, TRawValue>> planned;
  planned.reserve(settings.size());
  for (const auto& set : settings) {
    const TDbcSignal* s = msg.FindSignal(set.name);
    if (!s) {
      if (why) *why = "message " + msg.name + " has no signal " + set.name;
      return false;
    }
    if (static_cast<size_t>(s->bytesNeeded) > data.size()) {
      if (why)
        *why = "signal " + s->name + " needs " + std::to_string(s->bytesNeeded) +
               " data bytes, the frame has " + std::to_string(data.size());
      return false;
    }
    TRawValue raw;
    if (!set.label.empty()) {
      const auto it = std::find_if(s->labels.begin(), s->labels.end(),
                                   [&](const TValueLabel& l) { return l.label == set.label; });
      if (it == s->labels.end()) {
        if (why) *why = "signal " + s->name + " has no label \"" + set.label + "\"";
        return false;
      }
      if (s->IsFloat()) {
        raw.floatValue = static_cast<double>(it->value);
      } else if (!RawIntFits(*s, it->value)) {
        if (why) *why = "signal " + s->name + ": label \"" + set.label + "\" is outside its bits";
        return false;
      } else {
        raw.bits = it->value;
      }
    } else if (!PhysicalToRaw(*s, set.value, &raw, why)) {
      return false;
    }
    planned.emplace_back(s, raw);
  }
  for (const auto& [s, raw] : planned) InsertRaw(*s, raw, data);
  return true;
}

void AppendRawText(const TDecodedSignal& d, std::string& out) {
  switch (d.signal->kind) {
    case TValueKind::Unsigned:
      AppendNumber(static_cast<uint64_t>(d.rawInt), out);
      break;
    case TValueKind::Signed:
      AppendNumber(d.rawInt, out);
      break;
    case TValueKind::Float32:
      AppendNumber(static_cast<float>(d.rawFloat), out);
      break;
    case TValueKind::Float64:
      AppendNumber(d.rawFloat, out);
      break;
  }
}

void AppendDoubleText(double v, std::string& out) {
  AppendNumber(v, out);
}

uint64_t RawBitsOf(const TDecodedSignal& d) {
  const TDbcSignal& s = *d.signal;
  switch (s.kind) {
    case TValueKind::Float32:
      return std::bit_cast<uint32_t>(static_cast<float>(d.rawFloat));
    case TValueKind::Float64:
      return std::bit_cast<uint64_t>(d.rawFloat);
    default:
      return static_cast<uint64_t>(d.rawInt) & s.mask;
  }
}

void AppendDisplayValue(double v, std::string& out) {
  if (v == 0) v = 0;  // -0 reads as 0
  char buf[NumberTextMax];
  // to_chars, not printf: the window's locale must not turn the point into a comma.
  const auto r =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, DisplayValueDigits);
  out.append(buf, r.ptr);
}

void AppendSignalLine(const TDbcMessage& msg, const TDecodedSignal& s, std::string& out) {
  out += "  ";
  out += msg.name;
  out += '.';
  out += s.signal->name;
  out += " = ";
  AppendDisplayValue(s.value, out);
  if (!s.signal->unit.empty()) {
    out += ' ';
    out += s.signal->unit;
  }
  if (!s.label.empty()) {
    out += " (";
    out += s.label;
    out += ')';
  }
}
