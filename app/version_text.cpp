#include "app/version_text.h"

#include <cstdio>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "link/win32_text.h"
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
  throw std::runtime_error(Win32ErrorText(GetLastError()));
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
