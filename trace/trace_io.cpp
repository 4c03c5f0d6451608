#include "trace/trace_io.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "can/hex_text.h"

std::string SystemReason(int error) {
  return std::strerror(error ? error : EIO);
}

// ---------------------------------------------------------------- input

TraceInput::~TraceInput() {
  if (file_) std::fclose(file_);
}

bool TraceInput::Open(const std::string& path, std::string* why) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    if (why) *why = path + ": " + SystemReason(errno);
    return false;
  }
  // Our own buffer does the buffering.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  buf_.reset(new char[BufferBytes]);
  return true;
}

bool TraceInput::Refill() {
  if (eof_ || error_) return false;
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (end_ == BufferBytes) return true;
  const size_t got = std::fread(buf_.get() + end_, 1, BufferBytes - end_, file_);
  end_ += got;
  if (got == 0) {
    if (std::ferror(file_))
      error_ = errno ? errno : EIO;
    else
      eof_ = true;
    return false;
  }
  return true;
}

std::string_view TraceInput::Peek(size_t want) {
  while (end_ - pos_ < want && Refill()) {
  }
  return {buf_.get() + pos_, end_ - pos_};
}

void TraceInput::Consume(size_t n) {
  pos_ += n;
  offset_ += n;
}

size_t TraceInput::Read(void* out, size_t n) {
  char* dst = static_cast<char*>(out);
  size_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !Refill()) break;
    const size_t take = std::min(n - done, end_ - pos_);
    std::memcpy(dst + done, buf_.get() + pos_, take);
    Consume(take);
    done += take;
  }
  return done;
}

uint64_t TraceInput::Skip(uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !Refill()) break;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, end_ - pos_));
    Consume(take);
    done += take;
  }
  return done;
}

LineInput::Got LineInput::Next(std::string_view* line, bool* ended) {
  if (pending_) {
    in_.Consume(pending_);
    pending_ = 0;
  }
  size_t searched = 0;
  for (;;) {
    const std::string_view have = in_.Peek(searched + 1);
    if (have.size() <= searched) {
      // The end of the file (or a read error) with no line end after the
      // last bytes.
      if (in_.Failed()) return Got::ReadError;
      if (have.empty()) return Got::End;
      ++number_;
      *line = have;
      *ended = false;
      pending_ = have.size();
      break;
    }
    const void* nl = std::memchr(have.data() + searched, '\n', have.size() - searched);
    if (nl) {
      const size_t len = static_cast<size_t>(static_cast<const char*>(nl) - have.data());
      ++number_;
      if (len > MaxLineBytes) return Got::TooLong;
      *line = have.substr(0, len);
      *ended = true;
      pending_ = len + 1;
      break;
    }
    searched = have.size();
    if (searched > MaxLineBytes) {
      ++number_;
      return Got::TooLong;
    }
  }
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  return Got::Line;
}

// ---------------------------------------------------------------- output

TraceOutput::~TraceOutput() {
  if (file_) std::fclose(file_);
}

bool TraceOutput::Open(const std::string& path, std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (why) *why = path + ": " + SystemReason(errno);
    return false;
  }
  Adopt(f, path);
  return true;
}

void TraceOutput::Adopt(std::FILE* file, std::string path) {
  path_ = std::move(path);
  file_ = file;
  std::setvbuf(file_, nullptr, _IONBF, 0);
  buf_.reset(new char[BufferBytes]);
}

bool TraceOutput::Spill() {
  if (!Writable() || !file_) {
    used_ = 0;
    return false;
  }
  if (used_ && std::fwrite(buf_.get(), 1, used_, file_) != used_) {
    error_ = errno ? errno : EIO;
    used_ = 0;
    return false;
  }
  written_ += used_;
  used_ = 0;
  return true;
}

void TraceOutput::Put(std::string_view s) {
  if (s.size() > BufferBytes - used_ && !Spill()) return;
  if (s.size() > BufferBytes) {
    if (std::fwrite(s.data(), 1, s.size(), file_) != s.size()) error_ = errno ? errno : EIO;
    written_ += s.size();
    return;
  }
  std::memcpy(buf_.get() + used_, s.data(), s.size());
  used_ += s.size();
}

char* TraceOutput::Reserve(size_t n) {
  if (n > BufferBytes - used_) Spill();
  return buf_.get() + used_;
}

bool TraceOutput::Flush() {
  if (!Spill()) return false;
  if (std::fflush(file_) != 0) {
    error_ = errno ? errno : EIO;
    return false;
  }
  return true;
}

bool TraceOutput::WriteAt(uint64_t offset, const void* data, size_t n) {
  if (!Flush()) return false;
  // Only the header at the file's start is ever rewritten, so a long offset
  // is enough on every system.
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fwrite(data, 1, n, file_) != n || std::fseek(file_, 0, SEEK_END) != 0 ||
      std::fflush(file_) != 0) {
    error_ = errno ? errno : EIO;
    return false;
  }
  return true;
}

bool TraceOutput::Close() {
  if (!file_) return Ok();
  Spill();
  if (std::fflush(file_) != 0 && Writable()) error_ = errno ? errno : EIO;
  if (std::fclose(file_) != 0 && Writable()) error_ = errno ? errno : EIO;
  file_ = nullptr;
  return Ok();
}

void TraceOutput::Fail(std::string reason) {
  if (Ok()) reason_ = std::move(reason);
}

std::string TraceOutput::Reason() const {
  if (!reason_.empty()) return path_ + ": " + reason_;
  if (error_) return path_ + ": " + SystemReason(error_);
  return {};
}

// ---------------------------------------------------------------- text

void TextLine::Put(std::string_view s) {
  std::memcpy(buf + n, s.data(), s.size());
  n += static_cast<int>(s.size());
}

void TextLine::Hex(uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) Put(HexDigitsUpper[(v >> (4 * i)) & 0xF]);
}

void TextLine::HexTrim(uint32_t v) {
  int digits = 1;
  while (digits < 8 && (v >> (4 * digits)) != 0) ++digits;
  Hex(v, digits);
}

void TextLine::Dec(int64_t v, int minWidth, char fill) {
  char tmp[24];
  int k = 0;
  const bool neg = v < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    tmp[k++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) tmp[k++] = '-';
  for (int i = k; i < minWidth; ++i) Put(fill);
  while (k) Put(tmp[--k]);
}

void TextLine::PadTo(int col) {
  while (n < col) Put(' ');
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

int SplitWords(std::string_view line, std::string_view* words, int max) {
  int count = 0;
  size_t i = 0;
  while (count < max) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    words[count++] = line.substr(start, i - start);
  }
  return count;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ParseFixed(std::string_view s, int scale, int64_t* out) {
  // Enough digits for microseconds over several centuries in either unit.
  constexpr size_t MaxIntegerDigits = 15;
  const size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  if (whole.empty() || whole.size() > MaxIntegerDigits) return false;
  if (dot != std::string_view::npos && frac.empty()) return false;
  int64_t v = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  for (int i = 0; i < scale; ++i) {
    v *= 10;
    if (static_cast<size_t>(i) < frac.size()) {
      const char c = frac[static_cast<size_t>(i)];
      if (c < '0' || c > '9') return false;
      v += c - '0';
    }
  }
  for (size_t i = static_cast<size_t>(scale); i < frac.size(); ++i) {
    const char c = frac[i];
    if (c < '0' || c > '9') return false;
    if (i == static_cast<size_t>(scale) && c >= '5') ++v;
  }
  *out = v;
  return true;
}

bool ParseUnsigned(std::string_view s, int base, uint64_t max, uint64_t* out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    // A digit of base 10 or 16: the hex digits' values, below the base.
    const auto d = StrictHexDigit(c);
    if (!d || *d >= base) return false;
    v = v * static_cast<uint64_t>(base) + *d;
    if (v > max) return false;
  }
  *out = v;
  return true;
}

uint32_t BitrateIn(std::string_view s) {
  for (size_t at = 0; at < s.size(); ++at) {
    const size_t bit = [&] {
      for (size_t i = at; i + 5 <= s.size(); ++i)
        if (SameText(s.substr(i, 5), "bit/s")) return i;
      return std::string_view::npos;
    }();
    if (bit == std::string_view::npos) return 0;
    size_t i = bit;
    uint32_t unit = 1;
    if (i > 0 && (s[i - 1] == 'k' || s[i - 1] == 'K')) {
      unit = 1000;
      --i;
    } else if (i > 0 && s[i - 1] == 'M') {
      unit = 1'000'000;
      --i;
    }
    while (i > 0 && IsBlank(s[i - 1])) --i;
    size_t start = i;
    while (start > 0 && s[start - 1] >= '0' && s[start - 1] <= '9') --start;
    uint64_t v = 0;
    if (start < i && ParseUnsigned(s.substr(start, i - start), 10, 1'000'000'000, &v) && v > 0 &&
        v * unit <= 10'000'000)
      return static_cast<uint32_t>(v * unit);
    at = bit + 4;
  }
  return 0;
}

std::string BitrateText(uint32_t bitsPerSecond) {
  if (bitsPerSecond % 1'000'000 == 0) return std::to_string(bitsPerSecond / 1'000'000) + " Mbit/s";
  if (bitsPerSecond % 1000 == 0) return std::to_string(bitsPerSecond / 1000) + " kbit/s";
  return std::to_string(bitsPerSecond) + " bit/s";
}

// ---------------------------------------------------------------- dates

int64_t DaysFromCivil(int year, int month, int day) {
  // Howard Hinnant's days_from_civil.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy =
      static_cast<unsigned>((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(y + (*month <= 2 ? 1 : 0));
}

CivilTime LocalCivil(int64_t us) {
  const std::time_t secs = static_cast<std::time_t>(FloorDiv(us, 1'000'000));
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  CivilTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.weekday = tm.tm_wday;
  t.micro = static_cast<int>(us - FloorDiv(us, 1'000'000) * 1'000'000);
  return t;
}

bool UnixFromLocal(const CivilTime& t, int64_t* us) {
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60 || t.micro < 0 ||
      t.micro > 999'999)
    return false;
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const std::time_t secs = std::mktime(&tm);
  if (secs == static_cast<std::time_t>(-1)) return false;
  *us = static_cast<int64_t>(secs) * 1'000'000 + t.micro;
  return true;
}
