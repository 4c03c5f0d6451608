// Linux: the serial ports of /sys/class/tty in the registry's shape.
//
//   Hardware\DeviceMap\SerialCOMM                 value "ttyUSB0" = "/dev/ttyUSB0"
//   System\...\Enum\USB\VID_0403&PID_6001\1-2     (instance = the USB device's sysfs name)
//       \Device Parameters                        value "PortName" = "/dev/ttyUSB0"
//   System\...\Enum\FTDIBUS\VID_0403+PID_6001+A12345A\0000   (ftdi_sio ports only)
//
// A USB device with several interfaces gets one device key per interface
// ("VID_0403&PID_6010&MI_01"), as each interface carries its own port.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "link/port_discovery.h"

namespace fs = std::filesystem;

namespace {

// First line of a sysfs attribute, without surrounding blanks; empty when unreadable.
std::string ReadAttr(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  // Some attributes are padded ("bNumInterfaces" reads " 1").
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!line.empty() && blank(line.back())) line.pop_back();
  size_t first = 0;
  while (first < line.size() && blank(line[first])) ++first;
  return line.substr(first);
}

// Where a sysfs link leads, resolved; empty when it does not resolve.
fs::path Resolve(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::canonical(link, ec);
  return ec ? fs::path() : target;
}

std::string LinkName(const fs::path& link) {
  return Resolve(link).filename().string();
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ttyS2 before ttyS10: digit runs compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
    const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
      while (na.size() > 1 && na[0] == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb[0] == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;
}

struct TtyPort {
  std::string name;     // ttyUSB0
  std::string devPath;  // /dev/ttyUSB0
  fs::path device;      // resolved device link
};

// The /dev name from the tty's uevent (DEVNAME may hold a subfolder), else the tty's name.
std::string DevNameOf(const fs::path& tty, const std::string& name) {
  std::ifstream in(tty / "uevent");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8) return line.substr(8);
  }
  return name;
}

// A tty is a serial port when it has a device behind it. Serial-core ports
// whose UART type reads 0 (no UART found) are the 8250 driver's placeholders
// (ttyS1..ttyS31 on most PCs) and cannot be opened usefully.
std::vector<TtyPort> ListTtyPorts(const fs::path& sys, const std::string& devRoot) {
  std::vector<TtyPort> ports;
  std::error_code ec;
  for (fs::directory_iterator it(sys / "class" / "tty", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path tty = it->path();
    const std::string name = tty.filename().string();
    // One lstat rules out the many virtual consoles before any link is resolved.
    std::error_code linkEc;
    if (!fs::is_symlink(fs::symlink_status(tty / "device", linkEc))) continue;
    const fs::path device = Resolve(tty / "device");
    if (device.empty()) continue;
    if (ReadAttr(tty / "type") == "0") continue;
    ports.push_back({name, devRoot + "/" + DevNameOf(tty, name), device});
  }
  std::sort(ports.begin(), ports.end(),
            [](const TtyPort& a, const TtyPort& b) { return NaturalLess(a.name, b.name); });
  return ports;
}

// Adds an instance key naming the port; a second port on the same instance
// name gets the tty's name appended, so every instance names one port.
void AddInstance(MemoryKeyTree& tree, const std::string& root, const std::string& deviceKey,
                 const std::string& instanceKey, const TtyPort& port) {
  std::string path = root + "\\" + deviceKey + "\\" + instanceKey;
  if (tree.HasKey(path)) path += "&" + port.name;
  tree.SetString(path + DeviceParamsSuffix, PortNameValue, port.devPath);
}

void AddUsbPort(MemoryKeyTree& tree, const TtyPort& port) {
  // A usb-serial port (ttyUSB) sits below its interface; a CDC ACM tty's
  // device is the interface itself.
  const std::string subsystem = LinkName(port.device / "subsystem");
  fs::path interface;
  if (subsystem == "usb-serial") {
    interface = port.device.parent_path();
  } else if (subsystem == "usb") {
    interface = port.device;
  } else {
    return;
  }
  const fs::path usb = interface.parent_path();
  const std::string vid = Upper(ReadAttr(usb / "idVendor"));
  const std::string pid = Upper(ReadAttr(usb / "idProduct"));
  if (vid.empty() || pid.empty()) return;

  const std::string ifNum = Upper(ReadAttr(interface / "bInterfaceNumber"));
  const std::string numIf = ReadAttr(usb / "bNumInterfaces");
  const bool composite = !numIf.empty() && numIf != "1";
  std::string usbKey = "VID_" + vid + "&PID_" + pid;
  if (composite && !ifNum.empty()) usbKey += "&MI_" + ifNum;
  const std::string usbName = usb.filename().string();
  AddInstance(tree, EnumUsbRoot, usbKey, usbName, port);

  if (LinkName(port.device / "driver") == "ftdi_sio") {
    // The FTDI driver's own enumerator: serial number plus interface letter.
    const std::string serial = ReadAttr(usb / "serial");
    int index = 0;
    try {
      index = ifNum.empty() ? 0 : std::stoi(ifNum, nullptr, 16);
    } catch (const std::exception&) {
      index = 0;
    }
    const char letter = static_cast<char>('A' + std::clamp(index, 0, 25));
    const std::string ftdiKey =
        "VID_" + vid + "+PID_" + pid + "+" + (serial.empty() ? usbName : serial) + letter;
    AddInstance(tree, EnumFtdiRoot, ftdiKey, "0000", port);
  }
}

class SysfsKeyReader final : public IKeyReader {
 public:
  SysfsKeyReader(std::string sysRoot, std::string devRoot)
      : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)) {}

  bool OpenKeyReadOnly(const std::string& path) override {
    key_.reset();  // it reads the tree about to be replaced
    tree_ = ScanSysfsPorts(sysRoot_, devRoot_);
    key_ = tree_.NewReader();
    return key_->OpenKeyReadOnly(path);
  }
  std::vector<std::string> GetKeyNames() override {
    return key_ ? key_->GetKeyNames() : std::vector<std::string>{};
  }
  std::vector<std::string> GetValueNames() override {
    return key_ ? key_->GetValueNames() : std::vector<std::string>{};
  }
  bool ValueExists(const std::string& name) override { return key_ && key_->ValueExists(name); }
  std::string ReadString(const std::string& name) override {
    return key_ ? key_->ReadString(name) : std::string();
  }

 private:
  std::string sysRoot_, devRoot_;
  // key_ reads tree_, so it is declared after it and dropped first.
  MemoryKeyTree tree_;
  std::unique_ptr<IKeyReader> key_;
};

class SysfsKeySource final : public IKeySource {
 public:
  SysfsKeySource(std::string sysRoot, std::string devRoot)
      : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)) {}
  std::unique_ptr<IKeyReader> NewReader() override {
    return std::make_unique<SysfsKeyReader>(sysRoot_, devRoot_);
  }

 private:
  std::string sysRoot_, devRoot_;
};

}  // namespace

MemoryKeyTree ScanSysfsPorts(const std::string& sysRoot, const std::string& devRoot) {
  MemoryKeyTree tree;
  for (const TtyPort& port : ListTtyPorts(sysRoot, devRoot)) {
    tree.SetString(SerialCommKey, port.name, port.devPath);
    AddUsbPort(tree, port);
  }
  return tree;
}

std::unique_ptr<IKeySource> MakeSysfsKeySource(const std::string& sysRoot,
                                               const std::string& devRoot) {
  return std::make_unique<SysfsKeySource>(sysRoot, devRoot);
}

#ifndef _WIN32
std::unique_ptr<IKeySource> MakeSystemKeySource() {
  return MakeSysfsKeySource();
}
#endif
