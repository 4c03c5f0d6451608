// zorvan convert IN OUT: a recording from one format into another, each
// chosen by the file's ending, frame by frame through the shared readers and
// writers, so a file of any size streams.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/where_option.h"
#include "trace/trace_log.h"
#include "trace/trace_reader.h"

namespace {

enum : int {
  ExitUnreadableOrUnwritable = 2,
};

// OUT is written under ".OUT.XXXXXX.partial" in its folder until it is
// whole; then it is renamed. A name of that form is tried this often.
constexpr int PartialNameTries = 100;
constexpr int PartialNameLetters = 6;

// Opens path for writing only when no file is there (O_EXCL), as C's "wx"
// does where the C library knows it.
std::FILE* CreateNewFile(const std::string& path) {
#ifdef _WIN32
  const int fd =
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");
  if (!f) _close(fd);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
#endif
  return f;
}

// Creates a new file beside out under a name nobody's file has: created
// only where nothing is (never replacing a file, a user's OUT.partial
// included). Null with the system's reason in *why.
std::FILE* CreatePartial(const std::string& out, std::string* path, std::string* why) {
  static constexpr char Letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::filesystem::path target(out);
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<size_t> letter(0, sizeof Letters - 2);
  for (int i = 0; i < PartialNameTries; ++i) {
    std::string name = "." + target.filename().string() + ".";
    for (int k = 0; k < PartialNameLetters; ++k) name.push_back(Letters[letter(pick)]);
    name += ".partial";
    *path = (target.parent_path() / name).string();
    errno = 0;
    if (std::FILE* f = CreateNewFile(*path)) return f;
    if (errno != EEXIST) break;
  }
  *why = *path + ": " + std::strerror(errno ? errno : EEXIST);
  return nullptr;
}

// Removes the partial file on every way out but the rename.
class PartialFile {
 public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {}
  ~PartialFile() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  const std::string& Path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

constexpr char kConvertHelp[] =
    R"(Converts the recording IN into OUT; the format of each follows its ending:
  .log  candump log ("(1765703505.123456) can0 123#0102")
  .asc  Vector ASCII trace
  .blf  Vector binary log (zlib-compressed)
  .trc  PEAK trace (versions 1.0 to 2.1 read, 2.1 written)
  .csv  time,channel,id,extended,remote,dlc,data (python-can's CSV layout is
        read as well)
CAN FD frames (with their bit-rate switch and error-state indicator) and
error frames are carried over unchanged into .log, .asc, .blf and .trc; CSV
has no room for either, so such a conversion stops at the first one with
exit status 2, naming it, rather than drop or cut it. Frames of a third or
later channel and status or event records of the input are skipped and
counted in the summary on standard error. A frame's direction (sent or
received) is kept where the output can say it; CSV cannot.

OUT is written under a new hidden name beside it (".OUT.XXXXXX.partial")
and renamed at the end, so an existing OUT is only ever replaced by a whole
conversion, and only with --overwrite; on an error, Ctrl-C, SIGTERM or a
hang-up that file is removed and OUT left as it was.

--where EXPR: only the frames for which the expression holds (message and
signal names from --dbc FILE); a bad expression exits 64 before OUT is
touched.

The bit rate the input states (.asc, .trc, .blf) is written to an output
that can say it (.asc, .trc, .blf). A candump log's interfaces other than
can0 and can1 (vcan0, slcan0) become CAN1 and CAN2 in the order they first
appear, or as --map vcan0=1,slcan0=2 says; a third one's frames are skipped
and counted.

Exit status:
  0  every frame was converted
  1  IN ends in the middle of a record (cut short): every frame before it
     was converted and OUT written; the place is on stderr
  2  IN could not be read, is no recording of the format its name says, or
     has a malformed record (FILE:LINE or FILE: byte N, and why, on stderr),
     holds a frame OUT's format cannot hold (named, with its place), or OUT
     could not be written; OUT is left as it was
 64  wrong command line, a bad --where expression, an ending that is no format, OUT exists without
     --overwrite, or IN and OUT are the same file
130  stopped by Ctrl-C, SIGTERM or a hang-up; OUT is left as it was)";

struct ConvertArgs {
  std::string in;
  std::string out;
  bool overwrite = false;
  std::string map;
  WhereArgs where;
};

int RunConvert(const ConvertArgs& a) {
  const auto inFormat = TraceFormatFor(a.in);
  const auto outFormat = TraceFormatFor(a.out);
  for (const auto& [name, format] : {std::pair{&a.in, inFormat}, std::pair{&a.out, outFormat}}) {
    if (!format) {
      std::fprintf(stderr, "zorvan convert: %s: the name must end in %s\n", name->c_str(),
                   std::string(TraceEndings).c_str());
      return ExitUsage;
    }
  }
  WhereFilter where;
  if (const int status = where.Prepare("convert", a.where, nullptr); status != ExitOk)
    return status;
  std::error_code ec;
  if (std::filesystem::exists(a.out, ec)) {
    if (std::filesystem::equivalent(a.in, a.out, ec)) {
      std::fprintf(stderr, "zorvan convert: %s and %s are the same file\n", a.in.c_str(),
                   a.out.c_str());
      return ExitUsage;
    }
    if (!a.overwrite) {
      std::fprintf(stderr, "zorvan convert: %s exists; give --overwrite to replace it\n",
                   a.out.c_str());
      return ExitUsage;
    }
  }

  std::string why;
  auto reader = TraceReader::Open(a.in, *inFormat, &why);
  if (!reader) {
    std::fprintf(stderr, "zorvan convert: %s\n", why.c_str());
    return ExitUnreadableOrUnwritable;
  }
  reader->MapInterfaces(InterfacesOf(a.map));
  CatchInterrupts();
  std::string partialPath;
  std::FILE* file = CreatePartial(a.out, &partialPath, &why);
  if (!file) {
    std::fprintf(stderr, "zorvan convert: %s\n", why.c_str());
    return ExitUnreadableOrUnwritable;
  }
  PartialFile partial(partialPath);
  auto fail = [&](const std::string& text) {
    std::fprintf(stderr, "zorvan convert: %s\n", text.c_str());
    return ExitUnreadableOrUnwritable;
  };

  // The writer starts at the first frame: by then the input has said its
  // bit rate (in its header, or a .blf in its first frame).
  CanFrame f;
  TraceRead r = reader->Next(f);
  uint32_t bitrate = 0;
  for (uint8_t c = 0; c < 2 && !bitrate; ++c) bitrate = reader->StatedBitrate(c).value_or(0);
  auto writer = TraceWriter::Adopt(file, *outFormat, partialPath, bitrate);
  int64_t sentLost = 0;
  int64_t leftOut = 0;
  for (; r == TraceRead::Frame && !Interrupted(); r = reader->Next(f)) {
    if (!where.Keep(f)) {
      ++leftOut;
      continue;
    }
    if (!writer->Write(f)) {
      std::string reason;
      writer->Close(&reason);
      return fail(reason + " (at " + reader->Place() + ")");
    }
    if (f.sent && *outFormat == TraceFormat::Csv) ++sentLost;
  }
  if (Interrupted()) {
    writer->Close(nullptr);
    std::fprintf(stderr, "zorvan convert: stopped by %s after %" PRId64 " frames; %s not written\n",
                 InterruptText().c_str(), writer->Frames(), a.out.c_str());
    return ExitInterrupted;
  }
  if (r == TraceRead::Failed) {
    writer->Close(nullptr);
    return fail(reader->Why());
  }
  if (!writer->Close(&why)) return fail(why);
  std::filesystem::rename(partialPath, a.out, ec);
  if (ec && std::filesystem::exists(a.out)) {
    // Where a rename does not replace a file (some Windows file systems),
    // the old OUT goes first; the whole new one is there to take its place.
    std::filesystem::remove(a.out, ec);
    if (!ec) std::filesystem::rename(partialPath, a.out, ec);
  }
  if (ec) {
    partial.Keep();
    std::fprintf(stderr, "zorvan convert: cannot rename %s to %s: %s; the conversion is in %s\n",
                 partialPath.c_str(), a.out.c_str(), ec.message().c_str(), partialPath.c_str());
    return ExitUnreadableOrUnwritable;
  }
  partial.Keep();

  std::fprintf(stderr, "zorvan convert: %" PRId64 " frames from %s (%s) to %s (%s)\n",
               writer->Frames(), a.in.c_str(), std::string(TraceFormatName(*inFormat)).c_str(),
               a.out.c_str(), std::string(TraceFormatName(*outFormat)).c_str());
  if (where.Active())
    std::fprintf(stderr, "zorvan convert: %" PRId64 " frames left out by --where\n", leftOut);
  if (reader->Skips().Total() > 0)
    std::fprintf(stderr, "zorvan convert: skipped %s\n", reader->Skips().Text().c_str());
  if (sentLost > 0)
    std::fprintf(stderr,
                 "zorvan convert: %" PRId64
                 " of the frames were sent, not received; CSV has no column for the direction\n",
                 sentLost);
  for (const auto& note : reader->Notes())
    std::fprintf(stderr, "zorvan convert: note: %s\n", note.c_str());
  if (r == TraceRead::Cut) {
    std::fprintf(stderr, "zorvan convert: %s\n", reader->Why().c_str());
    return ExitInputCut;
  }
  return ExitOk;
}

}  // namespace

void AddConvertCommand(CLI::App& app, int* status) {
  auto args = std::make_shared<ConvertArgs>();
  CLI::App* cmd =
      app.add_subcommand("convert", "Convert a recording between .log, .asc, .blf, .trc and .csv");
  cmd->footer(kConvertHelp);
  cmd->add_option("IN", args->in, "The recording to read")->required();
  cmd->add_option("OUT", args->out, "The recording to write")->required();
  cmd->add_flag("--overwrite", args->overwrite, "Replace OUT when it exists");
  AddInterfaceMapOption(*cmd, args->map);
  AddWhereOption(*cmd, args->where, true);
  cmd->callback([args, status] { *status = RunConvert(*args); });
}
