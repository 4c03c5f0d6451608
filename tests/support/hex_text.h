// An image as Intel HEX text: data records of recordBytes each from address
// 0, then the end record. For tests and benchmarks that need a file to load.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string HexText(const std::vector<uint8_t>& img, size_t recordBytes = 16) {
  std::string t;
  char buf[16];
  for (size_t a = 0; a < img.size(); a += recordBytes) {
    const size_t n = std::min(recordBytes, img.size() - a);
    unsigned sum = static_cast<unsigned>(n + (a >> 8) + (a & 0xFF));
    std::snprintf(buf, sizeof buf, ":%02X%04X00", static_cast<unsigned>(n),
                  static_cast<unsigned>(a & 0xFFFF));
    t += buf;
    for (size_t j = 0; j < n; ++j) {
      sum += img[a + j];
      std::snprintf(buf, sizeof buf, "%02X", img[a + j]);
      t += buf;
    }
    std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    t += buf;
  }
  return t + ":00000001FF\n";
}
