// zorvan: the scanner's core without a window, for production lines and CI
// jobs. One subcommand per task; each lives in its own cmd_*.cpp.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/commands.h"

int main(int argc, char** argv) {
  CLI::App app{
      "zorvan: the Zorvan Scanner's core on the command line.\n"
      "Reads Intel HEX firmware files and flashes them into a block through a USB CAN\n"
      "adapter's serial port, with the same frames, waits and retries as the window;\n"
      "monitors, sends and replays frames; converts and summarises recordings and decodes\n"
      "them into signals with a DBC file.",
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
