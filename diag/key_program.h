// The key of a security access from a program the user names, run as
//   PROGRAM LEVEL SEED        e.g.  ./keygen 01 11223344
// with both in hex; it prints the key in hex on its standard output. The
// program is started directly with an argument vector, never through a
// shell, so nothing in its name or the seed is read as shell syntax. A name
// with a directory is taken as given; a bare name is looked for as the
// system looks for programs (PATH; on Windows also with ".exe").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A key program answers at once; one that hangs must not hold the client
// (and the window) for ever.
inline constexpr int KeyProgramTimeoutMs = 10000;

// Runs program for level and seed; true with the key, false with the reason
// (the program could not start, ended with a failure, gave nothing within
// timeoutMs (it is then stopped), or printed no hex).
bool RunKeyProgram(const std::string& program, uint8_t level, const std::vector<uint8_t>& seed,
                   std::vector<uint8_t>* key, std::string* why,
                   int timeoutMs = KeyProgramTimeoutMs);

// One argument of a Windows command line, quoted so that the C runtime's
// parser (and CommandLineToArgvW) gives it back unchanged: in quotes when it
// is empty or holds a blank or a quote; a quote escaped by a backslash, and
// the backslashes before a quote or the closing quote doubled.
std::string QuoteWindowsArgument(const std::string& arg);
