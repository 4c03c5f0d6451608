#include "link/port_discovery.h"

#include <cctype>

#include <algorithm>

namespace {

std::string JoinKey(const std::string& parent, const std::string& child) {
  return parent + "\\" + child;
}

// The subkey names of one key, with the key object released before returning.
std::vector<std::string> SubkeysOf(IKeySource& src, const std::string& path) {
  const auto key = src.NewReader();
  if (!key->OpenKeyReadOnly(path)) return {};
  return key->GetKeyNames();
}

}  // namespace

void ListSerialPorts(IKeySource& src, std::vector<std::string>& list) {
  std::vector<std::string> ports;
  {
    // A missing map simply yields no values.
    const auto key = src.NewReader();
    key->OpenKeyReadOnly(SerialCommKey);
    for (const std::string& name : key->GetValueNames()) ports.push_back(key->ReadString(name));
  }
  // The map key is released before the enumeration roots are walked.
  for (const std::string& port : ports) {
    const char mark = PortOnUsb(src, port) ? PortMarkUsb : PortMarkOther;
    list.push_back(mark + port);
  }
}

bool PortOnUsb(IKeySource& src, const std::string& port) {
  return FindPortInEnum(src, port, EnumUsbRoot) || FindPortInEnum(src, port, EnumFtdiRoot);
}

bool FindPortInEnum(IKeySource& src, const std::string& port, const std::string& root) {
  return FindPortDevice(src, port, root).has_value();
}

std::optional<std::string> FindPortDevice(IKeySource& src, const std::string& port,
                                          const std::string& root) {
  for (const std::string& device : SubkeysOf(src, root)) {
    const std::string devicePath = JoinKey(root, device);
    for (const std::string& instance : SubkeysOf(src, devicePath)) {
      if (MatchPortName(src, port, JoinKey(devicePath, instance))) return device;
    }
  }
  return std::nullopt;
}

std::optional<UsbIds> UsbIdsOf(std::string_view device) {
  // "VID_0403&PID_6001" or "VID_2E8A&PID_000A&MI_00"
  auto hex4 = [&device](size_t at) -> std::optional<std::string> {
    if (device.size() < at + 4) return std::nullopt;
    std::string v(device.substr(at, 4));
    for (char& c : v) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return v;
  };
  if (device.size() < 17 || device.rfind("VID_", 0) != 0 || device.substr(8, 5) != "&PID_")
    return std::nullopt;
  const auto vid = hex4(4);
  const auto pid = hex4(13);
  if (!vid || !pid) return std::nullopt;
  return UsbIds{*vid, *pid};
}

bool MatchPortName(IKeySource& src, const std::string& port, const std::string& instancePath) {
  const auto key = src.NewReader();
  if (!key->OpenKeyReadOnly(instancePath + DeviceParamsSuffix)) return false;
  if (!key->ValueExists(PortNameValue)) return false;
  return key->ReadString(PortNameValue) == port;
}

PortListView CheckPorts(IKeySource& src, const std::vector<std::string>& extraPorts) {
  PortListView view;
  ListSerialPorts(src, view.entries);
  for (const std::string& port : extraPorts) view.entries.push_back(PortMarkUsb + port);
  for (size_t i = 0; i < view.entries.size(); ++i) {
    const std::string& entry = view.entries[i];
    if (!entry.empty() && entry[0] == PortMarkUsb) view.selected = static_cast<int>(i);
  }
  view.enableConnect = !view.entries.empty();
  view.label = view.selected >= 0 ? view.entries[static_cast<size_t>(view.selected)]
                                  : std::string(NoPortCaption);
  return view;
}

std::optional<std::string> ListClickCaption(const std::vector<std::string>& entries, int selected) {
  if (selected < 0 || static_cast<size_t>(selected) >= entries.size()) return std::nullopt;
  return entries[static_cast<size_t>(selected)];
}

std::string PortOfEntry(std::string_view entry) {
  return entry.empty() ? std::string() : std::string(entry.substr(1));
}

// ---- in-memory tree ----

class MemoryKeyReader final : public IKeyReader {
 public:
  explicit MemoryKeyReader(MemoryKeyTree& tree) : tree_(tree) { ++tree_.liveReaders_; }
  ~MemoryKeyReader() override { --tree_.liveReaders_; }
  MemoryKeyReader(const MemoryKeyReader&) = delete;
  MemoryKeyReader& operator=(const MemoryKeyReader&) = delete;

  bool OpenKeyReadOnly(const std::string& path) override {
    const auto it = tree_.keys.find(path);
    key_ = it == tree_.keys.end() ? nullptr : &it->second;
    return key_ != nullptr;
  }
  std::vector<std::string> GetKeyNames() override {
    return key_ ? key_->subkeys : std::vector<std::string>{};
  }
  std::vector<std::string> GetValueNames() override {
    std::vector<std::string> names;
    if (key_) {
      for (const auto& value : key_->values) names.push_back(value.first);
    }
    return names;
  }
  bool ValueExists(const std::string& name) override { return Find(name) != nullptr; }
  std::string ReadString(const std::string& name) override {
    const std::string* text = Find(name);
    return text ? *text : std::string();
  }

 private:
  const std::string* Find(const std::string& name) const {
    if (!key_) return nullptr;
    for (const auto& value : key_->values) {
      if (value.first == name) return &value.second;
    }
    return nullptr;
  }

  MemoryKeyTree& tree_;
  const MemoryKeyTree::Key* key_ = nullptr;
};

void MemoryKeyTree::AddKey(const std::string& path) {
  if (keys.count(path)) return;
  keys[path];
  const size_t cut = path.rfind('\\');
  if (cut == std::string::npos) return;
  const std::string parent = path.substr(0, cut);
  AddKey(parent);
  keys[parent].subkeys.push_back(path.substr(cut + 1));
}

void MemoryKeyTree::SetString(const std::string& keyPath, const std::string& name,
                              const std::string& value) {
  AddKey(keyPath);
  auto& values = keys[keyPath].values;
  const auto it =
      std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
  if (it != values.end()) {
    it->second = value;
  } else {
    values.emplace_back(name, value);
  }
}

std::unique_ptr<IKeyReader> MemoryKeyTree::NewReader() {
  return std::make_unique<MemoryKeyReader>(*this);
}
