#include "dbc/dbc_codec.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// Room after the data so that a 64-bit load, and the ninth byte a signal of
// more than 57 bits may reach into, can start at any data byte.
constexpr int LoadRoomBytes = 8;
constexpr int PaddedBytes = DbcMaxDataBytes + LoadRoomBytes;
constexpr int WordBits = 64;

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
  if (ninthByte) v |= static_cast<uint64_t>(p[8]) >> (DbcBitsPerByte - shift);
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

namespace {

// Whether s is present: its bits lie within the data and each switch up its
// chain is present and selects it.
bool PresentIn(const TDbcMessage& msg, const TDbcSignal& s, const uint8_t* padded, int bytes) {
  if (s.bytesNeeded > bytes) return false;
  if (s.muxSwitch < 0) return true;
  const TDbcSignal& sw = msg.signals[static_cast<size_t>(s.muxSwitch)];
  if (!PresentIn(msg, sw, padded, bytes)) return false;
  const int64_t v = SwitchValue(sw, ExtractPadded(sw, padded));
  for (const auto& r : s.muxRanges) {
    if (v >= r.lo && v <= r.hi) return true;
  }
  return false;
}

}  // namespace

bool DecodeSignalValue(const TDbcMessage& msg, const TDbcSignal& signal,
                       std::span<const uint8_t> data, double* value) {
  const size_t len = std::min<size_t>(data.size(), DbcMaxDataBytes);
  uint8_t padded[PaddedBytes] = {};
  if (len > 0) std::memcpy(padded, data.data(), len);
  if (!PresentIn(msg, signal, padded, static_cast<int>(len))) return false;
  const uint64_t bits = ExtractPadded(signal, padded);
  switch (signal.kind) {
    case TValueKind::Unsigned:
      *value = static_cast<double>(bits);
      break;
    case TValueKind::Signed:
      *value = static_cast<double>(SignExtend(bits, signal.length));
      break;
    case TValueKind::Float32:
      *value = std::bit_cast<float>(static_cast<uint32_t>(bits));
      break;
    case TValueKind::Float64:
      *value = std::bit_cast<double>(bits);
      break;
  }
  *value = *value * signal.factor + signal.offset;
  return true;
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

// Whole numbers of 64-bit signals and their scaled values need more than 64
// bits on the way (2^64 - 1 plus an offset, times a factor).
__extension__ typedef __int128 Int128;
// Longest whole number taken exactly: 10^36 is well inside Int128.
constexpr size_t WholeDigitsMax = 36;

std::string WholeText(Int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  std::string digits;
  while (v != 0) {
    const auto d = static_cast<int>(v % 10);
    digits += static_cast<char>('0' + (negative ? -d : d));
    v /= 10;
  }
  if (negative) digits += '-';
  return std::string(digits.rbegin(), digits.rend());
}

// "1500", "-3", "+18446744073709551615", "7.000": a whole number, exactly.
std::optional<Int128> WholeOf(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  const size_t point = t.find('.');
  if (point != std::string_view::npos) {
    if (t.find_first_not_of('0', point + 1) != std::string_view::npos) return std::nullopt;
    t = t.substr(0, point);
  }
  if (t.empty() || t.size() > WholeDigitsMax) return std::nullopt;
  Int128 v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// A factor and an offset that are whole numbers: scaling is exact then.
struct TExactScale {
  Int128 factor = 1;
  Int128 offset = 0;
};

std::optional<TExactScale> ExactScaleOf(const TDbcSignal& s) {
  // Beyond 2^63 a double still holds whole numbers, but none a real DBC has.
  constexpr double wholeLimit = 9.2e18;
  const auto whole = [&](double v) { return std::fabs(v) < wholeLimit && v == std::trunc(v); };
  if (s.IsFloat() || s.factor == 0 || !whole(s.factor) || !whole(s.offset)) return std::nullopt;
  return TExactScale{static_cast<int64_t>(s.factor), static_cast<int64_t>(s.offset)};
}

// The raw range of an integer signal's bits.
void RawLimits(const TDbcSignal& s, Int128* lo, Int128* hi) {
  if (s.kind == TValueKind::Signed) {
    *lo = -(Int128{1} << (s.length - 1));
    *hi = (Int128{1} << (s.length - 1)) - 1;
  } else {
    *lo = 0;
    *hi = (Int128{1} << s.length) - 1;
  }
}

// The physical range, as exact as the scaling allows. Float signals: the
// float's or the double's own limits, scaled.
std::string RangeText(const TDbcSignal& s) {
  if (s.IsFloat()) {
    const double limit = s.kind == TValueKind::Float32 ? std::numeric_limits<float>::max()
                                                       : std::numeric_limits<double>::max();
    double a = -limit * s.factor + s.offset;
    double b = limit * s.factor + s.offset;
    if (a > b) std::swap(a, b);
    std::string t;
    if (s.kind == TValueKind::Float32 && s.factor == 1 && s.offset == 0) {
      AppendNumber(static_cast<float>(a), t);  // "-3.4028235e+38", as the float reads
      t += " to ";
      AppendNumber(static_cast<float>(b), t);
      return t;
    }
    return NumberText(a) + " to " + NumberText(b);
  }
  Int128 lo = 0;
  Int128 hi = 0;
  RawLimits(s, &lo, &hi);
  if (const auto x = ExactScaleOf(s)) {
    Int128 a = lo * x->factor + x->offset;
    Int128 b = hi * x->factor + x->offset;
    if (a > b) std::swap(a, b);
    return WholeText(a) + " to " + WholeText(b);
  }
  double a = static_cast<double>(lo) * s.factor + s.offset;
  double b = static_cast<double>(hi) * s.factor + s.offset;
  if (a > b) std::swap(a, b);
  return NumberText(a) + " to " + NumberText(b);
}

bool OutOfRange(const TDbcSignal& s, const std::string& given, std::string* why) {
  if (why) *why = "signal " + s.name + ": " + given + " is outside its range " + RangeText(s);
  return false;
}

// The exact path of EncodeSignals; nullopt when it does not apply (a float
// signal, a scaling that is not whole, a value that is no whole number).
std::optional<bool> WholeToRaw(const TDbcSignal& s, std::string_view text, TRawValue* raw,
                               std::string* why) {
  const auto x = ExactScaleOf(s);
  if (!x) return std::nullopt;
  const auto v = WholeOf(text);
  if (!v) return std::nullopt;
  // (v - offset) / factor, rounded half away from zero as std::round does.
  const Int128 d = *v - x->offset;
  Int128 q = d / x->factor;
  const Int128 r = d % x->factor;
  const Int128 absR = r < 0 ? -r : r;
  const Int128 absF = x->factor < 0 ? -x->factor : x->factor;
  if (2 * absR >= absF) q += (d < 0) == (x->factor < 0) ? 1 : -1;
  Int128 lo = 0;
  Int128 hi = 0;
  RawLimits(s, &lo, &hi);
  if (q < lo || q > hi) return OutOfRange(s, WholeText(*v), why);
  raw->bits = static_cast<int64_t>(static_cast<uint64_t>(q));
  raw->floatValue = 0;
  return true;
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
    if (!std::isfinite(exact) ||
        (s.kind == TValueKind::Float32 && std::fabs(exact) > std::numeric_limits<float>::max()))
      return OutOfRange(s, NumberText(physical), why);
    raw->bits = 0;
    raw->floatValue = s.kind == TValueKind::Float32 ? static_cast<float>(exact) : exact;
    return true;
  }
  const double r = std::round(exact);
  if (s.kind == TValueKind::Signed) {
    const double half = std::ldexp(1.0, s.length - 1);
    if (!(r >= -half && r < half)) return OutOfRange(s, NumberText(physical), why);
    raw->bits = static_cast<int64_t>(r);
  } else {
    if (!(r >= 0 && r < std::ldexp(1.0, s.length))) return OutOfRange(s, NumberText(physical), why);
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
    } else if (const auto whole =
                   set.number.empty() ? std::nullopt : WholeToRaw(*s, set.number, &raw, why)) {
      if (!*whole) return false;
    } else if (!PhysicalToRaw(*s, set.value, &raw, why)) {
      return false;
    }
    planned.emplace_back(s, raw);
  }
  for (const auto& [s, raw] : planned) InsertRaw(*s, raw, data);
  return true;
}

char* PutRawText(const TDecodedSignal& d, char* at) {
  char* const end = at + NumberTextMax;
  switch (d.signal->kind) {
    case TValueKind::Unsigned:
      return std::to_chars(at, end, static_cast<uint64_t>(d.rawInt)).ptr;
    case TValueKind::Signed:
      return std::to_chars(at, end, d.rawInt).ptr;
    case TValueKind::Float32:
      return std::to_chars(at, end, static_cast<float>(d.rawFloat)).ptr;
    case TValueKind::Float64:
      break;
  }
  return std::to_chars(at, end, d.rawFloat).ptr;
}

namespace {

// Whole numbers below this are printed as integers (exact in a double).
constexpr double WholeFastLimit = 9007199254740992.0;  // 2^53

int DecimalDigits(uint64_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// The text of a whole number as the shortest form writes it, by the
// integer printer when that gives the same: the shortest form is fixed
// unless scientific is shorter ("1e+06" for 1000000), and "-0" keeps its
// sign. Null when the general printer must do it. Half the values of a
// real DBC are whole (factor 1, counters, flags), and the integer printer
// is several times faster than the shortest-digits search.
char* PutWholeDouble(double v, char* at) {
  if (!(std::fabs(v) < WholeFastLimit) || v != std::trunc(v) || (v == 0 && std::signbit(v)))
    return nullptr;
  const auto n = static_cast<int64_t>(v);
  uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const int digits = DecimalDigits(m);
  int zeros = 0;
  while (m != 0 && m % 10 == 0) {
    m /= 10;
    ++zeros;
  }
  // Scientific: the significant digits, a point when more than one, and
  // "e+NN" (below 2^53 the exponent has two digits).
  const int significant = digits - zeros;
  const int scientific = significant + (significant > 1 ? 1 : 0) + 4;
  if (digits > scientific) return nullptr;
  return std::to_chars(at, at + NumberTextMax, n).ptr;
}

// Decimals the short-decimal printer tries, and their powers of ten.
constexpr int ShortDecimalsMax = 6;
constexpr double Pow10[ShortDecimalsMax + 1] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
constexpr uint64_t Pow10Int[ShortDecimalsMax + 1] = {1, 10, 100, 1000, 10000, 100000, 1000000};
// Below 2^50 a product v * 10^k is off by at most 1/16 of a unit and the
// numbers that read back to v lie within 1/8 of it, so round() finds the
// one there is.
constexpr double ShortProductLimit = 1125899906842624.0;
// From here up fixed notation is never longer than scientific ("0.005" ties
// "5e-03", and ties go to fixed).
constexpr double ShortSmallest = 0.001;

// The text of a number that is not whole as the shortest form writes it,
// when it has at most ShortDecimalsMax decimals (77.5, 0.55, -12.25: what
// factors like 0.1 and 0.05 give): the fewest decimals k whose n / 10^k
// reads back to v. The division is correctly rounded, as reading the text
// is, so the check is exact; only one n can pass at a k (see
// ShortProductLimit), so it is the nearest, as the shortest form's is.
// Null when the general printer must do it.
char* PutShortDecimal(double v, char* at) {
  const double a = std::fabs(v);
  if (!(a >= ShortSmallest) || a * Pow10[ShortDecimalsMax] >= ShortProductLimit) return nullptr;
  for (int k = 1; k <= ShortDecimalsMax; ++k) {
    const double n = std::round(v * Pow10[k]);
    if (n / Pow10[k] != v) continue;
    if (n < 0) *at++ = '-';
    const auto m = static_cast<uint64_t>(std::fabs(n));
    at = std::to_chars(at, at + NumberTextMax, m / Pow10Int[k]).ptr;
    *at++ = '.';
    uint64_t frac = m % Pow10Int[k];
    for (int i = k - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    return at + k;
  }
  return nullptr;
}

}  // namespace

char* PutDoubleText(double v, char* at) {
  char* end = v == std::trunc(v) ? PutWholeDouble(v, at) : PutShortDecimal(v, at);
  return end ? end : std::to_chars(at, at + NumberTextMax, v).ptr;
}

void AppendRawText(const TDecodedSignal& d, std::string& out) {
  char buf[NumberTextMax];
  out.append(buf, PutRawText(d, buf));
}

void AppendDoubleText(double v, std::string& out) {
  char buf[NumberTextMax];
  out.append(buf, PutDoubleText(v, buf));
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
