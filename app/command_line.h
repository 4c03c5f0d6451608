// The program's few command-line options:
//   --port PATH   offer PATH as an adapter port (repeatable)
//   --demo        start the built-in simulated adapter and offer its port
//   --help        print the usage and exit
// and those of zorvan-screenshot, which renders the window into a picture.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
  std::vector<std::string> ports;
  bool demo = false;
  bool help = false;
  std::string error;  // non-empty: the arguments were not understood
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);  // without argv[0]
std::string UsageText(const std::string& program);

// zorvan-screenshot OUT.png [--tab can|com|loader|signals] [--ms N]
// An argument that starts with '-' is an option, never the picture's name
// (a name such as "--help" would otherwise be written as a file).
inline constexpr int ScreenshotTabCan = 0;
inline constexpr int ScreenshotTabSignals = 3;
// How long the demo traffic flows before the picture is taken, in ms; longer
// than a minute is a typing mistake, not a picture anyone waits for.
inline constexpr int ScreenshotDefaultMs = 2000;
inline constexpr int ScreenshotMaxMs = 60000;
// The command line was wrong (sysexits' EX_USAGE, as `zorvan` says it).
inline constexpr int ScreenshotExitUsage = 64;

struct ScreenshotLine {
  std::string out;             // the picture to write
  int tab = ScreenshotTabCan;  // index of the window's tab to show
  int ms = ScreenshotDefaultMs;
  bool help = false;
  std::string error;  // non-empty: the arguments were not understood
};

ScreenshotLine ParseScreenshotLine(const std::vector<std::string>& args);  // without argv[0]
std::string ScreenshotUsageText();
