#include "app/version_text.h"

#include <cstdio>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include "app/version.h"
#endif

std::string FormatVersion(uint16_t major, uint16_t minor, uint16_t patch, uint16_t tweak) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", major, minor, patch, tweak);
  return buf;
}

#ifdef _WIN32

namespace {

[[noreturn]] void ThrowLastError() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
      message.resize(static_cast<size_t>(n - 1));
      WideCharToMultiByte(CP_UTF8, 0, text, -1, message.data(), n, nullptr, nullptr);
    }
    LocalFree(text);
  }
  if (message.empty()) message = "system error " + std::to_string(code);
  throw std::runtime_error(message);
}

}  // namespace

std::string VersionText() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) ThrowLastError();
    if (n < path.size()) break;
    path.resize(path.size() * 2);
  }
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.data(), &handle);
  if (size == 0) ThrowLastError();
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(path.data(), 0, size, info.data())) ThrowLastError();
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) || !fixed)
    ThrowLastError();
  return FormatVersion(HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                       HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
}

#else

std::string VersionText() {
  return FormatVersion(ZORVAN_VERSION_MAJOR, ZORVAN_VERSION_MINOR, ZORVAN_VERSION_PATCH,
                       ZORVAN_VERSION_TWEAK);
}

#endif
