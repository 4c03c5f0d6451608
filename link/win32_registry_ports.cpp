// Windows: the discovery keys read straight from HKEY_LOCAL_MACHINE, read-only.
// Names and texts cross this boundary as UTF-8; the registry speaks UTF-16.
#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

#include "link/port_discovery.h"
#include "link/win32_text.h"

namespace {

class RegistryKeyReader final : public IKeyReader {
 public:
  RegistryKeyReader() = default;
  ~RegistryKeyReader() override { Close(); }
  RegistryKeyReader(const RegistryKeyReader&) = delete;
  RegistryKeyReader& operator=(const RegistryKeyReader&) = delete;

  bool OpenKeyReadOnly(const std::string& path) override {
    Close();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(path).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    key_ = key;
    return true;
  }

  std::vector<std::string> GetKeyNames() override { return EnumNames(RegEnumKeyExW, true); }

  std::vector<std::string> GetValueNames() override { return EnumNames(RegEnumValueW, false); }

  bool ValueExists(const std::string& name) override {
    return key_ && RegQueryValueExW(key_, Widen(name).c_str(), nullptr, nullptr, nullptr,
                                    nullptr) == ERROR_SUCCESS;
  }

  // REG_SZ only; any other type reads as empty text, like a missing value.
  std::string ReadString(const std::string& name) override {
    if (!key_) return {};
    const std::wstring wname = Widen(name);
    for (int attempt = 0; attempt < 3; ++attempt) {
      DWORD type = 0, size = 0;
      if (RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
          type != REG_SZ) {
        return {};
      }
      // The stored text need not end in a terminator; leave room for one.
      std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
      const LONG rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(buf.data()), &got);
      if (rc == ERROR_MORE_DATA) continue;  // grew in between: ask again
      if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
      std::wstring text(buf.data(), got / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      return Narrow(text);
    }
    return {};
  }

 private:
  // RegEnumKeyExW and RegEnumValueW share their first four parameters and
  // take four more that are not needed here.
  template <typename Enum>
  std::vector<std::string> EnumNames(Enum enumerate, bool subkeys) {
    std::vector<std::string> names;
    if (!key_) return names;
    DWORD keyCount = 0, keyLen = 0, valueCount = 0, valueLen = 0;
    if (RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &keyCount, &keyLen, nullptr, &valueCount,
                         &valueLen, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      return names;
    }
    std::vector<wchar_t> buf((subkeys ? keyLen : valueLen) + 1);
    for (DWORD i = 0;; ++i) {
      DWORD len = static_cast<DWORD>(buf.size());
      const LONG rc = enumerate(key_, i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_MORE_DATA) {  // a longer name added since the query: grow and retry it
        buf.resize(buf.size() * 2);
        --i;
        continue;
      }
      if (rc != ERROR_SUCCESS) break;
      names.push_back(Narrow(std::wstring(buf.data(), len)));
    }
    return names;
  }

  void Close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }

  HKEY key_ = nullptr;
};

class RegistryKeySource final : public IKeySource {
 public:
  std::unique_ptr<IKeyReader> NewReader() override { return std::make_unique<RegistryKeyReader>(); }
};

}  // namespace

std::unique_ptr<IKeySource> MakeRegistryKeySource() {
  return std::make_unique<RegistryKeySource>();
}

std::unique_ptr<IKeySource> MakeSystemKeySource() {
  return MakeRegistryKeySource();
}

#endif  // _WIN32
