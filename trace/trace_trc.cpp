// PEAK's trace (.trc). Written in version 2.1, CR LF line ends:
//
//   ;$FILEVERSION=2.1
//   ;$STARTTIME=46005.382928738426
//   ;$COLUMNS=N,O,T,B,I,d,R,L,D
//   ;   (comments)
//         1         0.000 DT  1     0123 Rx -  2    01 02
//         2       100.000 DT  2 12345678 Tx -  8    11 22 33 44 55 66 77 88
//         3       876.545 RR  1     07FF Rx -  2
//
// STARTTIME counts days (with their fraction) since 30 December 1899, local
// time; each line's time is its offset from it in milliseconds. Read as
// well: version 2.0 (its columns N,O,T,I,d,l,D, or whatever $COLUMNS says)
// and the 1.x layouts, which differ by their columns:
//
//   1.0      1)      1841  0001  8  00 11 22 33 44 55 66 77
//   1.1      1)      1841.0  Rx         0001  8  00 11 22 33 44 55 66 77
//   1.2      1)      1841.001 1  Rx         0001  8  00 11 ...
//   1.3      1)      1841.001 1  Rx         0001 -  8    00 11 ...
//
// An identifier of more than four digits is an extended one; "RTR" in the
// data (1.x) and the type RR (2.x) mark remote frames. The types FD, FB
// (bit-rate switch), FE (error-state indicator) and BI (both) are CAN FD
// frames whose length column is the DLC (0..15); ER and 1.x's "Error" are
// error frames. Status and event records are skipped and counted. A comment line with "N kbit/s"
// states a bit rate (for the bus whose number starts the line, if any).
#include <chrono>
#include <cstdio>

#include "trace/trace_codec.h"

namespace {

constexpr int TrcMaxWords = 96;  // an FD record of 64 bytes and its columns
constexpr int StdIdWidth = 4;
// Days from 30 December 1899 (the epoch of the start time) to 1 January 1970.
constexpr int64_t OleEpochToUnixDays = 25569;
constexpr int64_t UsPerDay = 86'400'000'000;
// Decimals of the start time's day fraction written: 10^-12 days is under a
// tenth of a microsecond, so the time reads back exact to the microsecond.
constexpr int StartFractionDigits = 12;
constexpr int Version(int major, int minor) {
  return major * 10 + minor;
}

bool ParseStartTime(std::string_view s, int64_t* us) {
  const size_t dot = s.find('.');
  uint64_t days = 0;
  if (!ParseUnsigned(s.substr(0, dot), 10, 3'000'000, &days)) return false;
  // The fraction to StartFractionDigits digits, as microseconds of the day:
  // frac / 10^k days = frac * 864 / 10^(k-8) us, which fits in 64 bits.
  uint64_t frac = 0;
  int digits = 0;
  if (dot != std::string_view::npos) {
    for (char c : s.substr(dot + 1)) {
      if (c < '0' || c > '9') return false;
      if (digits < StartFractionDigits) {
        frac = frac * 10 + static_cast<uint64_t>(c - '0');
        ++digits;
      }
    }
  }
  while (digits < StartFractionDigits) {
    frac *= 10;
    ++digits;
  }
  constexpr uint64_t Scale = 10'000;  // 10^(StartFractionDigits - 8)
  const int64_t dayUs = static_cast<int64_t>((frac * 864 + Scale / 2) / Scale);
  int y = 0, m = 0, d = 0;
  CivilFromDays(static_cast<int64_t>(days) - OleEpochToUnixDays, &y, &m, &d);
  CivilTime t;
  t.year = y;
  t.month = m;
  t.day = d;
  t.hour = static_cast<int>(dayUs / 3'600'000'000);
  t.minute = static_cast<int>(dayUs / 60'000'000 % 60);
  t.second = static_cast<int>(dayUs / 1'000'000 % 60);
  t.micro = static_cast<int>(dayUs % 1'000'000);
  if (t.hour > 23) return false;
  return UnixFromLocal(t, us);
}

std::string StartTimeText(int64_t us) {
  const CivilTime t = LocalCivil(us);
  const int64_t days = DaysFromCivil(t.year, t.month, t.day) + OleEpochToUnixDays;
  int64_t rem =
      ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1'000'000 + t.micro;
  std::string out = std::to_string(days) + ".";
  for (int i = 0; i < StartFractionDigits; ++i) {
    rem *= 10;
    out.push_back(static_cast<char>('0' + rem / UsPerDay));
    rem %= UsPerDay;
  }
  return out;
}

class TrcReader final : public TextTraceReader {
 public:
  explicit TrcReader(const std::string& path) : TextTraceReader(path, TraceFormat::PeakTrc) {}

  TraceRead Next(CanFrame& f) override {
    std::string_view line;
    TraceRead result;
    while (NextLine(&line, &result)) {
      while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
      if (line.empty()) continue;
      if (line[0] == ';') {
        if (!Header(line.substr(1))) return DoneState();
        continue;
      }
      std::string_view w[TrcMaxWords];
      const int n = SplitWords(line, w, TrcMaxWords);
      const Parsed p = version_ >= Version(2, 0) ? Record2(w, n, f) : Record1(w, n, f);
      if (p == Parsed::Stopped) return DoneState();
      Recognised();
      if (p == Parsed::Frame) return TraceRead::Frame;
    }
    return result;
  }

 private:
  enum class Parsed { Frame, Skipped, Stopped };

  bool CouldBeCut(std::string_view line) const override {
    std::string_view w[1];
    if (SplitWords(line, w, 1) == 0) return false;
    if (w[0][0] == ';') return true;  // a header line
    bool number = true;               // a record's number ("1)")
    for (char c : w[0]) number = number && ((c >= '0' && c <= '9') || c == ')');
    return number;
  }

  std::string Expected() const override {
    return "its header (\";$FILEVERSION=2.1\", \";$STARTTIME=...\") or records such as "
           "\"1)  1841.0  Rx  0001  8  00 11 22 33 44 55 66 77\"";
  }

  Parsed Fail(const std::string& reason) {
    Malformed(reason);
    return Parsed::Stopped;
  }

  bool Header(std::string_view c) {
    if (c.rfind("$FILEVERSION=", 0) == 0) {
      Recognised();
      const std::string_view v = c.substr(13);
      static constexpr struct {
        std::string_view text;
        int version;
      } Known[] = {{"1.0", Version(1, 0)}, {"1.1", Version(1, 1)}, {"1.2", Version(1, 2)},
                   {"1.3", Version(1, 3)}, {"2.0", Version(2, 0)}, {"2.1", Version(2, 1)}};
      for (const auto& k : Known) {
        if (v.rfind(k.text, 0) == 0) {
          version_ = k.version;
          if (columns_.empty()) columns_ = version_ == Version(2, 0) ? "NOTIdlD" : "NOTBIdRLD";
          return true;
        }
      }
      Malformed("file version \"" + std::string(v) + "\" is not known (1.0 to 2.1 are)");
      return false;
    }
    if (c.rfind("$STARTTIME=", 0) == 0) {
      Recognised();
      if (!ParseStartTime(c.substr(11), &originUs_)) {
        originUs_ = 0;
        Note(Place() + ": the start time is not understood; times count from 0");
      }
      return true;
    }
    if (c.rfind("$COLUMNS=", 0) == 0) {
      Recognised();
      columns_.clear();
      for (char ch : c.substr(9))
        if (ch != ',' && !IsBlank(ch)) columns_.push_back(ch);
      if (columns_.find('T') == std::string::npos || columns_.find('I') == std::string::npos ||
          columns_.find('O') == std::string::npos) {
        Malformed("the columns must include O (time), T (type) and I (identifier)");
        return false;
      }
      return true;
    }
    if (const uint32_t rate = BitrateIn(c)) {
      std::string_view w[1];
      uint64_t bus = 0;
      if (SplitWords(c, w, 1) == 1 && ParseUnsigned(w[0], 10, 16, &bus)) {
        if (bus >= 1 && bus <= 2) StateBitrate(static_cast<uint8_t>(bus - 1), rate);
      } else {
        StateBitrate(0, rate);
        StateBitrate(1, rate);
      }
    }
    return true;
  }

  bool Offset(std::string_view s, CanFrame& f) {
    int64_t us = 0;
    if (!ParseFixed(s, 3, &us)) return false;
    f.timeUs = originUs_ + us;
    return true;
  }

  Parsed Identifier(std::string_view s, CanFrame& f) {
    f.extended = s.size() > StdIdWidth;
    uint64_t v = 0;
    if (!ParseUnsigned(s, 16, f.extended ? ExtIdMax : StdIdMax, &v))
      return Fail("the identifier \"" + std::string(s) + "\" is no " +
                  (f.extended ? "extended" : "standard") + " identifier in hex");
    f.id = static_cast<uint32_t>(v);
    return Parsed::Frame;
  }

  Parsed Bus(std::string_view s, CanFrame& f) {
    uint64_t bus = 0;
    if (!ParseUnsigned(s, 10, 255, &bus)) return Fail("the bus must be a number");
    if (bus < 1 || bus > 2) {
      ++skips_.otherChannels;
      return Parsed::Skipped;
    }
    f.chan = static_cast<uint8_t>(bus - 1);
    return Parsed::Frame;
  }

  // Data bytes from w[from], len of them.
  Parsed Bytes(const std::string_view* w, int n, int from, CanFrame& f) {
    if (n - from < f.len)
      return Fail("the length says " + std::to_string(f.len) + " bytes, only " +
                  std::to_string(std::max(0, n - from)) + " follow");
    for (int i = 0; i < f.len; ++i) {
      if (!ParseHexByte(w[from + i], &f.data[i]))
        return Fail("data byte \"" + std::string(w[from + i]) + "\" is no hex byte");
    }
    return Parsed::Frame;
  }

  Parsed Length(std::string_view s, CanFrame& f) {
    constexpr uint64_t MaxDlcCode = 15;  // DLC 9..15 still means 8 bytes
    uint64_t v = 0;
    if (!ParseUnsigned(s, 10, MaxDlcCode, &v)) return Fail("the data length must be 0..8");
    f.len = static_cast<uint8_t>(std::min<uint64_t>(v, MaxDlc));
    return Parsed::Frame;
  }

  Parsed FdLength(std::string_view s, CanFrame& f) {
    uint64_t v = 0;
    if (!ParseUnsigned(s, 10, 15, &v)) return Fail("the DLC of an FD record must be 0..15");
    f.len = FdLenOfCode[v];
    return Parsed::Frame;
  }

  Parsed FdBytes(std::string_view s, CanFrame& f) {
    uint64_t v = 0;
    if (!ParseUnsigned(s, 10, MaxFdLen, &v) || FdLenOfCode[FdCodeOfLen(static_cast<int>(v))] != v)
      return Fail("the length of an FD record must be 0..8, 12, 16, 20, 24, 32, 48 or 64");
    f.len = static_cast<uint8_t>(v);
    return Parsed::Frame;
  }

  Parsed Record1(const std::string_view* w, int n, CanFrame& f) {
    f = CanFrame();
    if (n < 2 || w[0].size() < 2 || w[0].back() != ')')
      return Fail("a record starts with its number and ')'");
    if (!Offset(w[1], f)) return Fail("the time offset \"" + std::string(w[1]) + "\" is no ms");
    Recognised();  // "1)  1841.0": a record of the first versions, if a broken one
    int i = 2;
    if (version_ >= Version(1, 2)) {
      if (i >= n) return Fail("the bus is missing");
      if (const Parsed p = Bus(w[i++], f); p != Parsed::Frame) return p;
    }
    if (version_ >= Version(1, 1)) {
      if (i >= n) return Fail("the type is missing");
      const std::string_view type = w[i++];
      if (type != "Rx" && type != "Tx") {
        if (!SameText(type, "Error")) {
          ++skips_.events;
          return Parsed::Skipped;
        }
        f.error = true;
        return Parsed::Frame;
      }
      f.sent = type == "Tx";
    }
    if (i >= n) return Fail("the identifier is missing");
    if (version_ == Version(1, 0) && w[i] == "FFFFFFFF") {
      ++skips_.events;  // the bus status line of the first version
      return Parsed::Skipped;
    }
    if (const Parsed p = Identifier(w[i++], f); p != Parsed::Frame) return p;
    if (version_ >= Version(1, 3)) ++i;  // reserved
    if (i >= n) return Fail("the data length is missing");
    if (const Parsed p = Length(w[i++], f); p != Parsed::Frame) return p;
    if (i < n && w[i] == "RTR") {
      f.remote = true;
      return Parsed::Frame;
    }
    return Bytes(w, n, i, f);
  }

  Parsed Record2(const std::string_view* w, int n, CanFrame& f) {
    f = CanFrame();
    const size_t typeAt = columns_.find('T');
    if (static_cast<int>(typeAt) >= n) return Fail("the type is missing");
    const std::string_view type = w[typeAt];
    if (type == "RR") {
      f.remote = true;
    } else if (type == "FD" || type == "FB" || type == "FE" || type == "BI") {
      f.fd = true;
      f.brs = type == "FB" || type == "BI";
      f.esi = type == "FE" || type == "BI";
    } else if (type == "ER") {
      // Its identifier, length and data say the kind of error: only its
      // time, bus and direction are read.
      f.error = true;
    } else if (type != "DT") {
      ++skips_.events;
      return Parsed::Skipped;
    }
    int dataAt = -1;
    for (size_t c = 0; c < columns_.size(); ++c) {
      const int i = static_cast<int>(c);
      if (columns_[c] == 'D') {
        dataAt = i;
        break;
      }
      if (f.error && (columns_[c] == 'I' || columns_[c] == 'L' || columns_[c] == 'l')) continue;
      if (i >= n) return Fail(std::string("the column ") + columns_[c] + " is missing");
      Parsed p = Parsed::Frame;
      switch (columns_[c]) {
        case 'O':
          if (!Offset(w[i], f))
            return Fail("the time offset \"" + std::string(w[i]) + "\" is no ms");
          break;
        case 'B':
          p = Bus(w[i], f);
          break;
        case 'I':
          p = Identifier(w[i], f);
          break;
        case 'd':
          if (w[i] != "Rx" && w[i] != "Tx") return Fail("the direction must be Rx or Tx");
          f.sent = w[i] == "Tx";
          break;
        case 'L':
          // An FD record's length is its DLC (0..15), a classic one's its
          // byte count.
          p = f.fd ? FdLength(w[i], f) : Length(w[i], f);
          break;
        case 'l':
          p = f.fd ? FdBytes(w[i], f) : Length(w[i], f);
          break;
        default:  // N, T, R and columns of no meaning here
          break;
      }
      if (p != Parsed::Frame) return p;
    }
    if (f.remote || f.error || dataAt < 0) return Parsed::Frame;
    return Bytes(w, n, dataAt, f);
  }

  int version_ = Version(1, 0);  // without a version line the first one
  std::string columns_;          // of version 2.x, one letter a column
  int64_t originUs_ = 0;
};

class TrcEncoder final : public TraceEncoder {
 public:
  void Frame(const CanFrame& f, TraceOutput& out) override {
    if (!headerDone_) {
      startUs_ = f.timeUs;
      Header(out);
    }
    const int64_t rel = f.timeUs - startUs_;
    if (rel < 0) return out.Fail(EarlierThanStartReason(f.timeUs, startUs_));
    TextLine l;
    l.Dec(++number_, 7);
    l.Put(' ');
    l.Dec(rel / 1000, 9);
    l.Put('.');
    l.Dec(rel % 1000, 3, '0');
    const char* type = f.remote ? " RR " : " DT ";
    if (f.error) type = " ER ";
    if (f.fd) type = f.brs ? (f.esi ? " BI " : " FB ") : (f.esi ? " FE " : " FD ");
    l.Put(type);
    l.Dec(f.chan + 1, 2);
    l.Put(' ');
    if (f.error) {
      l.Put("       -");
      l.Put(f.sent ? " Tx -  0\r\n" : " Rx -  0\r\n");
      out.Put(l.View());
      return;
    }
    if (f.extended) {
      l.Hex(f.id, ExtIdDigits);
    } else {
      l.Put("    ");
      l.Hex(f.id, StdIdWidth);
    }
    l.Put(f.sent ? " Tx - " : " Rx - ");
    l.Dec(f.fd ? FdCodeOfLen(f.len) : f.len, 2);
    if (!f.remote && f.len) {
      l.Put("   ");
      for (int i = 0; i < f.len; ++i) {
        l.Put(' ');
        l.Hex(f.data[i], 2);
      }
    }
    l.Put("\r\n");
    out.Put(l.View());
  }

  void Finish(TraceOutput& out) override {
    if (!headerDone_) {
      startUs_ = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
      Header(out);
    }
  }

 private:
  void Header(TraceOutput& out) {
    headerDone_ = true;
    const CivilTime t = LocalCivil(startUs_);
    char start[64];
    std::snprintf(start, sizeof start, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.micro);
    out.Put(";$FILEVERSION=2.1\r\n;$STARTTIME=" + StartTimeText(startUs_) +
            "\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n;\r\n;   Start time: " + start +
            "\r\n;   Generated by Zorvan Scanner\r\n"
            ";-------------------------------------------------------------------------------\r\n" +
            BusLines() +
            ";-------------------------------------------------------------------------------\r\n"
            ";   Message   Time    Type ID     Rx/Tx\r\n"
            ";   Number    Offset  |  Bus  [hex]  |  Reserved\r\n"
            ";   |         [ms]    |  |    |      |  |  Data Length Code\r\n"
            ";   |         |       |  |    |      |  |  |    Data [hex] ...\r\n"
            ";   |         |       |  |    |      |  |  |    |\r\n"
            ";---+-- ------+------ +- +- --+----- +- +- +--- +- -- -- -- -- -- -- --\r\n");
  }

  // The bus table; with the bit rate when it is known (read back from the
  // line that starts with the bus's number).
  std::string BusLines() const {
    if (!bitsPerSecond) return ";   Bus   Name\r\n;   1     CAN1\r\n;   2     CAN2\r\n";
    const std::string rate = BitrateText(bitsPerSecond);
    return ";   Bus   Name   Bit rate\r\n;   1     CAN1   " + rate + "\r\n;   2     CAN2   " +
           rate + "\r\n";
  }

  bool headerDone_ = false;
  int64_t startUs_ = 0;
  int64_t number_ = 0;
};

}  // namespace

std::unique_ptr<TraceReader> OpenTrcReader(const std::string& path, std::string* why) {
  auto r = std::make_unique<TrcReader>(path);
  if (!r->OpenFile(why)) return nullptr;
  return r;
}

std::unique_ptr<TraceEncoder> MakeTrcEncoder() {
  return std::make_unique<TrcEncoder>();
}
