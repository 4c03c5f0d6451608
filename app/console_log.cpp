#include "app/console_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string LogFileName(const std::string& chosen) {
  return chosen + ".txt";
}

bool WriteConsoleLog(const std::string& path, const std::vector<std::string>& lines,
                     std::string& error) {
  error.clear();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  int err = 0;
  for (const std::string& line : lines) {
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size() ||
        std::fwrite("\r\n", 1, 2, f) != 2) {
      err = errno ? errno : EIO;
      break;
    }
  }
  // Buffered bytes may fail only here (a full disk shows at the flush).
  if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
  if (err != 0) {
    error = std::strerror(err);
    std::remove(path.c_str());
    return false;
  }
  return true;
}
