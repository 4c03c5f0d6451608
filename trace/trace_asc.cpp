// Vector's ASCII trace (.asc). What is written, and read back:
//
//   date Sun Dec 14 09:11:45.123 am 2025
//   base hex  timestamps absolute
//   internal events logged
//   // version 9.0.0
//   Begin Triggerblock Sun Dec 14 09:11:45.123 am 2025
//      0.000000 Start of measurement
//      0.000456 1  123             Rx   d 2 01 02
//      0.100456 2  12345678x       Tx   d 8 11 22 33 44 55 66 77 88
//      0.877001 1  7FF             Rx   r 2
//   End TriggerBlock
//
// Read as well: "base dec" (identifier, length and bytes in decimal),
// "timestamps relative" (each time counts from the line before), remote
// frames without a length ("r"), trailing fields ("Length = 123 BitCount =
// 64"), dates in 24-hour and German form, CAN FD lines and error frames:
//
//      0.200456 CANFD   1 Rx      123    1 0 c 24 00 11 ... 0 0 3000 0 0 0 0 0
//      0.300000 1  ErrorFrame
//
// Statistics and other events are skipped and counted. The times count from
// the trigger block's date (else the date line); both are local time.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "trace/trace_codec.h"

namespace {

constexpr int AscIdColumnWidth = 15;
// A CANFD line's flags word: an FD frame, its bit-rate switch, its
// error-state indicator.
constexpr uint32_t AscFdFlag = 0x1000;
constexpr uint32_t AscBrsFlag = 0x2000;
constexpr uint32_t AscEsiFlag = 0x4000;
// Enough words for a CANFD line of 64 bytes with its time, channel,
// direction, identifier, name, flags, lengths and the fields after the data.
constexpr int AscMaxWords = 96;
// The longest first word a refusal quotes.
constexpr size_t MaxQuotedWord = 24;

// "Sun Dec 14 09:11:45.123 am 2025" in local time.
std::string AscDate(int64_t us) {
  static constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CivilTime t = LocalCivil(us);
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  char out[64];
  std::snprintf(out, sizeof out, "%s %s %02d %02d:%02d:%02d.%03d %s %d", Days[t.weekday],
                Months[t.month - 1], t.day, hour12, t.minute, t.second, t.micro / 1000,
                t.hour < 12 ? "am" : "pm", t.year);
  return out;
}

int MonthOf(std::string_view w) {
  // English, and the German names that differ (the tools write the
  // system's language).
  static constexpr struct {
    std::string_view name;
    int month;
  } Names[] = {{"jan", 1}, {"feb", 2}, {"mar", 3},  {"apr", 4},  {"may", 5},       {"jun", 6},
               {"jul", 7}, {"aug", 8}, {"sep", 9},  {"oct", 10}, {"nov", 11},      {"dec", 12},
               {"mrz", 3}, {"mai", 5}, {"okt", 10}, {"dez", 12}, {"m\xc3\xa4r", 3}};
  for (const auto& n : Names)
    if (w.size() >= n.name.size() && SameText(w.substr(0, n.name.size()), n.name)) return n.month;
  return 0;
}

// [weekday] month day hh:mm:ss[.fff] [am|pm] year, in local time.
bool ParseAscDate(const std::string_view* w, int n, int64_t* us) {
  int i = 0;
  if (i < n && MonthOf(w[i]) == 0) ++i;  // the weekday
  if (i + 3 > n) return false;
  CivilTime t;
  t.month = MonthOf(w[i++]);
  if (!t.month) return false;
  uint64_t v = 0;
  if (!ParseUnsigned(w[i++], 10, 31, &v)) return false;
  t.day = static_cast<int>(v);
  const std::string_view clock = w[i++];
  const size_t c1 = clock.find(':');
  const size_t c2 = clock.find(':', c1 == std::string_view::npos ? 0 : c1 + 1);
  if (c1 == std::string_view::npos || c2 == std::string_view::npos) return false;
  uint64_t h = 0, m = 0;
  int64_t secUs = 0;
  if (!ParseUnsigned(clock.substr(0, c1), 10, 23, &h) ||
      !ParseUnsigned(clock.substr(c1 + 1, c2 - c1 - 1), 10, 59, &m) ||
      !ParseFixed(clock.substr(c2 + 1), 6, &secUs) || secUs >= 61'000'000)
    return false;
  t.hour = static_cast<int>(h);
  t.minute = static_cast<int>(m);
  t.second = static_cast<int>(secUs / 1'000'000);
  t.micro = static_cast<int>(secUs % 1'000'000);
  if (i < n && (SameText(w[i], "am") || SameText(w[i], "pm"))) {
    if (t.hour < 1 || t.hour > 12) return false;
    t.hour = t.hour % 12 + (SameText(w[i], "pm") ? 12 : 0);
    ++i;
  }
  if (i >= n || !ParseUnsigned(w[i], 10, 9999, &v) || v < 1900) return false;
  t.year = static_cast<int>(v);
  return UnixFromLocal(t, us);
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

class AscReader final : public TextTraceReader {
 public:
  explicit AscReader(const std::string& path) : TextTraceReader(path, TraceFormat::VectorAsc) {}

  TraceRead Next(CanFrame& f) override {
    std::string_view line;
    TraceRead result;
    while (NextLine(&line, &result)) {
      std::string_view w[AscMaxWords];
      const int n = SplitWords(line, w, AscMaxWords);
      if (n == 0) continue;
      if (w[0][0] < '0' || w[0][0] > '9') {
        if (!HeaderLine(w, n)) return DoneState();
        continue;
      }
      int64_t t = 0;
      if (!ParseFixed(w[0], 6, &t))
        return Malformed("the time stamp \"" + std::string(w[0]) + "\" is no seconds.fraction");
      if (relative_) {
        clockUs_ += t;
        t = clockUs_;
      }
      if (n < 2) return Malformed("nothing follows the time stamp");
      switch (FrameLine(w, n, f)) {
        case Parsed::Frame:
          f.timeUs = originUs_ + t;
          return TraceRead::Frame;
        case Parsed::Skipped:
          continue;
        case Parsed::Stopped:
          return DoneState();
      }
    }
    return result;
  }

 private:
  std::string Expected() const override {
    return "its header (\"date ...\", \"base hex  timestamps absolute\", \"Begin Triggerblock\") "
           "or frame lines such as \"0.000456 1  123  Rx   d 2 01 02\"";
  }

  bool CouldBeCut(std::string_view line) const override {
    std::string_view w[1];
    if (SplitWords(line, w, 1) == 0) return false;
    if (w[0].rfind("/", 0) == 0) return true;  // a comment
    bool time = true;                          // a frame line's time
    for (char c : w[0]) time = time && ((c >= '0' && c <= '9') || c == '.');
    if (time) return true;
    for (std::string_view k : {"date", "base", "begin", "internal", "no"})
      if (w[0].size() <= k.size() && SameText(w[0], k.substr(0, w[0].size()))) return true;
    return false;
  }

  // A line that starts with no time. False when it stopped the reading.
  bool HeaderLine(const std::string_view* w, int n) {
    if (w[0].rfind("//", 0) == 0) {
      // A comment; "// bit rate: 500 kbit/s" states the bus's bit rate.
      const std::string_view line(
          w[0].data(), static_cast<size_t>(w[n - 1].data() + w[n - 1].size() - w[0].data()));
      if (const uint32_t rate = BitrateIn(line)) {
        StateBitrate(0, rate);
        StateBitrate(1, rate);
      }
      return true;
    }
    if (!IsRecognised() && !KnownHeader(w, n)) {
      // Quoted only when it is text: a binary file's bytes are no help.
      bool text = w[0].size() <= MaxQuotedWord;
      for (char c : w[0]) text = text && c > ' ' && c < 0x7F;
      Malformed((text ? "\"" + std::string(w[0]) + "\"" : std::string("the line")) +
                " starts no header line or frame line");
      return false;
    }
    Recognised();
    if (SameText(w[0], "date")) {
      int64_t us = 0;
      if (ParseAscDate(w + 1, n - 1, &us)) {
        if (!triggerOrigin_) originUs_ = us;
      } else {
        Note(Place() + ": the date is not understood; times count from the trigger block's date, " +
             "else from 0");
      }
      return true;
    }
    if (SameText(w[0], "base")) {
      if (n < 2 || !(SameText(w[1], "hex") || SameText(w[1], "dec"))) {
        Malformed("the base must be hex or dec");
        return false;
      }
      decimal_ = SameText(w[1], "dec");
      if (n >= 4 && SameText(w[2], "timestamps")) {
        if (!SameText(w[3], "absolute") && !SameText(w[3], "relative")) {
          Malformed("the time stamps must be absolute or relative");
          return false;
        }
        relative_ = SameText(w[3], "relative");
      }
      return true;
    }
    if (SameText(w[0], "begin") && n >= 2 && SameText(w[1], "triggerblock")) {
      int64_t us = 0;
      if (n > 2 && ParseAscDate(w + 2, n - 2, &us)) {
        originUs_ = us;
        triggerOrigin_ = true;
      }
      clockUs_ = 0;
      return true;
    }
    if (KnownHeader(w, n)) return true;
    ++skips_.events;
    return true;
  }

  static bool KnownHeader(const std::string_view* w, int n) {
    auto is = [&](int i, std::string_view word) { return i < n && SameText(w[i], word); };
    return is(0, "date") || is(0, "base") || (is(0, "begin") && is(1, "triggerblock")) ||
           (is(0, "end") && is(1, "triggerblock")) || (is(0, "internal") && is(1, "events")) ||
           (is(0, "no") && is(1, "internal"));
  }

  enum class Parsed { Frame, Skipped, Stopped };

  Parsed Fail(const std::string& reason) {
    Malformed(reason);
    return Parsed::Stopped;
  }

  // A line after its time: a frame (error frames too), a line passed over
  // (an event, a frame of another channel) or one that stopped the reading.
  Parsed FrameLine(const std::string_view* w, int n, CanFrame& f) {
    if (!AllDigits(w[1])) {
      if (SameText(w[1], "CANFD")) {
        Recognised();
        return FdFrame(w, n, f);
      }
      if (SameText(w[1], "CANXL")) {
        Recognised();
        ++skips_.canFd;
      } else if (w[1] == "Start") {  // "Start of measurement" opens every trace
        Recognised();
      } else {
        ++skips_.events;
      }
      return Parsed::Skipped;
    }
    if (n >= 3 && w[2].size() >= 10 && SameText(w[2].substr(0, 10), "ErrorFrame")) {
      Recognised();
      if (!Channel(w[1], f)) return Parsed::Skipped;
      f.error = true;
      return Parsed::Frame;
    }
    if (n < 4 || (w[3] != "Rx" && w[3] != "Tx")) {
      // A frame line cut after its channel or identifier is no event.
      if (!LineEnded() && (n < 4 || w[3] == "R" || w[3] == "T"))
        return Fail("the frame line stops after its " +
                    std::string(n < 3 ? "channel" : "identifier"));
      ++skips_.events;  // statistics, J1939 transport, a transmit request
      return Parsed::Skipped;
    }
    const Parsed parsed = Frame(w, n, f);
    if (parsed == Parsed::Frame) Recognised();
    return parsed;
  }

  // "<time> <channel> <id>[x] <Rx|Tx> d <dlc> <bytes>..." or "... r [<dlc>]",
  // its direction seen.
  Parsed Frame(const std::string_view* w, int n, CanFrame& f) {
    if (!Channel(w[1], f)) return Parsed::Skipped;
    f.sent = w[3] == "Tx";
    if (!Identifier(w[2], f)) return Parsed::Stopped;
    if (n < 5 || !(SameText(w[4], "d") || SameText(w[4], "r")))
      return Fail("\"d\" (data) or \"r\" (remote) must follow the direction");
    constexpr uint64_t MaxDlcCode = 15;  // DLC 9..15 still means 8 bytes
    uint64_t v = 0;
    if (SameText(w[4], "r")) {
      f.remote = true;
      if (n > 5 && ParseUnsigned(w[5], Base(), MaxDlcCode, &v))
        f.len = static_cast<uint8_t>(std::min<uint64_t>(v, MaxDlc));
      return Parsed::Frame;
    }
    if (n < 6 || !ParseUnsigned(w[5], Base(), MaxDlcCode, &v))
      return Fail("the data length must follow \"d\" as a number 0..8");
    f.len = static_cast<uint8_t>(std::min<uint64_t>(v, MaxDlc));
    return Data(w, n, 6, f);
  }

  // "<time> CANFD <channel> <Rx|Tx> <id>[x] [<name>] <brs> <esi> <dlc> <len> <bytes>..."
  // and what follows the data (duration, bit count, flags, CRC, bit
  // timings), or "<time> CANFD <channel> <Rx|Tx> ErrorFrame ...".
  Parsed FdFrame(const std::string_view* w, int n, CanFrame& f) {
    if (n < 5)
      return Fail("a CANFD line stops after its " + std::string(n < 4 ? "channel" : "direction"));
    uint64_t v = 0;
    if (!ParseUnsigned(w[2], 10, 255, &v))
      return Fail("the channel \"" + std::string(w[2]) + "\" of a CANFD line is no number");
    if (!Channel(w[2], f)) return Parsed::Skipped;
    if (w[3] != "Rx" && w[3] != "Tx")
      return Fail("Rx or Tx must follow the channel of a CANFD line");
    f.sent = w[3] == "Tx";
    if (w[4].size() >= 10 && SameText(w[4].substr(0, 10), "ErrorFrame")) {
      f.error = true;
      return Parsed::Frame;
    }
    f.fd = true;
    if (!Identifier(w[4], f)) return Parsed::Stopped;
    // A symbolic name may stand between the identifier and the flags.
    int i = 5;
    if (i < n && !AllDigits(w[i])) ++i;
    if (n < i + 4)
      return Fail(
          "the bit-rate switch, error-state indicator, DLC and length must follow the "
          "identifier");
    uint64_t brs = 0, esi = 0;
    if (!ParseUnsigned(w[i], 10, 1, &brs) || !ParseUnsigned(w[i + 1], 10, 1, &esi))
      return Fail("the bit-rate switch and error-state indicator must be 0 or 1");
    if (!ParseUnsigned(w[i + 2], Base(), 15, &v)) return Fail("the DLC must be 0..15");
    if (!ParseUnsigned(w[i + 3], 10, MaxFdLen, &v))
      return Fail("the data length \"" + std::string(w[i + 3]) + "\" is no number 0..64");
    f.brs = brs;
    f.esi = esi;
    f.len = static_cast<uint8_t>(v);
    return Data(w, n, i + 4, f);
  }

  // The parts both kinds of frame line share.

  int Base() const { return decimal_ ? 10 : 16; }
  const char* BaseName() const { return decimal_ ? "decimal" : "hex"; }

  // A fresh frame on the channel word's CAN1 or CAN2; false for another
  // channel's line (counted and passed over).
  bool Channel(std::string_view word, CanFrame& f) {
    uint64_t chan = 0;
    if (!ParseUnsigned(word, 10, 255, &chan) || chan < 1 || chan > 2) {
      ++skips_.otherChannels;
      return false;
    }
    f = CanFrame();
    f.chan = static_cast<uint8_t>(chan - 1);
    return true;
  }

  // "123" or "12345678x" into f's identifier; false when it stopped the reading.
  bool Identifier(std::string_view word, CanFrame& f) {
    std::string_view id = word;
    if (id.back() == 'x' || id.back() == 'X') {
      f.extended = true;
      id.remove_suffix(1);
    }
    uint64_t v = 0;
    if (!ParseUnsigned(id, Base(), f.extended ? ExtIdMax : StdIdMax, &v)) {
      Fail("the identifier \"" + std::string(word) + "\" is no " +
           (f.extended ? "extended" : "standard") + " identifier in " + BaseName());
      return false;
    }
    f.id = static_cast<uint32_t>(v);
    return true;
  }

  // f.len data bytes from w[first] on; other fields may follow them.
  Parsed Data(const std::string_view* w, int n, int first, CanFrame& f) {
    if (n < first + f.len)
      return Fail("the data length says " + std::to_string(f.len) + " bytes, only " +
                  std::to_string(n - first) + " follow");
    // The file's last bytes, cut inside the last data byte: "... 77 8".
    if (!LineEnded() && !decimal_ && f.len > 0 && n == first + f.len &&
        w[first + f.len - 1].size() < 2)
      return Fail("the last data byte \"" + std::string(w[first + f.len - 1]) + "\" is cut");
    for (int k = 0; k < f.len; ++k) {
      const std::string_view byte = w[first + k];
      if (!decimal_ && ParseHexByte(byte, &f.data[k])) continue;
      uint64_t v = 0;
      if (!ParseUnsigned(byte, Base(), 0xFF, &v))
        return Fail("data byte \"" + std::string(byte) + "\" is no byte in " + BaseName());
      f.data[k] = static_cast<uint8_t>(v);
    }
    return Parsed::Frame;
  }

  bool decimal_ = false;
  bool relative_ = false;
  bool triggerOrigin_ = false;
  int64_t originUs_ = 0;
  int64_t clockUs_ = 0;  // the sum of relative time stamps
};

class AscEncoder final : public TraceEncoder {
 public:
  void Frame(const CanFrame& f, TraceOutput& out) override {
    if (!headerDone_) {
      // The measurement starts at the first frame's millisecond: the date
      // line carries milliseconds only, so every offset stays exact.
      startUs_ = FloorDiv(f.timeUs, 1000) * 1000;
      Header(out);
    }
    const int64_t rel = f.timeUs - startUs_;
    if (rel < 0) return out.Fail(EarlierThanStartReason(f.timeUs, startUs_));
    TextLine l;
    l.Dec(rel / 1'000'000, 4, ' ');
    l.Put('.');
    l.Dec(rel % 1'000'000, 6, '0');
    if (f.error) {
      l.Put(' ');
      l.Dec(f.chan + 1);
      l.Put("  ErrorFrame\n");
      out.Put(l.View());
      return;
    }
    if (f.fd) return FdLine(f, l, out);
    l.Put(' ');
    l.Dec(f.chan + 1);
    l.Put("  ");
    const int idStart = l.n;
    l.HexTrim(f.id);
    if (f.extended) l.Put('x');
    l.PadTo(idStart + AscIdColumnWidth);
    l.Put(f.sent ? " Tx   " : " Rx   ");
    l.Put(f.remote ? 'r' : 'd');
    l.Put(' ');
    l.Put(static_cast<char>('0' + f.len));
    if (!f.remote) {
      for (int i = 0; i < f.len; ++i) {
        l.Put(' ');
        l.Hex(f.data[i], 2);
      }
    }
    l.Put('\n');
    out.Put(l.View());
  }

  // The text from start on, right-aligned in width columns.
  static void RightAlign(TextLine& l, int start, int width) {
    const int used = l.n - start;
    if (used >= width) return;
    std::memmove(l.buf + start + width - used, l.buf + start, static_cast<size_t>(used));
    std::memset(l.buf + start, ' ', static_cast<size_t>(width - used));
    l.n = start + width;
  }

  // As python-can writes it: the name left blank, the fields after the
  // data (duration, bit count, CRC, bit timings) 0, and the flags word
  // with its FD, bit-rate switch and error-state bits.
  static void FdLine(const CanFrame& f, TextLine& l, TraceOutput& out) {
    l.Put(" CANFD ");
    l.Dec(f.chan + 1, 3);
    l.Put(f.sent ? " Tx   " : " Rx   ");
    const int idStart = l.n;
    l.HexTrim(f.id);
    if (f.extended) l.Put('x');
    RightAlign(l, idStart, 8);
    l.PadTo(l.n + 35);
    l.Put(f.brs ? '1' : '0');
    l.Put(' ');
    l.Put(f.esi ? '1' : '0');
    l.Put(' ');
    l.Hex(static_cast<uint32_t>(FdCodeOfLen(f.len)), 1);
    l.Put(' ');
    l.Dec(f.len, 2);
    for (int i = 0; i < f.len; ++i) {
      l.Put(' ');
      l.Hex(f.data[i], 2);
    }
    l.Put("        0    0 ");
    const int flagsStart = l.n;
    l.HexTrim(AscFdFlag | (f.brs ? AscBrsFlag : 0) | (f.esi ? AscEsiFlag : 0));
    RightAlign(l, flagsStart, 8);
    l.Put("        0        0        0        0        0\n");
    out.Put(l.View());
  }

  void Finish(TraceOutput& out) override {
    if (!headerDone_) {
      // An empty recording still opens in the tools that read the format.
      const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
      startUs_ = nowMs * 1000;
      Header(out);
    }
    out.Put("End TriggerBlock\n");
  }

 private:
  void Header(TraceOutput& out) {
    headerDone_ = true;
    const std::string date = AscDate(startUs_);
    out.Put("date " + date +
            "\nbase hex  timestamps absolute\ninternal events logged\n// version 9.0.0\n" +
            (bitsPerSecond ? "// bit rate: " + BitrateText(bitsPerSecond) + "\n" : std::string()) +
            "Begin Triggerblock " + date + "\n   0.000000 Start of measurement\n");
  }

  bool headerDone_ = false;
  int64_t startUs_ = 0;
};

}  // namespace

std::unique_ptr<TraceReader> OpenAscReader(const std::string& path, std::string* why) {
  auto r = std::make_unique<AscReader>(path);
  if (!r->OpenFile(why)) return nullptr;
  return r;
}

std::unique_ptr<TraceEncoder> MakeAscEncoder() {
  return std::make_unique<AscEncoder>();
}
