// The DBC file the Signals tab opened last, offered again at the next start.
// Kept where the transmit table is kept: one line in LastDbcFileName in the
// per-user folder (UserConfigFolder), or on Windows one value of the
// current user's registry key Software\Zorvan_scanner. Paths are UTF-8.
#pragma once

#include <string>

inline constexpr char LastDbcFileName[] = "last_dbc.txt";
inline constexpr char LastDbcKeyPath[] = "Software\\Zorvan_scanner";
inline constexpr char LastDbcValueName[] = "LastDbc";

// The Diagnostics tab's identifiers and their names, one line (see
// diag/did_names.h), kept the same way beside it.
inline constexpr char DiagDidsFileName[] = "diag_dids.txt";
inline constexpr char DiagDidsValueName[] = "DiagDids";

// Empty when none is kept (or it cannot be read: nothing to offer then).
std::string LoadLastDbcPath();
// False with the system's reason (and where) in *why when it cannot be kept.
bool SaveLastDbcPath(const std::string& path, std::string* why);

// The identifier line; empty when none is kept.
std::string LoadDiagDids();
bool SaveDiagDids(const std::string& text, std::string* why);

// The Trace tab's highlight rules, one line (see expr/trace_highlight.h),
// kept the same way beside it.
inline constexpr char TraceHighlightsFileName[] = "trace_highlights.txt";
inline constexpr char TraceHighlightsValueName[] = "TraceHighlights";
std::string LoadTraceHighlights();
bool SaveTraceHighlights(const std::string& text, std::string* why);
