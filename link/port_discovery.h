// Serial port discovery: lists the serial ports the machine has, marks those
// that belong to a USB (or FTDIBUS) device instance, and picks the last such
// port. Reads a key tree with the registry's shape through five operations,
// so the same logic runs on the registry, on sysfs, and on an in-memory tree.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr char PortMarkUsb = '*';
inline constexpr char PortMarkOther = ' ';
inline constexpr char SerialCommKey[] = "Hardware\\DeviceMap\\SerialCOMM";
inline constexpr char EnumUsbRoot[] = "System\\CurrentControlSet\\Enum\\USB";
inline constexpr char EnumFtdiRoot[] = "System\\CurrentControlSet\\Enum\\FTDIBUS";
inline constexpr char DeviceParamsSuffix[] = "\\Device Parameters";
inline constexpr char PortNameValue[] = "PortName";
// Label1 caption when no port is selected.
inline constexpr char NoPortCaption[] = "n/a";

// One key object: opened on a path relative to the root, read, then dropped.
// Opening again replaces the key held before.
class IKeyReader {
 public:
  virtual ~IKeyReader() = default;
  virtual bool OpenKeyReadOnly(const std::string& path) = 0;
  // Direct subkeys of the open key in the source's order; empty when none is open.
  virtual std::vector<std::string> GetKeyNames() = 0;
  // Value names of the open key in the source's order; empty when none is open.
  virtual std::vector<std::string> GetValueNames() = 0;
  virtual bool ValueExists(const std::string& name) = 0;
  // The text of a string value; empty when missing or not a string.
  virtual std::string ReadString(const std::string& name) = 0;
};

// Makes key objects on one root.
class IKeySource {
 public:
  virtual ~IKeySource() = default;
  virtual std::unique_ptr<IKeyReader> NewReader() = 0;
};

// Appends one entry (marker + port name) per value of the serial device map,
// in the source's order. Does not clear the list.
void ListSerialPorts(IKeySource& src, std::vector<std::string>& list);
// The port is named by an instance under the USB root, or else the FTDIBUS root.
bool PortOnUsb(IKeySource& src, const std::string& port);
// Some instance key two levels below root names the port.
bool FindPortInEnum(IKeySource& src, const std::string& port, const std::string& root);
// The device key (e.g. "VID_0403&PID_6001") under root one of whose
// instances names the port; nullopt when none does.
std::optional<std::string> FindPortDevice(IKeySource& src, const std::string& port,
                                          const std::string& root);
// The USB vendor and product of a device key under the USB root, as four
// lower-case hex digits each; nullopt for any other key.
struct UsbIds {
  std::string vid, pid;
};
std::optional<UsbIds> UsbIdsOf(std::string_view device);
// instancePath + "\Device Parameters" holds "PortName" equal to port (case matters).
bool MatchPortName(IKeySource& src, const std::string& port, const std::string& instancePath);

// What btCheckPortsClick shows: the entries, the selected index (-1 none),
// the Label1 caption, and whether btConnect is to be enabled (false: leave it
// as it was; an empty list never disables it).
struct PortListView {
  std::vector<std::string> entries;
  int selected = -1;
  std::string label;  // the selected entry, or "n/a"
  bool enableConnect = false;
};
// extraPorts (from --port and --demo) are appended after the discovered ports
// as "*" entries, so the last of them ends up selected.
PortListView CheckPorts(IKeySource& src, const std::vector<std::string>& extraPorts = {});

// lbCOMsClick: the new Label1 caption for a click that left item `selected`
// (-1 none) selected; nullopt when the caption stays as it is.
std::optional<std::string> ListClickCaption(const std::vector<std::string>& entries, int selected);

// The port name of an entry: everything after the one marker character.
std::string PortOfEntry(std::string_view entry);

// In-memory key tree, for tests and for each reading of sysfs: keys by
// backslash path, string values kept in insertion order. Paths match exactly
// (letter case included).
class MemoryKeyTree final : public IKeySource {
 public:
  // Adds the key and any missing parents.
  void AddKey(const std::string& path);
  // Adds the key when missing; replaces a value of that name in place.
  void SetString(const std::string& keyPath, const std::string& name, const std::string& value);
  bool HasKey(const std::string& path) const { return keys.count(path) != 0; }
  std::unique_ptr<IKeyReader> NewReader() override;
  // Key objects made by NewReader and not yet released.
  int LiveReaders() const { return liveReaders_; }

  struct Key {
    std::vector<std::string> subkeys;                         // in order
    std::vector<std::pair<std::string, std::string>> values;  // in order
  };
  std::map<std::string, Key> keys;  // full path -> key

 private:
  friend class MemoryKeyReader;
  int liveReaders_ = 0;
};

// The Linux source: /sys/class/tty presented as the serial device map and the
// USB / FTDIBUS enumeration roots. Roots are parameters so tests can use a
// fake tree in a temporary folder. Every key object sees the system as it is
// when the key is opened; nothing is cached.
std::unique_ptr<IKeySource> MakeSysfsKeySource(const std::string& sysRoot = "/sys",
                                               const std::string& devRoot = "/dev");
// One reading of sysfs in that shape (what each sysfs key object opens in).
MemoryKeyTree ScanSysfsPorts(const std::string& sysRoot, const std::string& devRoot);

#ifdef _WIN32
// HKEY_LOCAL_MACHINE, read-only.
std::unique_ptr<IKeySource> MakeRegistryKeySource();
#endif

// The platform's source: the registry on Windows, sysfs elsewhere.
std::unique_ptr<IKeySource> MakeSystemKeySource();
