// The subcommands of the zorvan program. Each one registers itself on the
// program's CLI11 parser and, when chosen, runs and leaves its exit status.
#pragma once

namespace CLI {
class App;
}

// Exit statuses shared by every subcommand.
inline constexpr int ExitOk = 0;
// The command line itself was wrong (sysexits' EX_USAGE).
inline constexpr int ExitUsage = 64;
// The port did not open (the reason on stderr, as the window gives it).
inline constexpr int ExitPortUnopenable = 3;
// The adapter stayed busy (XOFF) for the loader's bound, AdapterBusyLimitMs.
inline constexpr int ExitAdapterBusy = 6;
// The adapter went away during the run (unplugged).
inline constexpr int ExitAdapterLost = 7;
// Stopped by Ctrl-C, SIGTERM or a hang-up before the run's own end (as a
// shell reports a process ended by SIGINT).
inline constexpr int ExitInterrupted = 130;

// Statuses several subcommands give for the same failure of their input.
// An Intel HEX file that does not read to its end (hex, flash).
inline constexpr int ExitReadFailedAtLine = 1;
// A recording that ends inside a frame (convert, stats).
inline constexpr int ExitInputCut = 1;
// A file named on the command line that cannot be read (hex, flash, uds).
inline constexpr int ExitFileUnreadable = 2;
// A DBC file that cannot be read (dbc, monitor, send).
inline constexpr int ExitDbcUnreadable = 2;

// Each Add...Command registers one subcommand; its run writes *status.
void AddHexCommand(CLI::App& app, int* status);
void AddFlashCommand(CLI::App& app, int* status);
void AddPortsCommand(CLI::App& app, int* status);
void AddMonitorCommand(CLI::App& app, int* status);
void AddSendCommand(CLI::App& app, int* status);
void AddReplayCommand(CLI::App& app, int* status);
void AddDbcCommand(CLI::App& app, int* status);
void AddDecodeCommand(CLI::App& app, int* status);
void AddConvertCommand(CLI::App& app, int* status);
void AddStatsCommand(CLI::App& app, int* status);
void AddUdsCommand(CLI::App& app, int* status);
void AddBitrateCommand(CLI::App& app, int* status);
