// zorvan bitrate: finds the bus's bit rate by listening, never sending.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "app/bitrate_search.h"
#include "app/connection.h"
#include "cli/cli_common.h"
#include "cli/commands.h"

namespace {

constexpr char kBitrateHelp[] =
    R"(Opens the adapter listen-only ("L": it acknowledges nothing and sends
nothing) at each bit rate in turn - 500, 250, 125, 1000, 800, 100, 50, 20,
10 kbit/s - listens --listen-ms at each and asks the adapter's status ("F").
The first rate at which frames arrive and no error flag (error warning,
error passive, bus error) is raised is the bus's: printed alone on the last
line of standard output in kbit/s, e.g. "500". Each rate tried is reported
on standard error. No frame is ever sent.
Exit status: 0 a rate fits, 1 none does, 3 the port did not open or the
adapter refused listen only, 130 stopped by Ctrl-C.)";

constexpr int ExitNoneFits = 1;

struct BitrateArgs {
  std::string port;
  std::string format = "1ch";
  int listenMs = DefaultListenMs;
};

int RunBitrate(const BitrateArgs& a) {
  CatchInterrupts();
  TConnection session;
  AdapterSettings base;
  base.twoChannels = a.format == "2ch";
  const BitRateSearchResult r =
      SearchBitRate(session, session.Pump(), a.port, base, a.listenMs, [](const BitRateTry& t) {
        std::fprintf(stderr, "zorvan bitrate: %s\n", t.text.c_str());
        return !Interrupted();
      });
  if (!r.error.empty()) {
    std::fprintf(stderr, "zorvan bitrate: %s\n", r.error.c_str());
    return ExitPortUnopenable;
  }
  if (r.speedIndex) {
    std::printf("%s\n", std::string(SpeedItems[static_cast<size_t>(*r.speedIndex)]).c_str());
    return ExitOk;
  }
  if (Interrupted()) {
    std::fprintf(stderr, "zorvan bitrate: stopped by %s\n", InterruptText().c_str());
    return ExitInterrupted;
  }
  std::fprintf(stderr,
               "zorvan bitrate: no bit rate fits: at none did frames arrive without errors\n");
  return ExitNoneFits;
}

}  // namespace

void AddBitrateCommand(CLI::App& app, int* status) {
  auto args = std::make_shared<BitrateArgs>();
  CLI::App* cmd =
      app.add_subcommand("bitrate", "Find the bus's bit rate by listening at each (sends nothing)");
  cmd->footer(kBitrateHelp);
  cmd->add_option("--port", args->port, "Serial port of the adapter (e.g. /dev/ttyACM0)")
      ->option_text("PATH")
      ->required();
  cmd->add_option("--format", args->format,
                  "Adapter line format: 1ch = \"Lawicell (1ch)\" (default), 2ch = \"2 channels\"")
      ->check(CLI::IsMember({"1ch", "2ch"}));
  cmd->add_option("--listen-ms", args->listenMs, "How long each rate is listened to (default 300)")
      ->option_text("MS")
      ->check(CLI::Range(50, 10000));
  cmd->callback([args, status] { *status = RunBitrate(*args); });
}
