// Frames as comma-separated values, one frame a line after a header:
//
//   time,channel,id,extended,remote,dlc,data
//   1765703505.123456,can0,123,0,0,2,01 02
//   1765703505.223456,can1,12345678,1,0,8,11 22 33 44 55 66 77 88
//   1765703506.000001,can0,7FF,0,1,2,
//
// Time in seconds since the Unix epoch with six decimals, the channel as
// SocketCAN names it, the identifier in hex, the data as hex bytes with
// blanks between them (blanks are optional on reading), so that a
// spreadsheet keeps them as text. The direction has no column.
//
// python-can's CSV layout ("timestamp,arbitration_id,extended,remote,error,
// dlc,data" with base64 data and no channel) is read as well, by its header:
// its frames go to CAN1 and its error frames are read as such. Neither
// layout has room for CAN FD: such a frame (or an error frame) is refused
// when writing, never cut down.
#include <charconv>
#include <cmath>

#include "can/hex_text.h"
#include "trace/trace_codec.h"

namespace {

constexpr std::string_view CsvHeader = "time,channel,id,extended,remote,dlc,data";
constexpr std::string_view PythonCanHeader =
    "timestamp,arbitration_id,extended,remote,error,dlc,data";
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr int CsvFields = 7;

// Splits at commas into exactly n fields; false for another count.
bool SplitFields(std::string_view line, std::string_view* fields, int n) {
  int k = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    if (k == n) return false;
    fields[k++] = line.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return k == n;
}

bool Flag(std::string_view s, bool* out) {
  if (s != "0" && s != "1") return false;
  *out = s == "1";
  return true;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 into at most max bytes; -1 when it is no base64 or longer.
int DecodeBase64(std::string_view s, uint8_t* out, int max) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  int n = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const int v = Base64Value(c);
    if (v < 0) return -1;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (n == max) return -1;
      out[n++] = static_cast<uint8_t>(acc >> bits);
    }
  }
  return n;
}

class CsvReader final : public TextTraceReader {
 public:
  explicit CsvReader(const std::string& path) : TextTraceReader(path, TraceFormat::Csv) {}

  TraceRead Next(CanFrame& f) override {
    std::string_view line;
    TraceRead result;
    while (NextLine(&line, &result)) {
      if (Line() == 1) {
        if (line.rfind(Utf8Bom, 0) == 0) line.remove_prefix(Utf8Bom.size());
        if (line == CsvHeader) {
          Recognised();
          continue;
        }
        if (line == PythonCanHeader) {
          Recognised();
          pythonCan_ = true;
          continue;
        }
        return Malformed("the first line is no header of the format");
      }
      if (line.empty()) continue;
      std::string_view c[CsvFields];
      if (!SplitFields(line, c, CsvFields))
        return Malformed("a line must have " + std::to_string(CsvFields) + " fields");
      f = CanFrame();
      const TraceRead r = pythonCan_ ? PythonCanFrame(c, f) : OurFrame(c, f);
      return r;
    }
    return result;
  }

 private:
  bool CouldBeCut(std::string_view line) const override {
    if (line.rfind(Utf8Bom, 0) == 0) line.remove_prefix(Utf8Bom.size());
    return CsvHeader.rfind(line, 0) == 0 || PythonCanHeader.rfind(line, 0) == 0;
  }

  std::string Expected() const override {
    return "the header line \"" + std::string(CsvHeader) + "\" (or python-can's \"" +
           std::string(PythonCanHeader) + "\")";
  }

  TraceRead OurFrame(const std::string_view* c, CanFrame& f) {
    if (!ParseFixed(c[0], 6, &f.timeUs))
      return Malformed("the time \"" + std::string(c[0]) + "\" is no seconds.fraction");
    const auto chan = ChannelFromName(c[1]);
    if (!chan) return Malformed("the channel must be can0 (CAN1) or can1 (CAN2)");
    f.chan = *chan;
    if (!Flag(c[3], &f.extended)) return Malformed("extended must be 0 or 1");
    if (!Flag(c[4], &f.remote)) return Malformed("remote must be 0 or 1");
    std::string_view id = c[2];
    if (id.rfind("0x", 0) == 0 || id.rfind("0X", 0) == 0) id.remove_prefix(2);
    uint64_t v = 0;
    if (!ParseUnsigned(id, 16, f.extended ? ExtIdMax : StdIdMax, &v))
      return Malformed("the identifier \"" + std::string(c[2]) + "\" is no " +
                       (f.extended ? "extended" : "standard") + " identifier in hex");
    f.id = static_cast<uint32_t>(v);
    if (!ParseUnsigned(c[5], 10, MaxDlc, &v)) return Malformed("dlc must be 0..8");
    f.len = static_cast<uint8_t>(v);
    int bytes = 0;
    const std::string_view d = c[6];
    for (size_t i = 0; i < d.size();) {
      if (IsBlank(d[i])) {
        ++i;
        continue;
      }
      const auto hi = StrictHexDigit(d[i]);
      const auto lo = i + 1 < d.size() ? StrictHexDigit(d[i + 1]) : std::nullopt;
      if (!hi || !lo) return Malformed("the data must be hex bytes");
      if (bytes == MaxDlc) return Malformed("more than 8 data bytes");
      f.data[bytes++] = static_cast<uint8_t>(*hi << 4 | *lo);
      i += 2;
    }
    if (f.remote ? bytes != 0 : bytes != f.len)
      return Malformed(f.remote ? "a remote frame carries no data"
                                : "dlc says " + std::to_string(f.len) + " bytes, the data has " +
                                      std::to_string(bytes));
    return TraceRead::Frame;
  }

  TraceRead PythonCanFrame(const std::string_view* c, CanFrame& f) {
    double seconds = 0;
    const auto [end, ec] = std::from_chars(c[0].data(), c[0].data() + c[0].size(), seconds);
    if (ec != std::errc() || end != c[0].data() + c[0].size() || !std::isfinite(seconds))
      return Malformed("the timestamp \"" + std::string(c[0]) + "\" is no number");
    f.timeUs = std::llround(seconds * 1e6);
    bool error = false;
    if (!Flag(c[2], &f.extended) || !Flag(c[3], &f.remote) || !Flag(c[4], &error))
      return Malformed("extended, remote and error must be 0 or 1");
    if (error) {
      f = CanFrame();
      f.error = true;
      f.timeUs = std::llround(seconds * 1e6);
      return TraceRead::Frame;
    }
    std::string_view id = c[1];
    if (id.rfind("0x", 0) == 0) id.remove_prefix(2);
    uint64_t v = 0;
    if (!ParseUnsigned(id, 16, f.extended ? ExtIdMax : StdIdMax, &v))
      return Malformed("the arbitration_id \"" + std::string(c[1]) + "\" is no identifier");
    f.id = static_cast<uint32_t>(v);
    if (!ParseUnsigned(c[5], 10, MaxDlc, &v)) return Malformed("dlc must be 0..8");
    f.len = static_cast<uint8_t>(v);
    std::string_view data = c[6];
    while (!data.empty() && IsBlank(data.back())) data.remove_suffix(1);
    const int bytes = DecodeBase64(data, f.data, MaxDlc);
    if (bytes < 0) return Malformed("the data is no base64 of at most 8 bytes");
    if (!f.remote && bytes != f.len)
      return Malformed("dlc says " + std::to_string(f.len) + " bytes, the data has " +
                       std::to_string(bytes));
    return TraceRead::Frame;
  }

  bool pythonCan_ = false;
};

std::string TimeText(int64_t us) {
  TextLine l;
  l.Dec(FloorDiv(us, 1'000'000));
  l.Put('.');
  l.Dec(us - FloorDiv(us, 1'000'000) * 1'000'000, 6, '0');
  return std::string(l.View());
}

class CsvEncoder final : public TraceEncoder {
 public:
  void Begin(TraceOutput& out) override {
    out.Put(CsvHeader);
    out.Put("\n");
  }

  void Frame(const CanFrame& f, TraceOutput& out) override {
    if (f.fd || f.error)
      return out.Fail(std::string("CSV has no column for ") +
                      (f.fd ? "CAN FD; the frame " + FormatFrameText(f)
                            : std::string("error frames; the error frame")) +
                      " at " + TimeText(f.timeUs) +
                      " s cannot be written (.log, .asc, .blf and "
                      ".trc hold it)");
    TextLine l;
    l.Dec(FloorDiv(f.timeUs, 1'000'000));
    l.Put('.');
    l.Dec(f.timeUs - FloorDiv(f.timeUs, 1'000'000) * 1'000'000, 6, '0');
    l.Put(',');
    l.Put(ChannelName(f.chan));
    l.Put(',');
    l.Hex(f.id, IdDigits(f.extended));
    l.Put(f.extended ? ",1" : ",0");
    l.Put(f.remote ? ",1," : ",0,");
    l.Dec(f.len);
    l.Put(',');
    if (!f.remote) {
      for (int i = 0; i < f.len; ++i) {
        if (i) l.Put(' ');
        l.Hex(f.data[i], 2);
      }
    }
    l.Put('\n');
    out.Put(l.View());
  }
};

}  // namespace

std::unique_ptr<TraceReader> OpenCsvReader(const std::string& path, std::string* why) {
  auto r = std::make_unique<CsvReader>(path);
  if (!r->OpenFile(why)) return nullptr;
  return r;
}

std::unique_ptr<TraceEncoder> MakeCsvEncoder() {
  return std::make_unique<CsvEncoder>();
}
