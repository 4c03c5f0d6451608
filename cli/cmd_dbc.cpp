// zorvan dbc FILE.dbc: loads a DBC file as the Signals tab does and lists its
// messages (name, identifier, length, cycle time, signal count); what the
// reader skipped goes to standard error, one warning a line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "can/hex_text.h"
#include "cli/commands.h"
#include "dbc/dbc_reader.h"

namespace {

// Narrowest name column: the header's "MESSAGE".
constexpr size_t NameColumnMin = 7;

constexpr char kDbcHelp[] =
    R"(Loads FILE (a DBC file, Latin-1 or UTF-8) and lists its messages in file
order, one a line:
  MESSAGE  ID        LEN  CYCLE    SIGNALS
  EEC1     0CF00400    8  50 ms          3
ID in hex as candump writes it (3 digits standard, 8 digits extended), LEN
the declared data length, CYCLE the GenMsgCycleTime attribute ("-" when the
file gives none). A last line counts messages, signals and warnings.
What the file holds that cannot be used (a signal that does not fit its
message, labels for an unknown signal, a line that cannot be read) is
skipped, and each skip is printed on standard error as FILE:LINE: what was
skipped; the rest loads. FILE must be a regular file of at most 64 MiB.

Exit status:
  0  the file was loaded (also with warnings)
  2  the file could not be read (the system's reason), is no regular file
     or is too large, or is no DBC file or holds no message that can be
     read (FILE:LINE: what was expected)
 64  wrong command line)";

int RunDbc(const std::string& file) {
  std::string why;
  const auto db = ReadDbcFile(file, &why);
  if (!db) {
    std::fprintf(stderr, "zorvan dbc: %s\n", why.c_str());
    return ExitDbcUnreadable;
  }
  size_t nameWidth = NameColumnMin;
  for (const auto& m : db->messages) nameWidth = std::max(nameWidth, m.name.size());
  const int w = static_cast<int>(nameWidth);
  std::printf("%-*s  %-8s  %3s  %-8s  %7s\n", w, "MESSAGE", "ID", "LEN", "CYCLE", "SIGNALS");
  for (const auto& m : db->messages) {
    const std::string cycle = m.cycleTimeMs ? std::to_string(*m.cycleTimeMs) + " ms" : "-";
    std::printf("%-*s  %-8s  %3d  %-8s  %7zu\n", w, m.name.c_str(), IdHex(m.id, m.extended).c_str(),
                m.length, cycle.c_str(), m.signals.size());
  }
  std::printf("%zu messages, %zu signals, %zu warnings\n", db->messages.size(), db->SignalCount(),
              db->warnings.size());
  std::fflush(stdout);
  for (const auto& warning : db->warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  return ExitOk;
}

}  // namespace

void AddDbcCommand(CLI::App& app, int* status) {
  auto file = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand("dbc", "Load a DBC file and list its messages");
  cmd->footer(kDbcHelp);
  cmd->add_option("FILE", *file, "DBC file")->required();
  cmd->callback([file, status] { *status = RunDbc(*file); });
}
