// zorvan: the scanner's core without a window, for production lines, test
// benches and CI jobs: read and flash firmware, list ports, monitor and record
// the bus, send and replay frames. One subcommand per task; each lives in its
// own cmd_*.cpp.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/commands.h"

int main(int argc, char** argv) {
  CLI::App app{
      "zorvan: the Zorvan Scanner's core on the command line, through a USB CAN\n"
      "adapter's serial port, on the same code as the window: read and flash Intel HEX\n"
      "firmware into a block (hex, flash), list the ports (ports), print and record the\n"
      "bus (monitor), send frames once or cyclically (send) and replay a recording\n"
      "(replay).",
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
