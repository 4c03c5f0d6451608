// The Intel HEX reader on small files written here: record rules, line
// counting, the image bounds, and what a read leaves behind.
#include "loader/hex_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// One record with its checksum; lower: hex digits in lower case.
std::string Rec(int type, int addr, const std::vector<uint8_t>& data, bool lower = false) {
  std::string s = ":";
  unsigned sum = 0;
  auto put = [&](unsigned b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b & 0xFF);
    s += buf;
    sum += b & 0xFF;
  };
  put(static_cast<unsigned>(data.size()));
  put(addr >> 8);
  put(addr);
  put(type);
  for (uint8_t b : data) put(b);
  put(0x100 - (sum & 0xFF));
  if (lower) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

std::vector<uint8_t> Bytes(int n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

std::string Seg(int segment) {
  return Rec(2, 0, {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)});
}

const std::string Eof = ":00000001FF";

std::string Lines(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

// A record whose checksum is off by one.
std::string BadSum(std::string rec) {
  char& last = rec.back();
  last = last == '0' ? '1' : '0';
  return rec;
}

struct Case {
  const char* name;
  std::string text;
  int32_t result;
  uint32_t total;
  int32_t top;
  std::vector<std::pair<int, int>> bytes;  // image address, expected value
};

std::vector<Case> Cases() {
  const std::string data16 = Rec(0, 0x0000, Bytes(16, 0x10));
  std::string longLine = Rec(0, 0x0040, {0xAB, 0xCD}) + std::string(300, 'Q');
  return {
      {"OnlyEndRecord", Lines({Eof}), 0, 0, 0, {{0, 0xFF}, {0xFFFF, 0xFF}}},
      {"TwoAreasGiveFourPages",
       Lines({Rec(0, 0x0000, Bytes(0x40)), Rec(0, 0x0040, Bytes(0x40, 0x40)),
              Rec(0, 0x0080, Bytes(0x40, 0x80)), Rec(0, 0x00C0, Bytes(0x40, 0xC0)),
              Rec(0, 0x0300, Bytes(16, 0x40)), Eof}),
       0,
       0x110,
       0x030F,
       {{0x0000, 0x00},
        {0x00FF, 0xFF},
        {0x0100, 0xFF},
        {0x02FF, 0xFF},
        {0x0300, 0x40},
        {0x030F, 0x4F},
        {0x0310, 0xFF}}},
      {"LowerCaseDigits",
       Lines({Rec(0, 0x1234, {0xAB, 0xCD}, true), Eof}),
       0,
       2,
       0x1235,
       {{0x1234, 0xAB}, {0x1235, 0xCD}}},
      {"BadChecksumFailsAndKeepsItsBytes",
       Lines({data16, BadSum(Rec(0, 0x0100, {0x55, 0x66})), Rec(0, 0x0200, {0x77}), Eof}),
       2,
       16,
       0x0101,
       {{0x0100, 0x55}, {0x0101, 0x66}, {0x0200, 0xFF}}},
      {"EmptyLineBetweenRecords",
       Lines({data16, "", Rec(0, 0x0100, {1}), Eof}),
       2,
       16,
       0x000F,
       {{0x0100, 0xFF}}},
      {"TenCharacterLine", Lines({data16, ":00000001F", Eof}), 2, 16, 0x000F, {}},
      {"NoStartMark",
       Lines({data16, Rec(0, 0x0100, {1}).replace(0, 1, ";"), Eof}),
       2,
       16,
       0x000F,
       {}},
      {"NothingAfterEndIsRead",
       Lines({data16, Eof, "garbage", Rec(0, 0x0100, {1})}),
       0,
       16,
       0x000F,
       {{0x0100, 0xFF}}},
      {"NoEndRecord", Lines({data16, Rec(0, 0x0100, {9})}), 0, 17, 0x0100, {{0x0100, 9}}},
      {"NoEndRecordNoFinalLineBreak", data16, 0, 16, 0x000F, {}},
      {"LinearRecordIsIgnored",
       Lines({Rec(4, 0, {0x00, 0x01}), Rec(0, 0x1000, {0x5A}), Eof}),
       0,
       1,
       0x1000,
       {{0x1000, 0x5A}}},
      {"SegmentMovesData",
       Lines({Seg(0x0800), Rec(0, 0x0010, {0x5A}), Eof}),
       0,
       1,
       0x8010,
       {{0x8010, 0x5A}, {0x0010, 0xFF}}},
      {"SegmentAboveLimit", Lines({data16, Seg(0x1001), Eof}), 2, 16, 0x000F, {}},
      {"SegmentRecordTooShort", Lines({data16, ":0200000210", Eof}), 2, 16, 0x000F, {}},
      {"SegmentChecksumNotChecked",
       Lines({BadSum(Seg(0x0100)), Rec(0, 0x0001, {7}), Eof}),
       0,
       1,
       0x1001,
       {{0x1001, 7}}},
      {"EndRecordCountAndSumNotChecked",
       Lines({data16, ":05000001AA", Rec(0, 0x0100, {1})}),
       0,
       16,
       0x000F,
       {{0x0100, 0xFF}}},
      {"TypeFiveFails", Lines({data16, Rec(5, 0, {0, 0, 0, 0}), Eof}), 2, 16, 0x000F, {}},
      {"IgnoredLinesAreCounted",
       Lines({Rec(3, 0, {0, 0, 0, 0}), Rec(4, 0, {0, 0}), data16, BadSum(data16), Eof}),
       4,
       16,
       0x000F,
       {}},
      {"CrLfLineEnds",
       Lines({data16, Rec(0, 0x0100, {3}), Eof}, "\r\n"),
       0,
       17,
       0x0100,
       {{0x0100, 3}}},
      {"CharactersAfterChecksumIgnored", Lines({data16 + "  ;x", Eof}), 0, 16, 0x000F, {}},
      {"LongLineRestSkipped",
       Lines({longLine, Rec(0, 0x0050, {0x11}), Eof}),
       0,
       3,
       0x0050,
       {{0x0040, 0xAB}, {0x0041, 0xCD}, {0x0050, 0x11}}},
      {"MostBytesALineCarries",
       Lines({Rec(0, 0x0000, Bytes(122)), Eof}),
       0,
       122,
       121,
       {{121, 121}}},
      {"OneByteMoreThanALineCarries", Lines({Rec(0, 0x0000, Bytes(123)), Eof}), 1, 0, 0, {}},
      // Decisions where the reader is free: the image's end fails the line
      // (bytes before it stay), and so does a pair without a value.
      {"RecordRunningPastTheImage",
       Lines({data16, Rec(0, 0xFFFE, {1, 2, 3, 4}), Eof}),
       2,
       16,
       0xFFFF,
       {{0xFFFE, 1}, {0xFFFF, 2}, {0x0000, 0x10}}},
      {"DataAfterTheHighestSegment",
       Lines({Seg(0x1000), Rec(0, 0x0000, {1}), Eof}),
       2,
       0,
       0,
       {{0x0000, 0xFF}}},
      {"DigitWithoutValue", Lines({data16, ":01010000G0EE", Eof}), 2, 16, 0x000F, {}},
      // 'z' is worth 15 to HexByte: "1z" reads as 0x1F.
      {"OddDigitKeepsItsValue", Lines({":010100001zDF", Eof}), 0, 1, 0x0100, {{0x0100, 0x1F}}},
  };
}

class TempDir : public testing::Test {
 protected:
  TempDir() { dir_ = MakeTempFolder("hex_reader_test"); }
  ~TempDir() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;
};

class HexCase : public TempDir, public testing::WithParamInterface<Case> {};

TEST_P(HexCase, ReadsAsTheRecordRulesSay) {
  const Case& c = GetParam();
  auto hex = std::make_unique<THexImage>();
  std::string error;
  EXPECT_EQ(ReadHexFile(Write("f.hex", c.text), *hex, &error), c.result);
  EXPECT_EQ(error, "");
  EXPECT_EQ(hex->HexTotal, c.total);
  EXPECT_EQ(hex->HexTopAddr, c.top);
  for (const auto& [addr, value] : c.bytes) {
    EXPECT_EQ(hex->HexImage[addr], value) << "address " << addr;
  }
  // The same text from memory reads the same.
  auto again = std::make_unique<THexImage>();
  EXPECT_EQ(ReadHexText(c.text, *again), c.result);
  EXPECT_EQ(std::memcmp(hex->HexImage, again->HexImage, HexImageBytes), 0);
}

INSTANTIATE_TEST_SUITE_P(Records, HexCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(TempDir, EveryReadStartsClean) {
  auto hex = std::make_unique<THexImage>();
  std::string big;
  for (int a = 0; a < 0x2000; a += 0x10)
    big += Rec(0, a, Bytes(16, static_cast<uint8_t>(a))) + "\n";
  ASSERT_EQ(ReadHexFile(Write("big.hex", big + Seg(0x0100) + "\n"), *hex), 0);
  EXPECT_EQ(hex->PageCount(), 32);
  EXPECT_EQ(hex->HexBase, 0x1000);

  ASSERT_EQ(ReadHexFile(Write("small.hex", Lines({Rec(0, 0x0010, {0xEE}), Eof})), *hex), 0);
  EXPECT_EQ(hex->HexTotal, 1u);
  EXPECT_EQ(hex->PageCount(), 1);
  EXPECT_EQ(hex->HexBase, 0);
  EXPECT_EQ(hex->LineNo, 2);
  for (int a = 0; a < HexImageBytes; ++a) {
    ASSERT_EQ(hex->HexImage[a], a == 0x10 ? 0xEE : 0xFF) << "address " << a;
  }
}

TEST_F(TempDir, FileSystemErrorsCarryTheReason) {
  auto hex = std::make_unique<THexImage>();
  hex->HexTotal = 7;
  const std::string missing = dir_ + "/missing.hex";
  std::string error;
  EXPECT_EQ(ReadHexFile(missing, *hex, &error), HexFileError);
  EXPECT_EQ(error, missing + ": " + std::strerror(ENOENT));
  EXPECT_EQ(hex->HexTotal, 7u);  // nothing was read

  error.clear();
  EXPECT_EQ(ReadHexFile(dir_, *hex, &error), HexFileError);
  // A folder is named as one on every platform (Windows alone would only
  // refuse access).
  EXPECT_EQ(error, dir_ + ": " + std::strerror(EISDIR));
}

TEST(HexReport, MemoLines) {
  auto hex = std::make_unique<THexImage>();
  ASSERT_EQ(ReadHexText(Lines({Rec(0, 0x0300, Bytes(16)), Eof}), *hex), 0);
  EXPECT_EQ(HexReportLine(0, *hex), "16 bytes read    nBl=4");
  EXPECT_EQ(HexReportLine(12, *hex), "Err line= 12");
}

}  // namespace
