// The program's few command-line options:
//   --port PATH   offer PATH as an adapter port (repeatable)
//   --demo        start the built-in simulated adapter and offer its port
//   --help        print the usage and exit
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
