// What the subcommands share: the adapter options (port, bit rate, line
// format, time stamps), Ctrl-C, SIGTERM and a hang-up as a request to stop,
// option checks, and waiting for bytes from the port without spinning.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "app/adapter_config.h"
#include "can/frame_time.h"      // THostClock
#include "trace/trace_reader.h"  // InterfaceMap

namespace CLI {
class App;
class Validator;
}  // namespace CLI
class TComPort;
class TConnection;

// What a connect asks beyond the base commands: --fd with --data-bitrate,
// --listen-only, --status.
struct DialectArgs {
  bool fd = false;
  int dataKbit = 2000;
  bool listenOnly = false;
  bool status = false;

  void Apply(AdapterSettings& s) const;
};
void AddDialectOptions(CLI::App& cmd, DialectArgs& args);
// After a Connect: what the adapter refused of them (FD it does not speak,
// listen only) on stderr under the command's name, and ExitPortUnopenable
// (3) then; else 0.
int CheckDialect(const TConnection& session, const DialectArgs& args, const char* name);

struct AdapterArgs {
  std::string port;
  std::string bitrate = std::string(SpeedItems[DefaultSpeedIndex]);
  std::string format = "1ch";
  bool noTimeStamps = false;
  DialectArgs dialect;

  AdapterSettings Settings() const;
};

// --port PATH (required), --bitrate KBIT, --format 1ch|2ch, the dialect
// options; --no-timestamps only where the command reads frames.
void AddAdapterOptions(CLI::App& cmd, AdapterArgs& args, bool withTimeStamps);

// The bit rate's index in the adapter's list; the default for an unknown one.
int SpeedIndexOf(const std::string& kbit);

// SIGINT, SIGTERM and SIGHUP set the flag instead of ending the process, so
// a run closes its files and the port and prints its summary. SIGPIPE is
// ignored: a closed standard output shows as a failed write (EPIPE), which
// the run handles, instead of ending it in the middle of a file.
void CatchInterrupts();
bool Interrupted();
// What stopped the run, for its summary: "Ctrl-C", "SIGTERM" or "a hang-up
// (SIGHUP)"; empty while nothing did.
std::string InterruptText();

// --map NAME=1,NAME=2: which interfaces of a candump log are read as CAN1
// and CAN2 (checked as the command line is read). InterfacesOf gives the map
// of the option's text; the default one when it is empty.
void AddInterfaceMapOption(CLI::App& cmd, std::string& text);
InterfaceMap InterfacesOf(const std::string& text);

// A number option that must be greater than 0 and finite (--duration,
// --count, --speed): "must be greater than 0" instead of a range.
CLI::Validator GreaterThanZero();

bool IsTerminal(std::FILE* f);

// Blocks until the port has bytes to read or ms have passed.
void WaitForInput(TComPort& port, int ms);

// s as a JSON string literal, quotes included.
std::string JsonString(const std::string& s);
