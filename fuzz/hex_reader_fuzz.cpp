// Arbitrary text through the HEX reader: it must stay inside the image, keep
// its counts consistent, and read the same text the same way twice.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "loader/hex_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto a = std::make_unique<THexImage>();
  static auto b = std::make_unique<THexImage>();
  static const THexImage erased;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const int32_t r = ReadHexText(text, *a);
  if (r < 0 || r > a->LineNo) std::abort();
  if (r != 0 && r != a->LineNo) std::abort();  // a failure stops at its own line
  if (a->HexTopAddr < 0 || a->HexTopAddr >= HexImageBytes) std::abort();
  if (a->PageCount() < 1 || a->PageCount() > HexImageBytes / HexPageBytes) std::abort();
  if (a->HexBase < 0 || a->HexBase > HexMaxSegment * 16) std::abort();
  // Every accepted data byte needs two characters of the text.
  if (a->HexTotal > size / 2) std::abort();
  // Nothing above the highest address written differs from erased flash.
  const int above = a->HexTopAddr + 1;
  if (std::memcmp(a->HexImage + above, erased.HexImage + above, HexImageBytes - above) != 0) {
    std::abort();
  }

  if (ReadHexText(text, *b) != r || b->HexTotal != a->HexTotal || b->HexTopAddr != a->HexTopAddr ||
      b->LineNo != a->LineNo || std::memcmp(a->HexImage, b->HexImage, HexImageBytes) != 0) {
    std::abort();
  }
  return 0;
}
