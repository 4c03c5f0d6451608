// zorvan hex FILE [--bin OUT]: reads a HEX file as "Open HEX" does and prints
// the memo's report line; optionally writes the image as the read left it.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "loader/hex_reader.h"

namespace {

constexpr int ExitReadFailedAtLine = 1;
constexpr int ExitFileUnreadable = 2;
constexpr int ExitBinUnwritable = 3;

constexpr char kHexHelp[] =
    R"(Reads FILE as the window's "Open HEX" does and prints the line the loader
memo would get: "<bytes> bytes read    nBl=<pages>" or "Err line= <n>".

Exit status:
  0  the file was read
  1  the read stopped at a line (the line's number is printed)
  2  the file could not be opened or read (the system's reason on stderr)
  3  --bin OUT could not be written (the system's reason on stderr)
 64  wrong command line)";

struct HexArgs {
  std::string file;
  std::string bin;
};

// The whole image, 65,536 bytes, replacing the file; false with the reason.
bool WriteImageFile(const std::string& path, const THexImage& hex, std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *why = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const size_t n = std::fwrite(hex.HexImage, 1, sizeof hex.HexImage, f);
  const int writeErr = n == sizeof hex.HexImage ? 0 : errno;
  const bool closed = std::fclose(f) == 0;
  if (writeErr || !closed) {
    *why = "cannot write " + path + ": " + std::strerror(writeErr ? writeErr : errno);
    return false;
  }
  return true;
}

int RunHex(const HexArgs& a) {
  auto hex = std::make_unique<THexImage>();  // 64 KiB: not on the stack
  std::string error;
  const int32_t r = ReadHexFile(a.file, *hex, &error);
  if (r == HexFileError) {
    std::fprintf(stderr, "zorvan: %s\n", error.c_str());
    return ExitFileUnreadable;
  }
  std::printf("%s\n", HexReportLine(r, *hex).c_str());
  std::fflush(stdout);
  if (!a.bin.empty()) {
    std::string why;
    if (!WriteImageFile(a.bin, *hex, &why)) {
      std::fprintf(stderr, "zorvan: %s\n", why.c_str());
      return ExitBinUnwritable;
    }
  }
  return r == 0 ? ExitOk : ExitReadFailedAtLine;
}

}  // namespace

void AddHexCommand(CLI::App& app, int* status) {
  auto args = std::make_shared<HexArgs>();
  CLI::App* cmd =
      app.add_subcommand("hex", "Read an Intel HEX file and report as \"Open HEX\" does");
  cmd->footer(kHexHelp);
  cmd->add_option("FILE", args->file, "Intel HEX file")->required();
  cmd->add_option("--bin", args->bin,
                  "Write the 65,536-byte image to OUT as the read left it: 0xFF where no "
                  "record wrote, and also after a read that stopped at a line")
      ->option_text("OUT");
  cmd->callback([args, status] { *status = RunHex(*args); });
}
