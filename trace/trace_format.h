// The recording formats by name and by file-name ending: the public list
// that the command line and the window choose from. How each format is read
// and written is trace_codec.h's (inside trace/).
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class TraceFormat { CandumpLog, VectorAsc, VectorBlf, PeakTrc, Csv };

// By the file name's ending: ".log", ".asc", ".blf", ".trc" or ".csv" (any
// case); nullopt for any other.
std::optional<TraceFormat> TraceFormatFor(std::string_view path);

// "candump log", "Vector ASC", "Vector BLF", "PEAK TRC", "CSV".
std::string_view TraceFormatName(TraceFormat format);

// The endings above, as a user reads them in a message: ".log, .asc, .blf,
// .trc or .csv".
inline constexpr std::string_view TraceEndings = ".log, .asc, .blf, .trc or .csv";

// A recording in trigger rounds: FILE for round 1, then FILE with -2, -3,
// ... before the extension: "run.blf", "run-2.blf"; "logs/run" (no
// extension), "logs/run-2".
std::string RoundFileName(const std::string& path, int round);
