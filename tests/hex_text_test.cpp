// The strict hex reading and the upper-case writing that every text of our
// own (arguments, recordings, the stored table, the editor) goes through.
#include "can/hex_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(HexText, StrictHexTakesOneToEightDigitsOfEitherCaseAndNothingElse) {
  const struct {
    const char* text;
    std::optional<uint32_t> value;
  } cases[] = {
      {"0", 0},
      {"7ff", 0x7FF},
      {"7FF", 0x7FF},
      {"aBcD", 0xABCD},
      {"1FFFFFFF", 0x1FFFFFFF},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"", std::nullopt},
      {"123456789", std::nullopt},  // nine digits do not fit 32 bits
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"7FG", std::nullopt},
      {"0x12", std::nullopt},
      {"-1", std::nullopt},
      {":", std::nullopt},  // the adapter's lenient reader gives these a value
      {"g", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(StrictHex(c.text), c.value) << '"' << c.text << '"';
}

TEST(HexText, DigitsAreWrittenUpperCaseHighFirst) {
  const std::pair<uint8_t, const char*> bytes[] = {{0x00, "00"}, {0x0A, "0A"}, {0xA0, "A0"},
                                                   {0x7F, "7F"}, {0xFF, "FF"}, {0xC1, "C1"}};
  for (const auto& [b, text] : bytes) EXPECT_EQ(ByteToHex(b), text);

  std::string out = "t";
  AppendHex(out, 0x7FE, 3);
  AppendHex(out, 0x18FF1302, MaxHexDigits);
  AppendHex(out, 0xABC, 2);  // only the low digits
  EXPECT_EQ(out, "t7FE18FF1302BC");
}

}  // namespace
