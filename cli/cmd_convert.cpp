// zorvan convert IN OUT: a recording from one format into another, each
// chosen by the file's ending, frame by frame through the shared readers and
// writers, so a file of any size streams.
#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "cli/commands.h"
#include "trace/trace_log.h"
#include "trace/trace_reader.h"

namespace {

enum : int {
  ExitInputCut = 1,
  ExitUnreadableOrUnwritable = 2,
};

// The name OUT is written under until it is whole; then it is renamed.
constexpr char PartialSuffix[] = ".partial";

constexpr char kConvertHelp[] =
    R"(Converts the recording IN into OUT; the format of each follows its ending:
  .log  candump log ("(1765703505.123456) can0 123#0102")
  .asc  Vector ASCII trace
  .blf  Vector binary log (zlib-compressed)
  .trc  PEAK trace (versions 1.0 to 2.1 read, 2.1 written)
  .csv  time,channel,id,extended,remote,dlc,data (python-can's CSV layout is
        read as well)
Error frames, CAN FD frames, frames of a third or later channel and status or
event records of the input are skipped and counted in the summary on
standard error. A frame's direction (sent or received) is kept where the
output can say it; CSV cannot.

OUT is written under OUT.partial and renamed at the end, so an existing OUT
is only ever replaced by a whole conversion, and only with --overwrite.

Exit status:
  0  every frame was converted
  1  IN ends in the middle of a record (cut short): every frame before it
     was converted and OUT written; the place is on stderr
  2  IN could not be read or has a malformed record (FILE:LINE or FILE: byte
     N, and why, on stderr), or OUT could not be written; OUT is left as it
     was
 64  wrong command line, an ending that is no format, OUT exists without
     --overwrite, or IN and OUT are the same file)";

struct ConvertArgs {
  std::string in;
  std::string out;
  bool overwrite = false;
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
  const std::string partial = a.out + PartialSuffix;
  auto writer = TraceWriter::Open(partial, *outFormat, &why);
  if (!writer) {
    std::fprintf(stderr, "zorvan convert: %s\n", why.c_str());
    return ExitUnreadableOrUnwritable;
  }
  auto fail = [&](const std::string& text) {
    std::fprintf(stderr, "zorvan convert: %s\n", text.c_str());
    writer->Close(nullptr);
    std::filesystem::remove(partial, ec);
    return ExitUnreadableOrUnwritable;
  };

  CanFrame f;
  TraceRead r;
  int64_t sentLost = 0;
  while ((r = reader->Next(f)) == TraceRead::Frame) {
    if (!writer->Write(f)) {
      std::string reason;
      writer->Close(&reason);
      return fail(reason + " (at " + reader->Place() + ")");
    }
    if (f.sent && *outFormat == TraceFormat::Csv) ++sentLost;
  }
  if (r == TraceRead::Failed) return fail(reader->Why());
  if (!writer->Close(&why)) return fail(why);
  std::filesystem::rename(partial, a.out, ec);
  if (ec && std::filesystem::exists(a.out)) {
    // Where a rename does not replace a file (some Windows file systems),
    // the old OUT goes first; the whole new one is there to take its place.
    std::filesystem::remove(a.out, ec);
    if (!ec) std::filesystem::rename(partial, a.out, ec);
  }
  if (ec) {
    std::fprintf(stderr, "zorvan convert: cannot rename %s to %s: %s; the conversion is in %s\n",
                 partial.c_str(), a.out.c_str(), ec.message().c_str(), partial.c_str());
    return ExitUnreadableOrUnwritable;
  }

  std::fprintf(stderr, "zorvan convert: %" PRId64 " frames from %s (%s) to %s (%s)\n",
               writer->Frames(), a.in.c_str(), std::string(TraceFormatName(*inFormat)).c_str(),
               a.out.c_str(), std::string(TraceFormatName(*outFormat)).c_str());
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
  cmd->callback([args, status] { *status = RunConvert(*args); });
}
