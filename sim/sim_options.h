// The simulator program's command line: option names, their checks and the
// help text, turned into a SimConfig.
#pragma once

#include <string>

#include "sim/adapter_core.h"

struct SimOptions {
  SimConfig config;
  // When set, print text (to stdout for code 0, else stderr) and exit with code.
  bool exit = false;
  int exitCode = 0;
  std::string text;
};

// Parses argv[1..argc); argv[0] names the program in the help.
SimOptions ParseSimOptions(int argc, const char* const* argv);
