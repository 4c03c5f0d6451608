// The Intel HEX reader: one file into the flat 64 KiB firmware image, with the
// counts the load needs (bytes read, highest address written) and the
// segment base in force. THexImage holds all of it; one per process.
//
//   :10010000214601360121470136007EFE09D2190140   16 data bytes at 0x0100
//   :020000021000EC                               segment 0x1000: base 0x10000
//   :00000001FF                                   end of file
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int HexImageBytes = 65536;
inline constexpr int HexPageBytes = 256;  // one bootloader page, the load's unit
// Only this many characters of a line are read: a data record carries at most
// 122 bytes (11 + 2 * 122 = 255).
inline constexpr int HexLineMaxChars = 255;
// The highest segment value a type-2 record may carry.
inline constexpr int HexMaxSegment = 0x1000;
// ReadHexFile's result when the file could not be opened or read.
inline constexpr int32_t HexFileError = -1;
// The largest HEX file read: a full 64 KiB image is about 180 KiB of HEX
// text in 16-byte records and under 1 MiB even at one byte per record, so
// this is far above any real one; it stops a read of a huge file before it
// starts.
inline constexpr int64_t HexFileMaxBytes = 16 * 1024 * 1024;

struct THexImage {
  uint8_t HexImage[HexImageBytes];
  uint32_t HexTotal = 0;   // data bytes of the accepted data records
  int32_t HexTopAddr = 0;  // highest image address written
  int32_t HexBase = 0;     // segment value of the last type-2 record * 16
  int32_t LineNo = 0;      // lines read so far, the first being 1

  THexImage();
  // Pages the load sends: 0 .. HexTopAddr div 256.
  int32_t PageCount() const { return HexTopAddr / HexPageBytes + 1; }
};

// Reads path into hex, starting from a clean state (image all 0xFF, counts
// 0). Returns 0 on success, else the number of the line the read stopped at;
// HexFileError, with the reason (naming the file) in *error, when the file
// is no regular file, is larger than HexFileMaxBytes or cannot be opened
// (hex untouched), or cannot be read to its end. hex stays as the read left
// it.
int32_t ReadHexFile(const std::string& path, THexImage& hex, std::string* error = nullptr);

// The same over text already in memory (fuzzing, tests of the line rules).
int32_t ReadHexText(std::string_view text, THexImage& hex);

// The lowest address a data record of a file ReadHexFile accepted writes
// (its segment records move the base as they do there); 0 when none does:
//   :020000021000EC        segment 0x1000: base 0x10000
//   :10010000...           data at base + 0x0100
// A download runs from here to HexTopAddr.
int32_t LowestHexAddress(const std::string& path);

// The memo's report of a read: "Err line= N", or "T bytes read    nBl=P".
std::string HexReportLine(int32_t result, const THexImage& hex);
