// MakeTempFolder: a new, empty folder under the system's temporary folder,
// made the same way on POSIX and on Windows. The caller removes it.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

inline std::string MakeTempFolder(std::string_view stem) {
  namespace fs = std::filesystem;
  std::random_device seed;
  std::mt19937_64 draw(seed());
  for (;;) {
    const fs::path p = fs::temp_directory_path() /
                       (std::string(stem) + "." + std::to_string(draw() % 1'000'000'000));
    // create_directory is false when the name is taken: draw again.
    if (fs::create_directory(p)) return p.string();
  }
}
