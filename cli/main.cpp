// zorvan: the scanner's core without a window, for production lines, test
// benches and CI jobs: read and flash firmware, list ports, monitor and record
// the bus, send and replay frames. One subcommand per task; each lives in its
// own cmd_*.cpp.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "cli/commands.h"

int main(int argc, char** argv) {
  CLI::App app{
      "zorvan: the Zorvan Scanner's core on the command line, through a USB CAN\n"
      "adapter's serial port, on the same code as the window: read and flash Intel HEX\n"
      "firmware into a block (hex, flash), list the ports (ports), print and record the\n"
      "bus (monitor), send frames once or cyclically (send) and replay a recording\n"
      "(replay); list a DBC file (dbc) and decode recordings into signals (decode);\n"
      "convert recordings between formats (convert) and summarise them (stats);\n"
      "diagnostic requests to an ECU (uds); find the bus's bit rate by listening\n"
      "(bitrate).",
      "zorvan"};
  app.require_subcommand(1);
  app.footer("Run 'zorvan SUBCOMMAND --help' for the options and exit statuses of each.");

  int status = ExitOk;
  AddHexCommand(app, &status);
  AddFlashCommand(app, &status);
  AddPortsCommand(app, &status);
  AddMonitorCommand(app, &status);
  AddSendCommand(app, &status);
  AddReplayCommand(app, &status);
  AddDbcCommand(app, &status);
  AddDecodeCommand(app, &status);
  AddConvertCommand(app, &status);
  AddStatsCommand(app, &status);
  AddUdsCommand(app, &status);
  AddBitrateCommand(app, &status);

  // A first word that is no subcommand is named as unknown, with the list of
  // subcommands; CLI11 alone would only say that one is required.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({})) {
      known = known || sub->check_name(argv[1]);
      names += names.empty() ? "" : ", ";
      names += sub->get_name();
    }
    if (!known) {
      std::fprintf(stderr, "zorvan: unknown subcommand \"%s\"; the subcommands are: %s\n%s\n",
                   argv[1], names.c_str(), app.get_footer().c_str());
      return ExitUsage;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return ExitUsage;
  }
  return status;
}
