// Serial port discovery: lists the serial ports the machine has, marks those
// that belong to a USB (or FTDIBUS) device instance, and picks the last such
// port. Reads a key tree with the registry's shape through five operations,
// so the same logic runs on the registry, on sysfs, and on an in-memory tree.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

inline constexpr char PortMarkUsb = '*';
inline constexpr char PortMarkOther = ' ';
inline constexpr char SerialCommKey[] = "Hardware\\DeviceMap\\SerialCOMM";
inline constexpr char EnumUsbRoot[] = "System\\CurrentControlSet\\Enum\\USB";
inline constexpr char EnumFtdiRoot[] = "System\\CurrentControlSet\\Enum\\FTDIBUS";
inline constexpr char DeviceParamsSuffix[] = "\\Device Parameters";
inline constexpr char PortNameValue[] = "PortName";

// One key object: opened on a path relative to the root, read, then dropped.
class IKeyReader {
 public:
  virtual ~IKeyReader() = default;
  virtual bool OpenKeyReadOnly(const std::string& path) = 0;
  virtual std::vector<std::string> GetKeyNames() = 0;
  virtual std::vector<std::string> GetValueNames() = 0;
  virtual bool ValueExists(const std::string& name) = 0;
  virtual std::string ReadString(const std::string& name) = 0;
};

// Makes key objects on one root.
class IKeySource {
 public:
  virtual ~IKeySource() = default;
  virtual std::unique_ptr<IKeyReader> NewReader() = 0;
};

void ListSerialPorts(IKeySource& src, std::vector<std::string>& list);
bool PortOnUsb(IKeySource& src, const std::string& port);
bool FindPortInEnum(IKeySource& src, const std::string& port, const std::string& root);
bool MatchPortName(IKeySource& src, const std::string& port, const std::string& instancePath);

// What btCheckPortsClick shows: the entries, the selected index (-1 none)
// and the Label1 caption.
struct PortListView {
  std::vector<std::string> entries;
  int selected = -1;
  std::string label;  // the selected entry, or "n/a"
};
// extraPorts (from --port and --demo) are appended as "*" entries.
PortListView CheckPorts(IKeySource& src, const std::vector<std::string>& extraPorts = {});

// In-memory key tree for tests: keys by backslash path, string values kept in
// insertion order.
class MemoryKeyTree final : public IKeySource {
 public:
  void AddKey(const std::string& path);
  void SetString(const std::string& keyPath, const std::string& name, const std::string& value);
  std::unique_ptr<IKeyReader> NewReader() override;

  struct Key {
    std::vector<std::string> subkeys;                           // in order
    std::vector<std::pair<std::string, std::string>> values;    // in order
  };
  std::map<std::string, Key> keys;  // full path -> key
};

// The Linux source: /sys/class/tty presented as the serial device map and the
// USB / FTDIBUS enumeration roots. Roots are parameters so tests can use a
// fake tree in a temporary folder.
std::unique_ptr<IKeySource> MakeSysfsKeySource(const std::string& sysRoot = "/sys",
                                               const std::string& devRoot = "/dev");
// The platform's source: the registry on Windows, sysfs elsewhere.
std::unique_ptr<IKeySource> MakeSystemKeySource();
