// The key of a security access from a program the user names, run as
//   PROGRAM LEVEL SEED        e.g.  ./keygen 01 11223344
// with both in hex; it prints the key in hex on its standard output. The
// program is started directly with an argument vector, never through a
// shell, so nothing in its name or the seed is read as shell syntax.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs program for level and seed; true with the key, false with the reason
// (the program could not start, ended with a failure, or printed no hex).
bool RunKeyProgram(const std::string& program, uint8_t level, const std::vector<uint8_t>& seed,
                   std::vector<uint8_t>* key, std::string* why);
