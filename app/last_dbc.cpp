#include "app/last_dbc.h"

#ifdef _WIN32

#include <windows.h>

#include <vector>

#include "link/win32_text.h"

namespace {

std::string LoadKept(const char* valueName) {
  const std::wstring key = Widen(LastDbcKeyPath);
  const std::wstring value = Widen(valueName);
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS)
    return {};
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr,
                   text.data(), &bytes) != ERROR_SUCCESS)
    return {};
  return Narrow(std::wstring(text.data()));
}

bool SaveKept(const char* valueName, const std::string& path, std::string* why) {
  HKEY k = nullptr;
  LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, Widen(LastDbcKeyPath).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &k, nullptr);
  if (r == ERROR_SUCCESS) {
    const std::wstring text = Widen(path);
    r = RegSetValueExW(k, Widen(valueName).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }
  if (r != ERROR_SUCCESS) {
    if (why)
      *why = std::string("HKEY_CURRENT_USER\\") + LastDbcKeyPath + "\\" + valueName + ": " +
             Win32ErrorText(static_cast<unsigned long>(r));
    return false;
  }
  return true;
}

}  // namespace

std::string LoadLastDbcPath() {
  return LoadKept(LastDbcValueName);
}
bool SaveLastDbcPath(const std::string& path, std::string* why) {
  return SaveKept(LastDbcValueName, path, why);
}
std::string LoadDiagDids() {
  return LoadKept(DiagDidsValueName);
}
bool SaveDiagDids(const std::string& text, std::string* why) {
  return SaveKept(DiagDidsValueName, text, why);
}
std::string LoadTraceHighlights() {
  return LoadKept(TraceHighlightsValueName);
}
bool SaveTraceHighlights(const std::string& text, std::string* why) {
  return SaveKept(TraceHighlightsValueName, text, why);
}

#else

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "transmit/tx_store_file.h"

namespace {

constexpr char PartialSuffix[] = ".partial";

std::filesystem::path KeptFile(const char* name) {
  return std::filesystem::path(UserConfigFolder()) / name;
}

std::string LoadKept(const char* fileName) {
  std::ifstream in(KeptFile(fileName), std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool SaveKept(const char* fileName, const std::string& path, std::string* why) {
  namespace fs = std::filesystem;
  const fs::path file = KeptFile(fileName);
  fs::path partial = file;
  partial += PartialSuffix;
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  if (!ec) {
    // Written beside and renamed over: a failed write keeps the name kept before.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << path << '\n';
    out.close();
    if (!out) ec = std::error_code(errno ? errno : EIO, std::generic_category());
  }
  if (!ec) fs::rename(partial, file, ec);
  if (ec) {
    if (why) *why = file.string() + ": " + ec.message();
    fs::remove(partial, ec);
    return false;
  }
  return true;
}

}  // namespace

std::string LoadLastDbcPath() {
  return LoadKept(LastDbcFileName);
}
bool SaveLastDbcPath(const std::string& path, std::string* why) {
  return SaveKept(LastDbcFileName, path, why);
}
std::string LoadDiagDids() {
  return LoadKept(DiagDidsFileName);
}
bool SaveDiagDids(const std::string& text, std::string* why) {
  return SaveKept(DiagDidsFileName, text, why);
}
std::string LoadTraceHighlights() {
  return LoadKept(TraceHighlightsFileName);
}
bool SaveTraceHighlights(const std::string& text, std::string* why) {
  return SaveKept(TraceHighlightsFileName, text, why);
}

#endif
