// The stored transmit table in the registry of the present user
// (HKEY_CURRENT_USER), for Windows builds.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "transmit/tx_store.h"

namespace {

std::wstring Wide(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* w, DWORD len) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
  return s;
}

std::string SystemText(LSTATUS code) {
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = text ? text : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  return s;
}

// Longest key name the registry allows, in characters.
constexpr DWORD MaxKeyName = 256;

class TRegistryKeyStore final : public ITxUserStore {
 public:
  ~TRegistryKeyStore() override { Close(); }

  bool OpenKeyCreate(std::string_view path) override {
    Close();
    const LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, nullptr, 0,
                                      KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    return Check(r, path);
  }
  bool OpenKeyExisting(std::string_view path) override {
    Close();
    return RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, KEY_READ | KEY_WRITE, &key_) ==
           ERROR_SUCCESS;
  }
  bool DeleteKeyTree(std::string_view path) override {
    Close();
    const LSTATUS r = RegDeleteTreeW(HKEY_CURRENT_USER, Wide(path).c_str());
    return r == ERROR_FILE_NOT_FOUND || Check(r, path);
  }
  std::vector<std::string> SubkeyNames() override {
    std::vector<std::string> names;
    if (!key_) return names;
    wchar_t name[MaxKeyName];
    for (DWORD i = 0;; ++i) {
      DWORD len = MaxKeyName;
      const LSTATUS r = RegEnumKeyExW(key_, i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_MORE_DATA) continue;
      if (r != ERROR_SUCCESS) break;
      names.push_back(Narrow(name, len));
    }
    std::stable_sort(names.begin(), names.end(), CaseLess{});
    return names;
  }
  bool ValueExists(std::string_view name) override {
    DWORD type = 0, size = 0;
    return key_ &&
           RegQueryValueExW(key_, Wide(name).c_str(), nullptr, &type, nullptr, &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof(DWORD);
  }
  uint32_t ReadInt(std::string_view name) override {
    DWORD type = 0, value = 0, size = sizeof value;
    if (!key_ ||
        RegQueryValueExW(key_, Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
      return 0;
    return value;
  }
  bool WriteInt(std::string_view name, uint32_t value) override {
    if (!key_) return false;
    const DWORD v = value;
    const LSTATUS r = RegSetValueExW(key_, Wide(name).c_str(), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&v), sizeof v);
    return Check(r, name);
  }

  bool Load() override { return true; }
  // Every write went to the registry at once; a failure is already in error_.
  bool Commit() override {
    Close();
    return error_.empty();
  }
  const std::string& Notice() const override { return notice_; }
  const std::string& Error() const override { return error_; }
  std::string Location() const override { return std::string("HKEY_CURRENT_USER\\") + TxKeyPath; }

 private:
  void Close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }
  bool Check(LSTATUS r, std::string_view what) {
    if (r == ERROR_SUCCESS) return true;
    if (error_.empty()) {
      error_ = "The transmit table could not be saved to " + Location() + " (" + std::string(what) +
               "): " + SystemText(r) + ".";
    }
    return false;
  }

  HKEY key_ = nullptr;
  std::string notice_;
  std::string error_;
};

}  // namespace

std::unique_ptr<ITxUserStore> MakeUserTxStore() {
  return std::make_unique<TRegistryKeyStore>();
}

#endif  // _WIN32
