// zorvan hex FILE [--bin OUT]: reads a HEX file as "Open HEX" does and prints
// the memo's report line; optionally writes the image as the read left it.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/output_files.h"
#include "loader/hex_reader.h"

namespace {

// Must match exit status 3 in kHexHelp; both a refused and a failed --bin OUT lead here.
constexpr int ExitBinUnwritable = 3;

constexpr char kHexHelp[] =
    R"(Reads FILE as the window's "Open HEX" does and prints the line the loader
memo would get: "<bytes> bytes read    nBl=<pages>" or "Err line= <n>".
FILE must be a regular file of at most 16 MiB. --bin OUT is checked before
FILE is read; an OUT that exists is replaced only with --overwrite.

Exit status:
  0  the file was read
  1  the read stopped at a line (the line's number is printed)
  2  the file could not be opened or read, is no regular file or is too
     large (the reason on stderr)
  3  --bin OUT could not be written, or exists without --overwrite (the
     reason on stderr)
 64  wrong command line)";

struct HexArgs {
  std::string file;
  std::string bin;
  bool overwrite = false;
};

// The whole image, 65,536 bytes, into the file; false with the reason.
bool WriteImageFile(const std::string& path, bool overwrite, const THexImage& hex,
                    std::string* why) {
  // One path gives a single FILE, which also covers the exists-without-overwrite refusal.
  const auto files = OpenOutputFiles({path}, overwrite, why);
  if (!files) return false;
  std::FILE* f = files->front();
  // errno is cleared so that a short write with no errno set is reported as EIO instead of an
  // earlier error.
  errno = 0;
  const size_t n = std::fwrite(hex.HexImage, 1, sizeof hex.HexImage, f);
  const int writeErr = n == sizeof hex.HexImage ? 0 : (errno ? errno : EIO);
  // fclose runs even after a failed write. If only fclose fails, its errno gives the reason.
  const bool closed = std::fclose(f) == 0;
  if (writeErr || !closed) {
    *why = "cannot write " + path + ": " + std::strerror(writeErr ? writeErr : errno);
    return false;
  }
  return true;
}

int RunHex(const HexArgs& a) {
  std::string error;
  // OUT is checked before FILE is read, so a refused OUT costs no read. It is written only after
  // the report line.
  if (!a.bin.empty() && !CheckOutputFiles({a.bin}, a.overwrite, &error)) {
    std::fprintf(stderr, "zorvan: %s\n", error.c_str());
    return ExitBinUnwritable;
  }
  auto hex = std::make_unique<THexImage>();  // 64 KiB: not on the stack
  // HexFileError means the file itself could not be read. Otherwise 0 means a complete read, and
  // any other value means the read stopped at a line.
  const int32_t r = ReadHexFile(a.file, *hex, &error);
  if (r == HexFileError) {
    std::fprintf(stderr, "zorvan: %s\n", error.c_str());
    return ExitFileUnreadable;
  }
  // Printed and flushed before --bin is written, so the report appears even when writing OUT then
  // fails.
  std::printf("%s\n", HexReportLine(r, *hex).c_str());
  std::fflush(stdout);
  // The image is written even after a read that stopped at a line, as it stands with 0xFF where no
  // record wrote; the exit status still reports the stop.
  if (!a.bin.empty()) {
    std::string why;
    if (!WriteImageFile(a.bin, a.overwrite, *hex, &why)) {
      std::fprintf(stderr, "zorvan: %s\n", why.c_str());
      return ExitBinUnwritable;
    }
  }
  return r == 0 ? ExitOk : ExitReadFailedAtLine;
}

}  // namespace

void AddHexCommand(CLI::App& app, int* status) {
  // Shared with the callback so the parsed values outlive this function until RunHex runs.
  auto args = std::make_shared<HexArgs>();
  CLI::App* cmd =
      app.add_subcommand("hex", "Read an Intel HEX file and report as \"Open HEX\" does");
  cmd->footer(kHexHelp);
  cmd->add_option("FILE", args->file, "Intel HEX file")->required();
  cmd->add_option("--bin", args->bin,
                  "Write the 65,536-byte image to OUT as the read left it: 0xFF where no "
                  "record wrote, and also after a read that stopped at a line")
      ->option_text("OUT");
  cmd->add_flag("--overwrite", args->overwrite, "Replace a --bin OUT that exists");
  cmd->callback([args, status] { *status = RunHex(*args); });
}
