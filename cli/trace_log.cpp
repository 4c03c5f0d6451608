#include "cli/trace_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>

#include "can/hex_text.h"

namespace {

constexpr size_t WriteBufferBytes = 1 << 20;

bool EndsWithNoCase(std::string_view s, std::string_view end) {
  if (s.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char c = s[s.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

// Small fixed-buffer formatting: a recording writes hundreds of thousands
// of lines a second, so no allocation and no printf per frame.
struct Line {
  char buf[128];
  int n = 0;
  void Put(char c) { buf[n++] = c; }
  void Put(std::string_view s) {
    std::memcpy(buf + n, s.data(), s.size());
    n += static_cast<int>(s.size());
  }
  void Hex(uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) Put(HexDigitsUpper[(v >> (4 * i)) & 0xF]);
  }
  // Hex without leading zeros, as the ASCII trace writes identifiers.
  void HexTrim(uint32_t v) {
    int digits = 1;
    while (digits < MaxHexDigits && (v >> (4 * digits)) != 0) ++digits;
    Hex(v, digits);
  }
  void Dec(int64_t v, int minWidth, char fill) {
    char tmp[24];
    int k = 0;
    const bool neg = v < 0;
    uint64_t u = neg ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
    do {
      tmp[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (neg) tmp[k++] = '-';
    for (int i = k; i < minWidth; ++i) Put(fill);
    while (k) Put(tmp[--k]);
  }
};

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// "Mon Dec 14 09:11:45.123 am 2026", in local time: the form the ASCII
// trace's date lines use, independent of the process locale.
std::string AscDate(int64_t us) {
  static constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = static_cast<std::time_t>(FloorDiv(us, 1'000'000));
  const int ms = static_cast<int>(FloorDiv(us, 1000) - FloorDiv(us, 1'000'000) * 1000);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char out[64];
  std::snprintf(out, sizeof out, "%s %s %02d %02d:%02d:%02d.%03d %s %d", Days[tm.tm_wday],
                Months[tm.tm_mon], tm.tm_mday, hour12, tm.tm_min, tm.tm_sec, ms,
                tm.tm_hour < 12 ? "am" : "pm", tm.tm_year + 1900);
  return out;
}

}  // namespace

std::optional<TraceFormat> TraceFormatFor(std::string_view path) {
  if (EndsWithNoCase(path, ".log")) return TraceFormat::CandumpLog;
  if (EndsWithNoCase(path, ".asc")) return TraceFormat::VectorAsc;
  return std::nullopt;
}

int64_t TimeUnwrap::Next(std::optional<int32_t> stamp, int64_t hostUs) {
  if (!started_) {
    started_ = true;
    originUs_ = hostUs;
    lastHostUs_ = hostUs;
    stampMs_ = 0;
    lastHadStamp_ = stamp.has_value();
    if (stamp) lastStamp_ = *stamp;
    return hostUs;
  }
  const int64_t hostDeltaMs = (hostUs - lastHostUs_) / 1000;
  lastHostUs_ = hostUs;
  if (!stamp || !lastHadStamp_) {
    // No stamp to follow: the host's clock is the time, and the next stamp
    // starts counting from here.
    lastHadStamp_ = stamp.has_value();
    if (stamp) lastStamp_ = *stamp;
    stampMs_ = (hostUs - originUs_) / 1000;
    return hostUs;
  }
  int64_t delta = ((*stamp - lastStamp_) % StampRoundMs + StampRoundMs) % StampRoundMs;
  // Whole rounds the stamp cannot show: as many as the host's clock says
  // passed beyond the stamp's own step, to the nearest round.
  const int64_t missing = hostDeltaMs - delta;
  if (missing > StampRoundMs / 2)
    delta += (missing + StampRoundMs / 2) / StampRoundMs * StampRoundMs;
  stampMs_ += delta;
  lastStamp_ = *stamp;
  return originUs_ + stampMs_ * 1000;
}

TraceWriter::TraceWriter(std::FILE* file, TraceFormat format, std::string path)
    : file_(file), format_(format), path_(std::move(path)), buffer_(WriteBufferBytes) {
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

TraceWriter::~TraceWriter() {
  if (file_) std::fclose(file_);
}

std::unique_ptr<TraceWriter> TraceWriter::Open(const std::string& path, TraceFormat format,
                                               std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (why) *why = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TraceWriter>(new TraceWriter(f, format, path));
}

bool TraceWriter::WriteAscHeader(int64_t startUs) {
  const std::string date = AscDate(startUs);
  const int n = std::fprintf(file_,
                             "date %s\nbase hex  timestamps absolute\ninternal events logged\n"
                             "// version 9.0.0\nBegin Triggerblock %s\n   0.000000 Start of "
                             "measurement\n",
                             date.c_str(), date.c_str());
  return n > 0;
}

bool TraceWriter::Write(const TraceFrame& f) {
  if (error_) return false;
  Line l;
  if (format_ == TraceFormat::CandumpLog) {
    // (1765703505.123456) can0 123#0102
    l.Put('(');
    l.Dec(FloorDiv(f.timeUs, 1'000'000), 1, '0');
    l.Put('.');
    l.Dec(f.timeUs - FloorDiv(f.timeUs, 1'000'000) * 1'000'000, 6, '0');
    l.Put(") ");
    l.Put(ChannelName(f.chan));
    l.Put(' ');
    l.Hex(f.id, f.extended ? TraceExtIdDigits : TraceStdIdDigits);
    l.Put('#');
    if (f.remote) {
      l.Put('R');
      if (f.len) l.Put(static_cast<char>('0' + f.len));
    } else {
      for (int i = 0; i < f.len; ++i) l.Hex(f.data[i], 2);
    }
  } else {
    if (!headerDone_) {
      // The measurement starts at the first frame's millisecond: the date
      // line carries milliseconds only, so every offset stays exact.
      ascStartUs_ = FloorDiv(f.timeUs, 1000) * 1000;
      headerDone_ = true;
      if (!WriteAscHeader(ascStartUs_)) {
        error_ = errno ? errno : EIO;
        return false;
      }
    }
    //    0.100000 2  12345678x       Rx   d 8 11 22 33 44 55 66 77 88
    const int64_t rel = f.timeUs - ascStartUs_;
    l.Dec(rel / 1'000'000, 4, ' ');
    l.Put('.');
    l.Dec(rel % 1'000'000, 6, '0');
    l.Put(' ');
    l.Dec(f.chan + 1, 1, ' ');
    l.Put("  ");
    const int idStart = l.n;
    l.HexTrim(f.id);
    if (f.extended) l.Put('x');
    while (l.n - idStart < 15) l.Put(' ');
    l.Put(" Rx   ");
    l.Put(f.remote ? 'r' : 'd');
    l.Put(' ');
    l.Put(static_cast<char>('0' + f.len));
    if (!f.remote) {
      for (int i = 0; i < f.len; ++i) {
        l.Put(' ');
        l.Hex(f.data[i], 2);
      }
    }
  }
  l.Put('\n');
  if (std::fwrite(l.buf, 1, static_cast<size_t>(l.n), file_) != static_cast<size_t>(l.n)) {
    error_ = errno ? errno : EIO;
    return false;
  }
  ++frames_;
  return true;
}

bool TraceWriter::FlushIfDue(int64_t nowUs) {
  if (error_) return false;
  if (nowUs - lastFlushUs_ < FlushIntervalUs) return true;
  lastFlushUs_ = nowUs;
  if (std::fflush(file_) != 0) {
    error_ = errno ? errno : EIO;
    return false;
  }
  return true;
}

bool TraceWriter::Close(std::string* why) {
  if (!file_) return error_ == 0;
  if (!error_ && format_ == TraceFormat::VectorAsc) {
    if (!headerDone_) {
      // An empty recording still opens in the tools that read the format.
      const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
      headerDone_ = true;
      if (!WriteAscHeader(nowMs * 1000)) error_ = errno ? errno : EIO;
    }
    if (!error_ && std::fputs("End TriggerBlock\n", file_) < 0) error_ = errno ? errno : EIO;
  }
  if (!error_ && std::fflush(file_) != 0) error_ = errno ? errno : EIO;
  if (std::fclose(file_) != 0 && !error_) error_ = errno ? errno : EIO;
  file_ = nullptr;
  if (error_ && why) *why = path_ + ": " + std::strerror(error_);
  return error_ == 0;
}

std::optional<TraceFrame> ParseCandumpLogLine(std::string_view line, std::string* why) {
  auto fail = [&](const char* text) -> std::optional<TraceFrame> {
    if (why) *why = text;
    return std::nullopt;
  };
  // (1765703505.123456) can0 123#0102 [R|T]
  if (line.empty() || line[0] != '(') return fail("a line must start with \"(seconds.micro)\"");
  const size_t close = line.find(')');
  if (close == std::string_view::npos) return fail("no ')' after the time");
  const std::string_view time = line.substr(1, close - 1);
  const size_t dot = time.find('.');
  if (dot == std::string_view::npos || dot == 0 || time.size() - dot - 1 != 6)
    return fail("the time must be seconds.microseconds with six digits");
  int64_t secs = 0;
  for (char c : time.substr(0, dot)) {
    if (c < '0' || c > '9') return fail("the time must be seconds.microseconds");
    secs = secs * 10 + (c - '0');
  }
  int64_t micro = 0;
  for (char c : time.substr(dot + 1)) {
    if (c < '0' || c > '9') return fail("the time must be seconds.microseconds");
    micro = micro * 10 + (c - '0');
  }
  std::string_view rest = line.substr(close + 1);
  auto word = [&rest]() {
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && rest[n] != ' ' && rest[n] != '\t' && rest[n] != '\r') ++n;
    const std::string_view w = rest.substr(0, n);
    rest.remove_prefix(n);
    return w;
  };
  const std::string_view iface = word();
  const auto chan = ChannelFromName(iface);
  if (!chan) return fail("the interface must be can0 (CAN1) or can1 (CAN2)");
  const std::string_view frameText = word();
  if (frameText.empty()) return fail("no frame after the interface");
  const std::string_view dir = word();
  if (!(dir.empty() || dir == "R" || dir == "T" || dir == "r" || dir == "t"))
    return fail("unexpected text after the frame");
  std::string frameWhy;
  auto f = ParseFrameText(frameText, &frameWhy);
  if (!f) {
    if (why) *why = frameWhy;
    return std::nullopt;
  }
  f->timeUs = secs * 1'000'000 + micro;
  f->chan = *chan;
  return f;
}

std::optional<std::vector<LoggedFrame>> ReadCandumpLog(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (why) *why = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<LoggedFrame> frames;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::string lineWhy;
    auto f = ParseCandumpLogLine(line, &lineWhy);
    if (!f) {
      if (why) *why = path + ":" + std::to_string(number) + ": " + lineWhy;
      return std::nullopt;
    }
    frames.push_back({*f, number});
  }
  if (in.bad()) {
    if (why) *why = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return frames;
}
