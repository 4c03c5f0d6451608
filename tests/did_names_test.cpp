// The identifier list's kept line: what is written, and what comes back from
// a line written by hand or cut short.
#include <gtest/gtest.h>

#include "diag/did_names.h"

namespace {

TEST(DidNames, KeptLineRoundTrip) {
  const std::vector<DidName> dids = {{0xF190, "VIN"}, {0x0101, ""}, {0x00A0, "a = b"}};
  EXPECT_EQ(FormatDidNames(dids), "F190=VIN;0101=;00A0=a = b");
  EXPECT_EQ(ParseDidNames(FormatDidNames(dids)), dids);
}

TEST(DidNames, SeparatorsInANameBecomeSpaces) {
  EXPECT_EQ(FormatDidNames({{0xF1A0, "one;two\nthree\r"}}), "F1A0=one two three ");
}

TEST(DidNames, ReadBack) {
  struct Case {
    const char* line;
    std::vector<DidName> want;
  };
  const Case cases[] = {
      {"", {}},
      {"F190", {{0xF190, ""}}},                                      // no name
      {"0xf18c=Serial", {{0xF18C, "Serial"}}},                       // 0x and lower case
      {"F190=VIN;;F187=Part", {{0xF190, "VIN"}, {0xF187, "Part"}}},  // empty entry
      {"10000=Too big;ZZ=No hex;F190=VIN", {{0xF190, "VIN"}}},       // dropped
      {"F190=VIN;F18C=Ser", {{0xF190, "VIN"}, {0xF18C, "Ser"}}},     // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseDidNames(c.line), c.want);
  }
}

}  // namespace
