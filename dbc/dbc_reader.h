// Reads the DBC text format into a TDbcDatabase: the sections the program
// uses are read, the others skipped whole. A malformed file fails with
// "file:line: what was expected"; what can be skipped safely (a signal that
// does not fit its message, a label for an unknown signal) becomes a warning.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dbc/dbc_model.h"

// The DBC text in bytes; fileName only names it in errors and warnings.
std::optional<TDbcDatabase> ParseDbc(std::string_view bytes, std::string_view fileName,
                                     std::string* why);
// Reads and parses a file (through ReadDbcBytes); *why also carries the
// system's reason when the file cannot be read ("FILE: No such file or
// directory").
std::optional<TDbcDatabase> ReadDbcFile(const std::string& path, std::string* why);

// The largest DBC file read: the largest real networks' files are a few MiB,
// so this is far above any; it stops a read of a huge file before it starts.
inline constexpr int64_t DbcFileMaxBytes = 64 * 1024 * 1024;
// The one way a DBC file is opened and read, for every front end: only a
// regular file of at most DbcFileMaxBytes (a directory, a device such as
// /dev/zero or a pipe may never end, or fail in the middle of the read).
// False with "FILE: reason" in *why.
bool ReadDbcBytes(const std::string& path, std::string* bytes, std::string* why);

// Files come from tools that write UTF-8 and from tools that write Latin-1
// (a unit "°C" is one byte 0xB0 there): valid UTF-8 is kept (without a byte
// order mark), anything else is taken as Latin-1 and converted.
std::string DbcTextToUtf8(std::string_view bytes);
