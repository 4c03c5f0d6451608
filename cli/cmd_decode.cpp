// zorvan decode --dbc FILE.dbc [--wide] LOG...: the signals of recorded
// frames as CSV on standard output, one line per present signal (long) or
// one column per signal (wide). Recordings are streamed, never read whole.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "dbc/dbc_codec.h"
#include "dbc/dbc_reader.h"
#include "trace/trace_log.h"

namespace {

enum : int {
  ExitOutputFailed = 1,
  ExitInputUnreadable = 2,
};

// Output is gathered and written in blocks of about this size.
constexpr size_t OutputBlockBytes = 1 << 16;
// Identifiers the unknown-frame report names before it says "...".
constexpr size_t UnknownIdsNamed = 10;
constexpr int64_t MicrosPerSecond = 1'000'000;

constexpr char kDecodeHelp[] =
    R"(Decodes the frames of the recordings LOG... (candump logs, "(1765703505.123456)
can0 123#0102" lines, as `zorvan monitor --log` and `candump -L` write them;
read in the order given) with the messages and signals of FILE.dbc and writes
CSV to standard output.

Long layout (the default): one line per present signal of each frame the DBC
knows, under the header
  time,channel,message,signal,raw,value,unit,label
time in seconds as recorded (six decimals), channel as recorded (can0), raw
the raw value in decimal (a float signal's float itself), value the physical
value (raw * factor + offset) in the shortest form that reads back the same,
unit and label (the raw value's value-table label) as in the DBC, empty when
none. A signal is present when the frame's length covers all its bits and,
when it is multiplexed, its multiplexer selects it. Fields are quoted only
when they hold a comma, a quote or a line break.

--wide: one column MESSAGE.SIGNAL for every signal that occurs in the
recordings, after time,channel,message; one line per known frame holding the
last value of every column (empty before its first). The recordings are read
twice (once to find the columns), so they must be files.

Frames whose identifier the DBC does not know are counted on standard error;
remote requests carry no signals and are passed over. ASCII traces (.asc)
are not read yet (can-utils' asc2log converts them).

Exit status:
  0  every frame was read
  1  standard output could not be written (the system's reason on stderr)
  2  FILE.dbc or a LOG could not be read (the system's reason), or is
     malformed (FILE:LINE: what was expected); output stops there
 64  wrong command line)";

struct DecodeArgs {
  std::string dbc;
  std::vector<std::string> logs;
  bool wide = false;
};

// ------------------------------------------------------------ recordings

// One recorded frame as decode needs it.
struct RecordedFrame {
  int64_t timeUs = 0;
  std::string_view channel;  // as the recording names it
  TraceFrame frame;
};

using FrameVisitor = std::function<void(const RecordedFrame&)>;

// Streams the recording at path, calling visit for each frame in file order;
// false with *why ("FILE:LINE: ..." or the system's reason). The one place
// that knows recording formats: a candump log, line by line.
bool ReadRecording(const std::string& path, const FrameVisitor& visit, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  std::string asCan0;
  int number = 0;
  RecordedFrame rf;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // The log reader knows the adapter's two channels by name only; any
    // interface name (vcan0, slcan1, can2) is fine here and kept as written.
    const size_t close = line.find(')');
    const size_t ifaceAt =
        close == std::string::npos ? close : line.find_first_not_of(" \t", close + 1);
    const size_t ifaceEnd =
        ifaceAt == std::string::npos ? ifaceAt : line.find_first_of(" \t", ifaceAt);
    std::string_view parseLine = line;
    if (ifaceAt != std::string::npos && ifaceEnd != std::string::npos) {
      asCan0.assign(line, 0, ifaceAt);
      asCan0 += ChannelName(0);
      asCan0.append(line, ifaceEnd, std::string::npos);
      parseLine = asCan0;
      rf.channel = std::string_view(line).substr(ifaceAt, ifaceEnd - ifaceAt);
    }
    std::string lineWhy;
    const auto f = ParseCandumpLogLine(parseLine, &lineWhy);
    if (!f) {
      *why = path + ":" + std::to_string(number) + ": " + lineWhy;
      return false;
    }
    rf.timeUs = f->timeUs;
    rf.frame = *f;
    visit(rf);
  }
  if (in.bad()) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// --------------------------------------------------------------- output

class TCsvOut {
 public:
  ~TCsvOut() { Flush(); }

  std::string& Buffer() { return buf_; }
  void EndLine() {
    buf_ += '\n';
    if (buf_.size() >= OutputBlockBytes) Flush();
  }
  void Flush() {
    if (buf_.empty()) return;
    if (!error_ && std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size()) error_ = errno;
    buf_.clear();
  }
  // Flushes everything; the system's error number of a failed write, 0 when none.
  int Finish() {
    Flush();
    if (!error_ && std::fflush(stdout) != 0) error_ = errno;
    return error_;
  }

 private:
  std::string buf_;
  int error_ = 0;
};

// A field as CSV writes it: quoted (quotes doubled) only when it must be.
void AppendField(std::string_view s, std::string& out) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += s;
    return;
  }
  out += '"';
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendTime(int64_t us, std::string& out) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%" PRId64 ".%06" PRId64, us / MicrosPerSecond,
                              us % MicrosPerSecond);
  out.append(buf, static_cast<size_t>(n));
}

// Frames the DBC does not know, for the closing report.
struct UnknownFrames {
  int64_t frames = 0;
  std::set<std::pair<bool, uint32_t>> ids;

  void Add(const TraceFrame& f) {
    ++frames;
    if (ids.size() <= UnknownIdsNamed) ids.emplace(f.extended, f.id);
  }
  void Report() const {
    if (frames == 0) return;
    std::string names;
    size_t n = 0;
    for (const auto& [ext, id] : ids) {
      if (n++ == UnknownIdsNamed) {
        names += ", ...";
        break;
      }
      char buf[16];
      std::snprintf(buf, sizeof buf, ext ? "%08X" : "%03X", id);
      if (!names.empty()) names += ", ";
      names += buf;
    }
    std::fprintf(stderr, "zorvan decode: %" PRId64 " %s not in the DBC (identifiers %s)\n", frames,
                 frames == 1 ? "frame" : "frames", names.c_str());
  }
};

// Reads every recording in turn; false after printing the reason.
bool ReadAll(const std::vector<std::string>& logs, const FrameVisitor& visit) {
  for (const auto& path : logs) {
    std::string why;
    if (!ReadRecording(path, visit, &why)) {
      std::fprintf(stderr, "zorvan decode: %s\n", why.c_str());
      return false;
    }
  }
  return true;
}

int Finish(TCsvOut& out, bool readOk, const UnknownFrames& unknown) {
  const int err = out.Finish();
  unknown.Report();
  if (err != 0) {
    std::fprintf(stderr, "zorvan decode: cannot write standard output: %s\n", std::strerror(err));
    return ExitOutputFailed;
  }
  return readOk ? ExitOk : ExitInputUnreadable;
}

int RunLong(const TDbcDatabase& db, const std::vector<std::string>& logs) {
  TCsvOut out;
  UnknownFrames unknown;
  TDecodedFrame decoded;
  out.Buffer() += "time,channel,message,signal,raw,value,unit,label";
  out.EndLine();
  const bool ok = ReadAll(logs, [&](const RecordedFrame& rf) {
    const TraceFrame& f = rf.frame;
    if (f.remote) return;
    if (!DecodeFrame(db, f.id, f.extended, std::span<const uint8_t>(f.data, f.len), decoded)) {
      unknown.Add(f);
      return;
    }
    for (const auto& s : decoded.signals) {
      std::string& b = out.Buffer();
      AppendTime(rf.timeUs, b);
      b += ',';
      AppendField(rf.channel, b);
      b += ',';
      b += decoded.message->name;
      b += ',';
      b += s.signal->name;
      b += ',';
      AppendRawText(s, b);
      b += ',';
      AppendDoubleText(s.value, b);
      b += ',';
      AppendField(s.signal->unit, b);
      b += ',';
      AppendField(s.label, b);
      out.EndLine();
    }
  });
  return Finish(out, ok, unknown);
}

int RunWide(const TDbcDatabase& db, const std::vector<std::string>& logs) {
  // Columns: every signal of the DBC, numbered message by message.
  std::vector<size_t> firstColumn(db.messages.size());
  size_t total = 0;
  for (size_t m = 0; m < db.messages.size(); ++m) {
    firstColumn[m] = total;
    total += db.messages[m].signals.size();
  }
  const auto columnOf = [&](const TDecodedFrame& d, const TDecodedSignal& s) {
    const auto m = static_cast<size_t>(d.message - db.messages.data());
    return firstColumn[m] + static_cast<size_t>(s.signal - d.message->signals.data());
  };

  // First pass: which signals occur.
  std::vector<uint8_t> occurs(total, 0);
  UnknownFrames unknown;
  TDecodedFrame decoded;
  const bool firstOk = ReadAll(logs, [&](const RecordedFrame& rf) {
    const TraceFrame& f = rf.frame;
    if (f.remote) return;
    if (!DecodeFrame(db, f.id, f.extended, std::span<const uint8_t>(f.data, f.len), decoded)) {
      unknown.Add(f);
      return;
    }
    for (const auto& s : decoded.signals) occurs[columnOf(decoded, s)] = 1;
  });
  TCsvOut out;
  if (!firstOk) return Finish(out, false, unknown);

  std::vector<int> shown(total, -1);  // the CSV column of a signal, -1 when it never occurs
  std::string& header = out.Buffer();
  header += "time,channel,message";
  int columns = 0;
  for (size_t m = 0; m < db.messages.size(); ++m) {
    for (const auto& s : db.messages[m].signals) {
      const size_t c = firstColumn[m] + static_cast<size_t>(&s - db.messages[m].signals.data());
      if (!occurs[c]) continue;
      shown[c] = columns++;
      header += ',';
      header += db.messages[m].name;
      header += '.';
      header += s.name;
    }
  }
  out.EndLine();

  // Second pass: one line per known frame with the last value of each column.
  std::vector<std::string> last(static_cast<size_t>(columns));
  const bool secondOk = ReadAll(logs, [&](const RecordedFrame& rf) {
    const TraceFrame& f = rf.frame;
    if (f.remote) return;
    if (!DecodeFrame(db, f.id, f.extended, std::span<const uint8_t>(f.data, f.len), decoded))
      return;
    for (const auto& s : decoded.signals) {
      std::string& cell = last[static_cast<size_t>(shown[columnOf(decoded, s)])];
      cell.clear();
      AppendDoubleText(s.value, cell);
    }
    std::string& b = out.Buffer();
    AppendTime(rf.timeUs, b);
    b += ',';
    AppendField(rf.channel, b);
    b += ',';
    b += decoded.message->name;
    for (const auto& cell : last) {
      b += ',';
      b += cell;
    }
    out.EndLine();
  });
  return Finish(out, secondOk, unknown);
}

bool IsAscName(const std::string& path) {
  return TraceFormatFor(path) == TraceFormat::VectorAsc;
}

int RunDecode(const DecodeArgs& a) {
  for (const auto& log : a.logs) {
    if (IsAscName(log)) {
      std::fprintf(stderr,
                   "zorvan decode: %s: ASCII traces are not read yet; convert it with asc2log "
                   "first\n",
                   log.c_str());
      return ExitUsage;
    }
  }
  std::string why;
  const auto db = ReadDbcFile(a.dbc, &why);
  if (!db) {
    std::fprintf(stderr, "zorvan decode: %s\n", why.c_str());
    return ExitInputUnreadable;
  }
  for (const auto& warning : db->warnings)
    std::fprintf(stderr, "zorvan decode: %s\n", warning.c_str());
  // A recording that cannot be opened stops the run before any output.
  for (const auto& log : a.logs) {
    std::ifstream probe(log, std::ios::binary);
    if (!probe) {
      std::fprintf(stderr, "zorvan decode: %s: %s\n", log.c_str(), std::strerror(errno));
      return ExitInputUnreadable;
    }
  }
  return a.wide ? RunWide(*db, a.logs) : RunLong(*db, a.logs);
}

}  // namespace

void AddDecodeCommand(CLI::App& app, int* status) {
  auto args = std::make_shared<DecodeArgs>();
  CLI::App* cmd =
      app.add_subcommand("decode", "Decode recorded frames into signals with a DBC file, as CSV");
  cmd->footer(kDecodeHelp);
  cmd->add_option("--dbc", args->dbc, "DBC file with the messages and signals")
      ->option_text("FILE.dbc")
      ->required();
  cmd->add_flag("--wide", args->wide, "One column per signal instead of one line per signal");
  cmd->add_option("LOG", args->logs, "candump log files (.log)")->required();
  cmd->callback([args, status] { *status = RunDecode(*args); });
}
