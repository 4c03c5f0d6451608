#include "cli/cli_common.h"

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/connection.h"
#include "cli/commands.h"
#include "link/com_port.h"

namespace {

// The signal that asked the run to stop; 0 while none did.
std::atomic<int> gInterrupt{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void OnInterrupt(int sig) {
  int none = 0;
  gInterrupt.compare_exchange_strong(none, sig);
}

}  // namespace

AdapterSettings AdapterArgs::Settings() const {
  AdapterSettings s;
  s.speedIndex = SpeedIndexOf(bitrate);
  s.twoChannels = format == "2ch";
  s.timeStamp = !noTimeStamps;
  dialect.Apply(s);
  return s;
}

void DialectArgs::Apply(AdapterSettings& s) const {
  s.fd = fd;
  s.dataKbit = dataKbit;
  s.listenOnly = listenOnly;
  s.busStatus = status;
}

void AddDialectOptions(CLI::App& cmd, DialectArgs& args) {
  cmd.add_flag("--fd", args.fd,
               "CAN FD: FD frames both ways and the data bit rate (\"Yn\"); exits 3 when the "
               "adapter does not speak FD");
  std::vector<std::string> kbits;
  for (const DataBitRate& r : DataBitRates) kbits.push_back(std::to_string(r.kbit));
  cmd.add_option("--data-bitrate", args.dataKbit, "FD data bit rate in kbit/s (default 2000)")
      ->option_text("KBIT")
      ->check(CLI::IsMember(kbits));
  cmd.add_flag("--listen-only", args.listenOnly,
               "Open with \"L\": the adapter acknowledges nothing and sends nothing");
  cmd.add_flag("--status", args.status,
               "Ask the adapter's bus status (\"F\") once a second (--fd does too)");
}

int CheckDialect(const TConnection& session, const DialectArgs& args, const char* name) {
  const TAdapterDialect& d = session.Dialect();
  if (args.fd && d.fdRefused) {
    std::fprintf(stderr, "zorvan %s: --fd: %s\n", name, d.fdRefusal.c_str());
    return ExitPortUnopenable;
  }
  if (args.listenOnly && d.listenRefused) {
    std::fprintf(stderr, "zorvan %s: --listen-only: the adapter refused to open listen only (L)\n",
                 name);
    return ExitPortUnopenable;
  }
  return 0;
}

void AddAdapterOptions(CLI::App& cmd, AdapterArgs& args, bool withTimeStamps) {
  cmd.add_option("--port", args.port, "Serial port of the adapter (e.g. /dev/ttyACM0)")
      ->option_text("PATH")
      ->required();
  std::vector<std::string> rates(SpeedItems.begin(), SpeedItems.end());
  cmd.add_option("--bitrate", args.bitrate, "Bus bit rate in kbit/s (default 250)")
      ->option_text("KBIT")
      ->check(CLI::IsMember(rates));
  cmd.add_option("--format", args.format,
                 "Adapter line format: 1ch = \"Lawicell (1ch)\" (default), 2ch = \"2 channels\"")
      ->check(CLI::IsMember({"1ch", "2ch"}));
  if (withTimeStamps) {
    cmd.add_flag("--no-timestamps", args.noTimeStamps,
                 "Adapter time stamps off (\"Z0\"); frames get the host's receive time");
  }
  AddDialectOptions(cmd, args.dialect);
}

int SpeedIndexOf(const std::string& kbit) {
  for (size_t i = 0; i < SpeedItems.size(); ++i) {
    if (SpeedItems[i] == kbit) return static_cast<int>(i);
  }
  return DefaultSpeedIndex;
}

void CatchInterrupts() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
#ifndef _WIN32
  std::signal(SIGHUP, OnInterrupt);
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool Interrupted() {
  return gInterrupt.load() != 0;
}

std::string InterruptText() {
  switch (gInterrupt.load()) {
    case 0:
      return {};
    case SIGINT:
      return "Ctrl-C";
    case SIGTERM:
      return "SIGTERM";
#ifndef _WIN32
    case SIGHUP:
      return "a hang-up (SIGHUP)";
#endif
    default:
      return "a signal";
  }
}

void AddInterfaceMapOption(CLI::App& cmd, std::string& text) {
  cmd.add_option("--map", text,
                 "A candump log's interfaces on CAN1 and CAN2, e.g. vcan0=1,slcan0=2 (default: "
                 "can0 and can1 as named, others in order of appearance)")
      ->option_text("IFACE=N,...")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            std::string why;
            return InterfaceMap::Parse(value, &why) ? std::string() : why;
          },
          "IFACE=1,IFACE=2"));
}

InterfaceMap InterfacesOf(const std::string& text) {
  if (text.empty()) return {};
  return InterfaceMap::Parse(text, nullptr).value_or(InterfaceMap{});
}

CLI::Validator GreaterThanZero() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // strtod reads "nan" and "inf" too; neither is a number of anything.
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0') return "must be a number greater than 0";
        if (!std::isfinite(v)) return "must be a finite number greater than 0";
        if (!(v > 0)) return "must be greater than 0";
        return {};
      },
      "> 0");
}

bool IsTerminal(std::FILE* f) {
#ifdef _WIN32
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) == 1;
#endif
}

void WaitForInput(TComPort& port, int ms) {
#ifdef _WIN32
  (void)port;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms > 1 ? 1 : ms));
#else
  pollfd p{};
  p.fd = static_cast<int>(port.PortHandle());
  p.events = POLLIN;
  if (p.fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  ::poll(&p, 1, ms);
#endif
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);  // the byte: UTF-8 passes through
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}
