// The file ends of the recording formats: a buffered binary input that knows
// its byte offset, a line input on top of it that knows its line number and
// whether the last line was ended, and a buffered output that remembers its
// first failure. Recordings of gigabytes stream through fixed buffers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The system's reason for the last failed call, as the user reads it.
std::string SystemReason(int error);

class TraceInput {
 public:
  static constexpr size_t BufferBytes = 1 << 20;

  ~TraceInput();
  // Opens PATH for reading; false with "PATH: reason" in *why.
  bool Open(const std::string& path, std::string* why);

  // Copies up to n bytes; fewer only at the end of the file or on a read
  // error (Failed() then says so).
  size_t Read(void* out, size_t n);
  // Skips n bytes; fewer only at the end of the file.
  uint64_t Skip(uint64_t n);
  // The bytes buffered from the current position on, after refilling when
  // fewer than want are there (want <= BufferBytes); Consume() takes them.
  std::string_view Peek(size_t want);
  void Consume(size_t n);

  uint64_t Offset() const { return offset_; }
  bool Failed() const { return error_ != 0; }
  int Error() const { return error_; }
  const std::string& Path() const { return path_; }

 private:
  bool Refill();

  std::FILE* file_ = nullptr;
  std::string path_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0, end_ = 0;
  uint64_t offset_ = 0;  // of buf_[pos_] in the file
  bool eof_ = false;
  int error_ = 0;
};

// Lines without their line end (LF or CR LF), numbered from 1.
class LineInput {
 public:
  // A line longer than this is no record of any format read here; the limit
  // keeps a binary file read by mistake from filling the memory.
  static constexpr size_t MaxLineBytes = 16384;

  enum class Got { Line, End, TooLong, ReadError };

  bool Open(const std::string& path, std::string* why) { return in_.Open(path, why); }
  // The next line into *line (valid until the next call). *ended is false
  // for a last line that stops without a line end: a cut file shows so.
  Got Next(std::string_view* line, bool* ended);
  int64_t LineNumber() const { return number_; }
  const TraceInput& Input() const { return in_; }

 private:
  TraceInput in_;
  int64_t number_ = 0;
  size_t pending_ = 0;  // bytes of the previous line still to consume
};

// Buffered output. The first failure sticks: later writes do nothing and
// Reason() names the file and the system's reason.
class TraceOutput {
 public:
  static constexpr size_t BufferBytes = 1 << 20;

  ~TraceOutput();
  // Creates or truncates PATH; false with "PATH: reason" in *why.
  bool Open(const std::string& path, std::string* why);
  // Takes over file, already open for writing; path names it in errors.
  void Adopt(std::FILE* file, std::string path);

  void Put(std::string_view s);
  // Room for n bytes (n <= BufferBytes) to fill and then Commit.
  char* Reserve(size_t n);
  void Commit(size_t n) { used_ += n; }
  // Writes the buffer to the file (and the file to the disk's cache).
  bool Flush();
  // Writes bytes at OFFSET of the file (flushing first) and returns to its
  // end: a binary header that counts what followed it.
  bool WriteAt(uint64_t offset, const void* data, size_t n);
  // Flushes and closes; false with the reason when anything failed.
  bool Close();

  // Bytes handed over so far, written or buffered.
  uint64_t Size() const { return written_ + used_; }
  bool Ok() const { return error_ == 0 && reason_.empty(); }
  // No system error so far: what is buffered can still be written.
  bool Writable() const { return error_ == 0; }
  // Refuses further frames with a reason of the format's own ("a frame
  // earlier than ..."), the first failure as a system error is; what was
  // written before still goes to the file, closing records included.
  void Fail(std::string reason);
  std::string Reason() const;
  const std::string& Path() const { return path_; }

 private:
  bool Spill();

  std::FILE* file_ = nullptr;
  std::string path_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  int error_ = 0;
  std::string reason_;
};

// Small fixed-buffer text formatting: recordings write and read millions of
// lines a second, so no allocation and no printf per frame.
struct TextLine {
  char buf[512];  // a CAN FD line of 64 bytes with every field fits
  int n = 0;

  void Put(char c) { buf[n++] = c; }
  void Put(std::string_view s);
  // v as exactly `digits` upper-case hex digits.
  void Hex(uint32_t v, int digits);
  // v in hex without leading zeros (at least one digit).
  void HexTrim(uint32_t v);
  // v in decimal, padded on the left with fill to minWidth.
  void Dec(int64_t v, int minWidth = 1, char fill = ' ');
  // Pads with blanks up to column col (counted from the line's start).
  void PadTo(int col);
  std::string_view View() const { return {buf, static_cast<size_t>(n)}; }
};

// Floor division and remainder for times before 1970 as well.
int64_t FloorDiv(int64_t a, int64_t b);

// Text helpers shared by the text formats.
bool IsBlank(char c);
// Splits at blanks and tabs into at most max words; returns the count.
int SplitWords(std::string_view line, std::string_view* words, int max);
// Equal, ignoring ASCII case.
bool SameText(std::string_view a, std::string_view b);
// A decimal number with an optional fraction ("12", "12.5", "0.000123") as
// an integer count of 10^-scale units, rounded half up; false when it is no
// such number or does not fit.
bool ParseFixed(std::string_view s, int scale, int64_t* out);
// An unsigned integer in base 10 or 16; false when it is none or above max.
bool ParseUnsigned(std::string_view s, int base, uint64_t max, uint64_t* out);
// Exactly two hex digits: a data byte as the text formats write it (the
// FD lines' 64 bytes go through here).
// A table rather than comparisons: random data bytes mispredict every
// branch of a comparison chain.
struct HexDigitTable {
  int8_t v[256];
  constexpr HexDigitTable() : v() {
    for (int c = 0; c < 256; ++c) {
      v[c] = -1;
      if (c >= '0' && c <= '9') v[c] = static_cast<int8_t>(c - '0');
      if (c >= 'A' && c <= 'F') v[c] = static_cast<int8_t>(c - 'A' + 10);
      if (c >= 'a' && c <= 'f') v[c] = static_cast<int8_t>(c - 'a' + 10);
    }
  }
};
inline constexpr HexDigitTable HexDigitValues;
inline bool ParseHexByte(std::string_view s, uint8_t* out) {
  if (s.size() != 2) return false;
  const int hi = HexDigitValues.v[static_cast<uint8_t>(s[0])];
  const int lo = HexDigitValues.v[static_cast<uint8_t>(s[1])];
  if ((hi | lo) < 0) return false;
  *out = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}

// A bit rate in a comment line: "500 kbit/s", "1 Mbit/s", "125000 bit/s"
// anywhere in s (bit/s); 0 when there is none. BitrateText writes it so.
uint32_t BitrateIn(std::string_view s);
std::string BitrateText(uint32_t bitsPerSecond);

// Local time (as the recording tools write their dates) to microseconds
// since the Unix epoch and back.
struct CivilTime {
  int year = 1970;  // full year
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0, minute = 0, second = 0;
  int micro = 0;
  int weekday = 4;  // 0 = Sunday
};
CivilTime LocalCivil(int64_t us);
// False when the fields are no date the system can place.
bool UnixFromLocal(const CivilTime& t, int64_t* us);
// Days since 1 January 1970 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int* year, int* month, int* day);
