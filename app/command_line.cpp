#include "app/command_line.h"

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
         "                     (tx_table.reg) and the DBC file opened last\n"
         "                     (last_dbc.txt); by default $XDG_CONFIG_HOME/Zorvan_scanner,\n"
         "                     or ~/.config/Zorvan_scanner. Point it at a scratch\n"
         "                     folder to keep tests or a second profile apart.\n";
}
