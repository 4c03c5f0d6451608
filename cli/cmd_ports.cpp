// zorvan ports: the port list as the window's discovery sees it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "link/port_discovery.h"

namespace {

constexpr char kPortsHelp[] =
    R"(Lists the serial ports as the window's port list shows them, one a line:
the port, "usb" when it belongs to a USB (or FTDI) device - the window marks
those with "*" - and "other" when not, the USB vendor:product where known,
and "preselected" on the port the window would select (the last USB one).
--json prints the same as one JSON array for scripts:
  [{"port": "/dev/ttyACM0", "usb": true, "vid": "0483", "pid": "5740",
    "preselected": true}]
Exit status: 0 (also when no port is found).)";

struct PortInfo {
  std::string port;
  bool usb = false;
  std::optional<UsbIds> ids;
  bool preselected = false;
};

int RunPorts(bool json) {
  const auto src = MakeSystemKeySource();
  const PortListView view = CheckPorts(*src);
  std::vector<PortInfo> ports;
  for (size_t i = 0; i < view.entries.size(); ++i) {
    PortInfo p;
    p.port = PortOfEntry(view.entries[i]);
    p.usb = !view.entries[i].empty() && view.entries[i][0] == PortMarkUsb;
    p.preselected = static_cast<int>(i) == view.selected;
    if (p.usb) {
      if (const auto device = FindPortDevice(*src, p.port, EnumUsbRoot)) p.ids = UsbIdsOf(*device);
    }
    ports.push_back(std::move(p));
  }
  if (json) {
    std::printf("[");
    for (size_t i = 0; i < ports.size(); ++i) {
      const PortInfo& p = ports[i];
      std::printf("%s{\"port\": %s, \"usb\": %s", i ? ", " : "", JsonString(p.port).c_str(),
                  p.usb ? "true" : "false");
      if (p.ids) {
        std::printf(", \"vid\": %s, \"pid\": %s", JsonString(p.ids->vid).c_str(),
                    JsonString(p.ids->pid).c_str());
      }
      std::printf(", \"preselected\": %s}", p.preselected ? "true" : "false");
    }
    std::printf("]\n");
    return ExitOk;
  }
  for (const PortInfo& p : ports) {
    std::printf("%s %s", p.port.c_str(), p.usb ? "usb" : "other");
    if (p.ids) std::printf(" %s:%s", p.ids->vid.c_str(), p.ids->pid.c_str());
    if (p.preselected) std::printf(" preselected");
    std::printf("\n");
  }
  return ExitOk;
}

}  // namespace

void AddPortsCommand(CLI::App& app, int* status) {
  auto json = std::make_shared<bool>(false);
  CLI::App* cmd = app.add_subcommand("ports", "List the serial ports as the window sees them");
  cmd->footer(kPortsHelp);
  cmd->add_flag("--json", *json, "One JSON array instead of lines");
  cmd->callback([json, status] { *status = RunPorts(*json); });
}
