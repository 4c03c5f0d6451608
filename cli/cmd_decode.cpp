// zorvan decode --dbc FILE.dbc [--wide] LOG...: the signals of recorded
// frames (any of the recording formats) as CSV on standard output, one line per present signal
// (long) or one column per signal (wide). Recordings are streamed, never read whole.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "can/hex_text.h"
#include "cli/commands.h"
#include "cli/where_option.h"
#include "dbc/dbc_codec.h"
#include "dbc/dbc_reader.h"
#include "trace/trace_reader.h"

namespace {

enum : int {
  ExitOutputFailedOrCut = 1,
  ExitInputUnreadable = 2,
};

// Output is gathered and written in blocks of about this size.
constexpr size_t OutputBlockBytes = 1 << 16;
// Longest text of a time: "-9223372036854.775808".
constexpr size_t TimeTextMax = 24;
// Identifiers the unknown-frame report names before it says "...".
constexpr size_t UnknownIdsNamed = 10;
constexpr int64_t MicrosPerSecond = 1'000'000;

constexpr char kDecodeHelp[] =
    R"(Decodes the frames of the recordings LOG... (.log, .asc, .blf, .trc or .csv,
as `zorvan convert` reads them; read in the order given) with the messages
and signals of FILE.dbc and writes CSV to standard output.

Long layout (the default): one line per present signal of each frame the DBC
knows, under the header
  time,channel,message,signal,raw,value,unit,label
time in seconds as recorded (six decimals), channel as recorded: a candump
log's interface name as written (can0, vcan0), else can0 for CAN1 and can1
for CAN2; raw the raw value in decimal (a float signal's float itself),
value the physical value (raw * factor + offset) in the shortest form that
reads back the same, unit and label (the raw value's value-table label) as
in the DBC, empty when none. A signal is present when the frame's length
covers all its bits and, when it is multiplexed, its multiplexer selects it.
Fields are quoted only when they hold a comma, a quote or a line break.

--wide: one column MESSAGE.SIGNAL for every signal that occurs in the
recordings, after time,channel,message; one line per known frame holding the
last value of every column (empty before its first). The recordings are read
twice (once to find the columns), so they must be files.

--where EXPR: only the frames for which the expression holds (message and
signal names from FILE.dbc); a bad expression exits 64 before any output.

Frames whose identifier the DBC does not know are counted on standard error;
remote requests and error frames carry no signals and are passed over. A LOG that ends in the
middle of a record gives every frame before it (the place on stderr) and
the next LOG is read all the same.

Exit status:
  0  every frame was read
  1  standard output could not be written (the system's reason on stderr),
     or a LOG ends in the middle of a record (cut short): every frame before
     it was decoded
  2  FILE.dbc or a LOG could not be read (the system's reason), or is
     malformed (FILE:LINE or FILE: byte N, and what was expected); output
     stops there
 64  wrong command line, or a LOG whose name ends in none of the formats)";

struct DecodeArgs {
  std::string dbc;
  std::vector<std::string> logs;
  bool wide = false;
  WhereArgs where;
};

// ------------------------------------------------------------ recordings

// One recorded frame as decode needs it.
struct RecordedFrame {
  int64_t timeUs = 0;
  std::string_view channel;  // as the recording names it
  CanFrame frame;
};

// How reading one recording ended.
enum class ReadEnd { Whole, Cut, Failed };

// Streams the recording at path (any of the formats, by its ending), calling
// visit for each frame in file order. Failed with *why ("FILE:LINE: ..." or
// the system's reason); Cut with *why saying where the file ends in the
// middle of a record, after every frame before it was visited. The one place
// that knows recording formats. A candump log keeps its interface names as
// written (vcan0, slcan1); the other formats name CAN1 can0 and CAN2 can1.
// A template, not a std::function: it runs once per frame.
template <class Visit>
ReadEnd ReadRecording(const std::string& path, Visit& visit, std::string* why) {
  auto reader = TraceReader::Open(path, why);
  if (!reader) return ReadEnd::Failed;
  reader->AcceptAnyInterface();
  RecordedFrame rf;
  TraceRead r;
  while ((r = reader->Next(rf.frame)) == TraceRead::Frame) {
    rf.timeUs = rf.frame.timeUs;
    const std::string_view iface = reader->Interface();
    rf.channel = iface.empty() ? ChannelName(rf.frame.chan) : iface;
    visit(rf);
  }
  if (r == TraceRead::End) return ReadEnd::Whole;
  *why = reader->Why();
  return r == TraceRead::Cut ? ReadEnd::Cut : ReadEnd::Failed;
}

// --------------------------------------------------------------- output

// Standard output gathered in a buffer of its own and written in blocks.
// A run prints millions of short fields: each is a memcpy into room made
// once per line, not a call into stdio or a growing std::string.
class TCsvOut {
 public:
  TCsvOut() : buf_(2 * OutputBlockBytes) {}
  ~TCsvOut() { Flush(); }

  // Makes room for n more bytes: Put and MovedTo write there unchecked up
  // to the next Room.
  void Room(size_t n) {
    if (n <= buf_.size() - used_) return;
    Flush();
    if (n > buf_.size()) buf_.resize(n);
  }
  void Put(std::string_view s) {
    std::memcpy(buf_.data() + used_, s.data(), s.size());
    used_ += s.size();
  }
  void Put(char c) { buf_[used_++] = c; }
  // Where the next byte goes, for writers of their own; MovedTo takes their end.
  char* At() { return buf_.data() + used_; }
  void MovedTo(const char* end) { used_ = static_cast<size_t>(end - buf_.data()); }
  // The line break (its byte counted in Room).
  void EndLine() {
    Put('\n');
    if (used_ >= OutputBlockBytes) Flush();
  }
  void Flush() {
    if (used_ == 0) return;
    if (!error_ && std::fwrite(buf_.data(), 1, used_, stdout) != used_) error_ = errno;
    used_ = 0;
  }
  // Flushes everything; the system's error number of a failed write, 0 when none.
  int Finish() {
    Flush();
    if (!error_ && std::fflush(stdout) != 0) error_ = errno;
    return error_;
  }

 private:
  std::vector<char> buf_;
  size_t used_ = 0;
  int error_ = 0;
};

// A plain loop: find_first_of calls memchr on the set once per character.
bool NeedsQuotes(std::string_view s) {
  for (const char c : s) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// The most bytes AppendField may write for s.
size_t FieldRoom(std::string_view s) {
  return 2 * s.size() + 2;
}

// A field as CSV writes it: quoted (quotes doubled) only when it must be.
template <class Out>
void AppendField(std::string_view s, Out& out) {
  if (!NeedsQuotes(s)) {
    out.Put(s);
    return;
  }
  out.Put('"');
  for (const char c : s) {
    if (c == '"') out.Put('"');
    out.Put(c);
  }
  out.Put('"');
}

// A std::string with the Put of TCsvOut, for texts made once.
struct TStringOut {
  std::string& s;
  void Put(std::string_view t) { s += t; }
  void Put(char c) { s += c; }
};

// Seconds with six decimals; at must have TimeTextMax bytes of room.
char* PutTime(int64_t us, char* at) {
  uint64_t u = static_cast<uint64_t>(us);
  if (us < 0) {
    *at++ = '-';
    u = 0 - u;
  }
  at = std::to_chars(at, at + TimeTextMax, u / MicrosPerSecond).ptr;
  *at++ = '.';
  uint64_t frac = u % MicrosPerSecond;
  for (int i = 5; i >= 0; --i) {
    at[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  return at + 6;
}

// "time,channel,message" of a frame, written once for all its lines.
void FrameHead(const RecordedFrame& rf, const TDbcMessage& msg, std::string& out) {
  out.clear();
  char buf[TimeTextMax];
  out.append(buf, PutTime(rf.timeUs, buf));
  out += ',';
  TStringOut o{out};
  AppendField(rf.channel, o);
  out += ',';
  out += msg.name;
}

// Each signal of the DBC numbered, message by message: the index of its
// per-signal texts and of its --wide column.
class TSignalIndex {
 public:
  explicit TSignalIndex(const TDbcDatabase& db) : db_(db), first_(db.messages.size()) {
    for (size_t m = 0; m < db.messages.size(); ++m) {
      first_[m] = total_;
      total_ += db.messages[m].signals.size();
    }
  }
  size_t Total() const { return total_; }
  size_t Of(const TDbcMessage& msg, const TDbcSignal& s) const {
    return first_[static_cast<size_t>(&msg - db_.messages.data())] +
           static_cast<size_t>(&s - msg.signals.data());
  }

 private:
  const TDbcDatabase& db_;
  std::vector<size_t> first_;
  size_t total_ = 0;
};

// Frames the DBC does not know, for the closing report.
struct UnknownFrames {
  int64_t frames = 0;
  std::set<std::pair<bool, uint32_t>> ids;

  void Add(const CanFrame& f) {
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
      if (!names.empty()) names += ", ";
      AppendId(names, id, ext);
    }
    std::fprintf(stderr, "zorvan decode: %" PRId64 " %s not in the DBC (identifiers %s)\n", frames,
                 frames == 1 ? "frame" : "frames", names.c_str());
  }
};

// Reads every recording in turn. Failed after printing the reason; Cut when
// a recording ended in the middle of a record (said on stderr when report is
// set), and the next one is read all the same.
template <class Visit>
ReadEnd ReadAll(const std::vector<std::string>& logs, Visit& visit, bool report) {
  ReadEnd all = ReadEnd::Whole;
  for (const auto& path : logs) {
    std::string why;
    const ReadEnd end = ReadRecording(path, visit, &why);
    if (end == ReadEnd::Failed) {
      std::fprintf(stderr, "zorvan decode: %s\n", why.c_str());
      return ReadEnd::Failed;
    }
    if (end == ReadEnd::Cut) {
      if (report) std::fprintf(stderr, "zorvan decode: %s\n", why.c_str());
      all = ReadEnd::Cut;
    }
  }
  return all;
}

int Finish(TCsvOut& out, ReadEnd read, const UnknownFrames& unknown) {
  const int err = out.Finish();
  unknown.Report();
  if (err != 0) {
    std::fprintf(stderr, "zorvan decode: cannot write standard output: %s\n", std::strerror(err));
    return ExitOutputFailedOrCut;
  }
  switch (read) {
    case ReadEnd::Whole:
      return ExitOk;
    case ReadEnd::Cut:
      return ExitOutputFailedOrCut;
    case ReadEnd::Failed:
      break;
  }
  return ExitInputUnreadable;
}

// Reads the recordings, each data frame the DBC knows decoded and handed to
// onKnown; the others are counted in unknown when it is given.
template <class OnKnown>
ReadEnd DecodeAll(const TDbcDatabase& db, const std::vector<std::string>& logs, bool report,
                  UnknownFrames* unknown, WhereFilter& where, OnKnown onKnown) {
  TDecodedFrame decoded;
  where.Reset();
  auto visit = [&](const RecordedFrame& rf) {
    const CanFrame& f = rf.frame;
    if (!where.Keep(f)) return;
    if (f.remote || f.error) return;
    if (!DecodeFrame(db, f.id, f.extended, std::span<const uint8_t>(f.data, f.len), decoded)) {
      if (unknown) unknown->Add(f);
      return;
    }
    onKnown(rf, decoded);
  };
  return ReadAll(logs, visit, report);
}

int RunLong(const TDbcDatabase& db, const std::vector<std::string>& logs, WhereFilter& where) {
  // Per signal, the texts around its numbers: "signal," and ",unit,".
  const TSignalIndex index(db);
  std::vector<std::string> before(index.Total());
  std::vector<std::string> after(index.Total());
  for (const auto& m : db.messages) {
    for (const auto& sig : m.signals) {
      const size_t i = index.Of(m, sig);
      before[i].append(sig.name).push_back(',');
      after[i].push_back(',');
      TStringOut o{after[i]};
      AppendField(sig.unit, o);
      after[i].push_back(',');
    }
  }

  TCsvOut out;
  UnknownFrames unknown;
  constexpr std::string_view header = "time,channel,message,signal,raw,value,unit,label";
  out.Room(header.size() + 1);
  out.Put(header);
  out.EndLine();
  std::string head;  // "time,channel,message," of the frame
  const ReadEnd read = DecodeAll(db, logs, true, &unknown, where,
                                 [&](const RecordedFrame& rf, const TDecodedFrame& decoded) {
                                   FrameHead(rf, *decoded.message, head);
                                   head += ',';
                                   for (const auto& s : decoded.signals) {
                                     const size_t i = index.Of(*decoded.message, *s.signal);
                                     out.Room(head.size() + before[i].size() + 2 * NumberTextMax +
                                              1 + after[i].size() + FieldRoom(s.label) + 1);
                                     out.Put(head);
                                     out.Put(before[i]);
                                     char* at = PutRawText(s, out.At());
                                     *at++ = ',';
                                     out.MovedTo(PutDoubleText(s.value, at));
                                     out.Put(after[i]);
                                     if (!s.label.empty()) AppendField(s.label, out);
                                     out.EndLine();
                                   }
                                 });
  return Finish(out, read, unknown);
}

int RunWide(const TDbcDatabase& db, const std::vector<std::string>& logs, WhereFilter& where) {
  // Columns: every signal of the DBC, numbered message by message.
  const TSignalIndex index(db);

  // First pass: which signals occur.
  std::vector<uint8_t> occurs(index.Total(), 0);
  UnknownFrames unknown;
  const ReadEnd firstRead = DecodeAll(db, logs, true, &unknown, where,
                                      [&](const RecordedFrame&, const TDecodedFrame& decoded) {
                                        for (const auto& s : decoded.signals)
                                          occurs[index.Of(*decoded.message, *s.signal)] = 1;
                                      });
  TCsvOut out;
  if (firstRead == ReadEnd::Failed) return Finish(out, firstRead, unknown);

  std::vector<int> shown(index.Total(), -1);  // the CSV column of a signal, -1 when it never occurs
  std::string header = "time,channel,message";
  int columns = 0;
  for (const auto& m : db.messages) {
    for (const auto& s : m.signals) {
      const size_t c = index.Of(m, s);
      if (!occurs[c]) continue;
      shown[c] = columns++;
      header += ',';
      header += m.name;
      header += '.';
      header += s.name;
    }
  }
  out.Room(header.size() + 1);
  out.Put(header);
  out.EndLine();

  // Second pass: one line per known frame with the last value of each column.
  struct TCell {
    uint8_t size = 0;  // 0 before the signal's first value
    char text[NumberTextMax];
  };
  std::vector<TCell> last(static_cast<size_t>(columns));
  const size_t cellsRoom = last.size() * (1 + NumberTextMax) + 1;
  std::string head;
  // The cut ends were said by the first pass.
  const ReadEnd secondRead = DecodeAll(
      db, logs, false, nullptr, where, [&](const RecordedFrame& rf, const TDecodedFrame& decoded) {
        for (const auto& s : decoded.signals) {
          TCell& cell = last[static_cast<size_t>(shown[index.Of(*decoded.message, *s.signal)])];
          cell.size = static_cast<uint8_t>(PutDoubleText(s.value, cell.text) - cell.text);
        }
        FrameHead(rf, *decoded.message, head);
        out.Room(head.size() + cellsRoom);
        out.Put(head);
        for (const auto& cell : last) {
          out.Put(',');
          out.Put(std::string_view(cell.text, cell.size));
        }
        out.EndLine();
      });
  return Finish(out, secondRead, unknown);
}

int RunDecode(const DecodeArgs& a) {
  for (const auto& log : a.logs) {
    if (!TraceFormatFor(log)) {
      std::fprintf(stderr, "zorvan decode: %s: the name must end in %s\n", log.c_str(),
                   std::string(TraceEndings).c_str());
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
  WhereFilter where;
  if (const int status = where.Prepare("decode", a.where, &*db); status != ExitOk) return status;
  // A recording that cannot be opened stops the run before any output.
  for (const auto& log : a.logs) {
    if (!TraceReader::Open(log, &why)) {
      std::fprintf(stderr, "zorvan decode: %s\n", why.c_str());
      return ExitInputUnreadable;
    }
  }
  return a.wide ? RunWide(*db, a.logs, where) : RunLong(*db, a.logs, where);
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
  AddWhereOption(*cmd, args->where, false);
  cmd->add_option("LOG", args->logs, "Recordings (.log, .asc, .blf, .trc or .csv)")->required();
  cmd->callback([args, status] { *status = RunDecode(*args); });
}
