#include "app/command_line.h"

#include <array>
#include <charconv>
#include <string_view>

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a == "--demo") {
      cl.demo = true;
    } else if (a == "--port") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        cl.error = "--port needs a device path, e.g. --port /dev/ttyUSB0";
        return cl;
      }
      cl.ports.push_back(args[++i]);
    } else if (a.rfind("--port=", 0) == 0 && a.size() > 7) {
      cl.ports.push_back(a.substr(7));
    } else {
      cl.error = "unknown option: " + a;
      return cl;
    }
  }
  return cl;
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program +
         " [--port PATH]... [--demo]\n"
         "\n"
         "CAN-bus scanner for USB CAN adapters with an ASCII line protocol.\n"
         "\n"
         "  --port PATH  offer PATH as an adapter port; it is preselected\n"
         "               (may be given more than once; the last one is selected)\n"
         "  --demo       start the built-in simulated adapter with demo traffic\n"
         "               and preselect its port; the Signals tab opens the demo\n"
         "               network's DBC file unless one is kept from an earlier run\n"
         "  --help       show this text\n"
         "\n"
         "Environment:\n"
         "  ZORVAN_CONFIG_DIR  folder that holds the stored transmit table\n"
         "                     (tx_table.reg), the DBC file opened last\n"
         "                     (last_dbc.txt), the Diagnostics tab's identifiers\n"
         "                     (diag_dids.txt) and the Trace tab's highlight rules\n"
         "                     (trace_highlights.txt); by default\n"
         "                     $XDG_CONFIG_HOME/Zorvan_scanner,\n"
         "                     or ~/.config/Zorvan_scanner. Point it at a scratch\n"
         "                     folder to keep tests or a second profile apart.\n";
}

namespace {

// zorvan-screenshot's --tab names, in the order of the window's tabs.
constexpr std::array<std::string_view, ScreenshotTabSignals + 1> ScreenshotTabs = {
    "can", "com", "loader", "signals"};

}  // namespace

ScreenshotLine ParseScreenshotLine(const std::vector<std::string>& args) {
  ScreenshotLine sl;
  auto fail = [&sl](std::string why) {
    sl.error = std::move(why);
    return sl;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      sl.help = true;
    } else if (a == "--tab") {
      if (!hasValue) return fail("--tab needs one of can, com, loader, signals");
      const std::string& name = args[++i];
      size_t t = 0;
      while (t < ScreenshotTabs.size() && ScreenshotTabs[t] != name) ++t;
      if (t == ScreenshotTabs.size())
        return fail("--tab " + name + ": not a tab (can, com, loader or signals)");
      sl.tab = static_cast<int>(t);
    } else if (a == "--ms") {
      if (!hasValue) return fail("--ms needs a number of milliseconds");
      const std::string& v = args[++i];
      int ms = -1;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), ms);
      if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || ms < 0 ||
          ms > ScreenshotMaxMs) {
        return fail("--ms " + v + ": not a whole number of milliseconds from 0 to " +
                    std::to_string(ScreenshotMaxMs));
      }
      sl.ms = ms;
    } else if (!a.empty() && a[0] == '-') {
      return fail("unknown option: " + a + " (a picture whose name starts with '-': ./" + a + ")");
    } else if (a.empty()) {
      return fail("the picture's file name is empty");
    } else if (!sl.out.empty()) {
      return fail("one picture at a time: " + sl.out + " and " + a);
    } else {
      sl.out = a;
    }
  }
  if (!sl.help && sl.out.empty()) return fail("the picture's file name is missing");
  return sl;
}

std::string ScreenshotUsageText() {
  return "Usage: zorvan-screenshot OUT.png [--tab can|com|loader|signals] [--ms N]\n"
         "\n"
         "Starts the main window offscreen against the built-in simulated adapter,\n"
         "connects, lets the demo traffic flow and saves the window as a PNG picture.\n"
         "\n"
         "  --tab NAME  the tab to show (default can); signals opens the demo\n"
         "              network's DBC and puts the plot window below the main window\n"
         "  --ms N      milliseconds of traffic before the picture, 0 to " +
         std::to_string(ScreenshotMaxMs) + " (default " + std::to_string(ScreenshotDefaultMs) +
         ")\n"
         "  --help      show this text\n";
}
