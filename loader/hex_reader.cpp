#include "loader/hex_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "can/line_codec.h"

namespace {

namespace fs = std::filesystem;

enum : uint8_t {
  RecData = 0,
  RecEnd = 1,
  RecSegment = 2,
  RecStartSegment = 3,
  RecLinear = 4,
  RecLastKnown = 4,
};

// Shortest record: ':', count, address, type, checksum.
constexpr int MinRecordChars = 11;
// A segment record's value ends at position 13 (1-based).
constexpr int MinSegmentChars = 15;
// 0-based index of the first data pair.
constexpr int DataPos = 9;

// Where lines come from: a file or text in memory. Line ends are LF, CR LF or
// a lone CR, as a text reader of the platform takes them.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual int Get() = 0;  // next byte or EOF
  virtual int Peek() = 0;
  virtual bool Failed() const { return false; }

  bool AtEnd() { return Peek() == EOF; }

  // The next line, its first HexLineMaxChars characters only.
  int ReadLine(char* buf) {
    int n = 0;
    for (;;) {
      const int c = Get();
      if (c == EOF || c == '\n') break;
      if (c == '\r') {
        if (Peek() == '\n') Get();
        break;
      }
      if (n < HexLineMaxChars) buf[n++] = static_cast<char>(c);
    }
    return n;
  }
};

// Ends at HexFileMaxBytes too, failed, should the file have grown since
// its size was looked at.
class FileSource final : public LineSource {
 public:
  explicit FileSource(std::FILE* f) : f_(f) {}
  int Get() override {
    if (read_ >= HexFileMaxBytes) {
      tooLong_ = true;
      return EOF;
    }
    const int c = std::fgetc(f_);
    if (c != EOF) ++read_;
    return c;
  }
  int Peek() override {
    if (read_ >= HexFileMaxBytes) return EOF;
    const int c = std::fgetc(f_);
    if (c != EOF) std::ungetc(c, f_);
    return c;
  }
  bool Failed() const override { return tooLong_ || std::ferror(f_) != 0; }
  bool TooLong() const { return tooLong_; }

 private:
  std::FILE* f_;
  int64_t read_ = 0;
  bool tooLong_ = false;
};

class TextSource final : public LineSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  int Get() override { return pos_ < text_.size() ? static_cast<uint8_t>(text_[pos_++]) : EOF; }
  int Peek() override { return pos_ < text_.size() ? static_cast<uint8_t>(text_[pos_]) : EOF; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

enum class LineOutcome { Next, End, Fail };

// One record. A pair without a value fails the line, like any other
// malformed field. Data bytes are stored as they are read, so a line that
// fails its checksum (or runs past the image) leaves the bytes before the
// fault in the image.
LineOutcome ReadRecord(const char* line, int len, THexImage& hex) {
  if (len < MinRecordChars || line[0] != ':') return LineOutcome::Fail;
  const auto count = HexByte(line + 1);
  const auto addrHi = HexByte(line + 3);
  const auto addrLo = HexByte(line + 5);
  const auto type = HexByte(line + 7);
  if (!count || !addrHi || !addrLo || !type) return LineOutcome::Fail;
  const int n = *count;
  // The checksum: the low byte of the sum of every byte of the record.
  unsigned sum = 0u + *count + *addrHi + *addrLo + *type;

  if (*type > RecLastKnown) return LineOutcome::Fail;
  if (*type == RecEnd) return LineOutcome::End;
  if (*type == RecStartSegment || *type == RecLinear) return LineOutcome::Next;
  if (*type == RecSegment) {
    if (len < MinSegmentChars) return LineOutcome::Fail;
    const auto segHi = HexByte(line + DataPos);
    const auto segLo = HexByte(line + DataPos + 2);
    if (!segHi || !segLo) return LineOutcome::Fail;
    const int segment = *segHi * 256 + *segLo;
    if (segment > HexMaxSegment) return LineOutcome::Fail;
    hex.HexBase = segment * 16;
    return LineOutcome::Next;
  }

  if (len < MinRecordChars + 2 * n) return LineOutcome::Fail;
  const int32_t start = hex.HexBase + *addrHi * 256 + *addrLo;
  for (int j = 0; j < n; ++j) {
    const auto b = HexByte(line + DataPos + 2 * j);
    if (!b) return LineOutcome::Fail;
    const int32_t at = start + j;
    // Segment 0x1000 and records running past 0xFFFF would leave the image.
    if (at >= HexImageBytes) return LineOutcome::Fail;
    sum += *b;
    hex.HexImage[at] = *b;
    if (at > hex.HexTopAddr) hex.HexTopAddr = at;
  }
  const auto check = HexByte(line + DataPos + 2 * n);
  if (!check) return LineOutcome::Fail;
  sum += *check;
  if ((sum & 0xFF) != 0) return LineOutcome::Fail;
  hex.HexTotal += *count;
  return LineOutcome::Next;
}

void StartRead(THexImage& hex) {
  std::memset(hex.HexImage, 0xFF, sizeof hex.HexImage);
  hex.LineNo = 0;
  hex.HexBase = 0;
  hex.HexTotal = 0;
  hex.HexTopAddr = 0;
}

// 0, the failing line, or HexFileError when the source failed.
int32_t ReadLines(LineSource& src, THexImage& hex) {
  char line[HexLineMaxChars];
  while (!src.AtEnd()) {
    ++hex.LineNo;
    const int len = src.ReadLine(line);
    if (src.Failed()) return HexFileError;
    const LineOutcome r = ReadRecord(line, len, hex);
    if (r == LineOutcome::Fail) return hex.LineNo;
    if (r == LineOutcome::End) return 0;  // the rest of the file is not read
  }
  return src.Failed() ? HexFileError : 0;
}

std::string FileErrorText(const std::string& path, int err) {
  return path + ": " + std::strerror(err);
}

std::string TooLargeText(const std::string& path) {
  return path + ": larger than " + std::to_string(HexFileMaxBytes / (1024 * 1024)) +
         " MiB, far more than any firmware image's HEX text";
}

}  // namespace

THexImage::THexImage() {
  std::memset(HexImage, 0xFF, sizeof HexImage);
}

int32_t ReadHexFile(const std::string& path, THexImage& hex, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return HexFileError;
  };
  // Only a regular file is read: a device or a pipe may never end.
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return fail(path + ": " + ec.message());
  if (fs::is_directory(st)) return fail(FileErrorText(path, EISDIR));
  if (!fs::is_regular_file(st)) return fail(path + ": not a regular file");
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(path + ": " + ec.message());
  if (size > static_cast<uintmax_t>(HexFileMaxBytes)) return fail(TooLargeText(path));

  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return fail(FileErrorText(path, errno ? errno : ENOENT));
  StartRead(hex);
  FileSource src(f.get());
  errno = 0;
  const int32_t r = ReadLines(src, hex);
  if (r == HexFileError) {
    return fail(src.TooLong() ? TooLargeText(path) : FileErrorText(path, errno ? errno : EIO));
  }
  return r;
}

int32_t ReadHexText(std::string_view text, THexImage& hex) {
  StartRead(hex);
  TextSource src(text);
  return ReadLines(src, hex);
}

std::string HexReportLine(int32_t result, const THexImage& hex) {
  if (result != 0) return "Err line= " + std::to_string(result);
  return std::to_string(hex.HexTotal) + " bytes read    nBl=" + std::to_string(hex.PageCount());
}

int32_t LowestHexAddress(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  int32_t base = 0, lowest = INT32_MAX;
  while (std::getline(in, line)) {
    if (line.size() < 9 || line[0] != ':') continue;
    const int type = std::stoi(line.substr(7, 2), nullptr, 16);
    if (type == 2 && line.size() >= 13) base = std::stoi(line.substr(9, 4), nullptr, 16) * 16;
    if (type == 0 && std::stoi(line.substr(1, 2), nullptr, 16) > 0)
      lowest = std::min(lowest, base + std::stoi(line.substr(3, 4), nullptr, 16));
  }
  return lowest == INT32_MAX ? 0 : lowest;
}
