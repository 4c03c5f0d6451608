// The stored transmit table in the registry of the present user
// (HKEY_CURRENT_USER), for Windows builds.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "can/hex_text.h"
#include "link/win32_text.h"
#include "transmit/tx_store.h"

namespace {

// Longest key name the registry allows, in characters.
constexpr DWORD MaxKeyName = 256;
constexpr char RootName[] = "HKEY_CURRENT_USER\\";
// Names tried for a copy or a table saved beside the table key.
constexpr int MaxBesideNames = 100;
// Held while the process runs: a second copy finds it taken. The system
// closes it when the process ends, however it ends.
constexpr wchar_t ClaimName[] = L"Local\\Zorvan_scanner_TX";

bool KeyExists(const std::string& path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Widen(path).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  return true;
}

// Everything below k (values with their types and bytes, then the subkeys by
// name), as one text to compare.
void Dump(HKEY k, std::string& out) {
  DWORD maxName = 0, maxData = 0;
  if (RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                       &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
    out += "?";
    return;
  }
  std::vector<wchar_t> name(maxName + 1);
  std::vector<BYTE> data(maxData + 1);
  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size()), dataLen = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegEnumValueW(k, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen) !=
        ERROR_SUCCESS)
      break;
    std::string v =
        Narrow(std::wstring_view(name.data(), nameLen)) + "=" + std::to_string(type) + ":";
    for (DWORD b = 0; b < dataLen; ++b) v += ByteToHex(data[b]);
    values.push_back(std::move(v));
  }
  std::sort(values.begin(), values.end());
  for (const std::string& v : values) out += v + "\n";
  std::vector<std::string> subkeys;
  wchar_t sub[MaxKeyName];
  for (DWORD i = 0;; ++i) {
    DWORD len = MaxKeyName;
    if (RegEnumKeyExW(k, i, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(Narrow(std::wstring_view(sub, len)));
  }
  std::sort(subkeys.begin(), subkeys.end());
  for (const std::string& name8 : subkeys) {
    out += "[" + name8 + "]\n";
    HKEY child = nullptr;
    if (RegOpenKeyExW(k, Widen(name8).c_str(), 0, KEY_READ, &child) == ERROR_SUCCESS) {
      Dump(child, out);
      RegCloseKey(child);
    }
    out += "[]\n";
  }
}

// A key's whole content (the table key's by default); "-" when it is absent.
std::string Snapshot(const std::string& path = TxKeyPath) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Widen(path).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return "-";
  std::string out;
  Dump(k, out);
  RegCloseKey(k);
  return out;
}

class TRegistryKeyStore final : public ITxUserStore {
 public:
  ~TRegistryKeyStore() override {
    Close();
    if (claim_) CloseHandle(claim_);
  }

  bool OpenKeyCreate(std::string_view path) override {
    Close();
    if (Refused(path)) return false;
    const LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, Map(path).c_str(), 0, nullptr, 0,
                                      KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    return Check(r, path);
  }
  bool OpenKeyExisting(std::string_view path) override {
    Close();
    return RegOpenKeyExW(HKEY_CURRENT_USER, Map(path).c_str(), 0, KEY_READ | KEY_WRITE, &key_) ==
           ERROR_SUCCESS;
  }
  bool DeleteKeyTree(std::string_view path) override {
    Close();
    if (Refused(path)) return false;
    const LSTATUS r = RegDeleteTreeW(HKEY_CURRENT_USER, Map(path).c_str());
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
      names.push_back(Narrow(std::wstring_view(name, len)));
    }
    std::stable_sort(names.begin(), names.end(), CaseLess{});
    return names;
  }
  bool ValueExists(std::string_view name) override {
    DWORD type = 0, size = 0;
    return key_ &&
           RegQueryValueExW(key_, Widen(name).c_str(), nullptr, &type, nullptr, &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof(DWORD);
  }
  bool ValuePresent(std::string_view name) override {
    return key_ && RegQueryValueExW(key_, Widen(name).c_str(), nullptr, nullptr, nullptr,
                                    nullptr) == ERROR_SUCCESS;
  }
  uint32_t ReadInt(std::string_view name) override {
    DWORD type = 0, value = 0, size = sizeof value;
    if (!key_ ||
        RegQueryValueExW(key_, Widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
      return 0;
    return value;
  }
  bool WriteInt(std::string_view name, uint32_t value) override {
    if (!key_) return false;
    const DWORD v = value;
    const LSTATUS r = RegSetValueExW(key_, Widen(name).c_str(), 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&v), sizeof v);
    return Check(r, name);
  }

  // The key is read as the table is loaded; what it held then is what a
  // save compares with.
  bool Load() override {
    snapshot_ = Snapshot();
    return true;
  }
  // Every write went to the registry at once; a failure is already in error_.
  bool Commit() override {
    Close();
    if (error_.empty() && redirect_.empty()) snapshot_ = Snapshot();
    return error_.empty();
  }
  const std::string& Notice() const override { return notice_; }
  const std::string& Error() const override { return error_; }
  std::string Location() const override {
    return RootName + (redirect_.empty() ? std::string(TxKeyPath) : redirect_);
  }

  // A named mutex of the session: the sensible counterpart of the file
  // store's lock file.
  bool Claim() override {
    if (claim_) return true;
    claim_ = CreateMutexW(nullptr, FALSE, ClaimName);
    return !(claim_ && GetLastError() == ERROR_ALREADY_EXISTS);
  }
  // The table key copied whole to its sibling TX_kept (then TX_kept_2 and on).
  std::string KeepCopy(std::string* error) override {
    std::string why = "no free key name";
    for (int i = 1; i <= MaxBesideNames; ++i) {
      std::string name = std::string(TxKeyPath) + "_kept";
      if (i > 1) name += "_" + std::to_string(i);
      if (KeyExists(name)) {
        if (Snapshot(name) == snapshot_) return RootName + name;  // kept before
        continue;
      }
      HKEY dest = nullptr;
      LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, Widen(name).c_str(), 0, nullptr, 0,
                                  KEY_READ | KEY_WRITE, nullptr, &dest, nullptr);
      if (r == ERROR_SUCCESS) {
        r = RegCopyTreeW(HKEY_CURRENT_USER, Widen(TxKeyPath).c_str(), dest);
        RegCloseKey(dest);
        if (r == ERROR_SUCCESS) return RootName + name;
        RegDeleteTreeW(HKEY_CURRENT_USER, Widen(name).c_str());
      }
      why = RootName + name + ": " + Win32ErrorText(static_cast<unsigned long>(r));
      break;
    }
    keepOld_ = true;
    keepOldWhy_ = "what loading left out could not be kept in a copy (" + why +
                  "), so the key is not replaced.";
    if (error) *error = why;
    return {};
  }
  bool KeepsOld(std::string* why) const override {
    if (why) *why = keepOldWhy_;
    return keepOld_;
  }
  bool ChangedSinceLoad() override { return Snapshot() != snapshot_; }
  // The sibling keys TX_2, TX_3, ...: the first one not taken.
  std::string FreeBesideLocation() override {
    std::string name;
    for (int n = 2; n <= MaxBesideNames + 1; ++n) {
      name = std::string(TxKeyPath) + "_" + std::to_string(n);
      if (!KeyExists(name)) break;
    }
    return RootName + name;
  }
  void SaveBeside(const std::string& location) override {
    const std::string root = RootName;
    redirect_ =
        location.compare(0, root.size(), root) == 0 ? location.substr(root.size()) : location;
  }

 private:
  void Close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }
  bool Check(LSTATUS r, std::string_view what) {
    if (r == ERROR_SUCCESS) return true;
    if (error_.empty()) {
      error_ = "The transmit table could not be saved to " + Location() + " (" + std::string(what) +
               "): " + Win32ErrorText(static_cast<unsigned long>(r)) + ".";
    }
    return false;
  }
  // Whether path is the table key or lies below it.
  static bool UnderTable(std::string_view path) {
    const std::string_view table = TxKeyPath;
    if (path.size() < table.size() || (path.size() > table.size() && path[table.size()] != '\\'))
      return false;
    return !CaseLess{}(path.substr(0, table.size()), table) &&
           !CaseLess{}(table, path.substr(0, table.size()));
  }
  // The table key's paths lead to the key saved beside it, once chosen.
  std::wstring Map(std::string_view path) const {
    if (redirect_.empty() || !UnderTable(path)) return Widen(path);
    return Widen(redirect_ + std::string(path.substr(std::string_view(TxKeyPath).size())));
  }
  // A table key whose left-out data could not be copied is not replaced.
  bool Refused(std::string_view path) {
    if (!keepOld_ || !redirect_.empty() || !UnderTable(path)) return false;
    if (error_.empty())
      error_ = "The transmit table could not be saved to " + Location() + ": " + keepOldWhy_;
    return true;
  }

  HKEY key_ = nullptr;
  HANDLE claim_ = nullptr;
  std::string notice_;
  std::string error_;
  std::string snapshot_;
  std::string redirect_;
  bool keepOld_ = false;
  std::string keepOldWhy_;
};

}  // namespace

std::unique_ptr<ITxUserStore> MakeUserTxStore() {
  return std::make_unique<TRegistryKeyStore>();
}

#endif  // _WIN32
