// TConsoleLines: a memo's meaning (one empty line when empty, line breaks
// inside text, a growing last line), the cap counted in lines with the
// oldest dropped from the top, and Clear starting the count again.
#include "widgets/console_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct Op {
  enum Kind { Add, Append, Clear } kind;
  std::string text;
};

Lines Apply(const std::vector<Op>& ops, size_t cap = ConsoleMaxLines) {
  TConsoleLines c(cap);
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::Add:
        c.Add(op.text);
        break;
      case Op::Append:
        c.AppendToLast(op.text);
        break;
      case Op::Clear:
        c.Clear();
        break;
    }
  }
  return c.AllLines();
}

TEST(ConsoleLines, MemoOperationsKeepTheirMeaning) {
  const struct {
    const char* what;
    std::vector<Op> ops;
    Lines lines;
  } cases[] = {
      {"empty console", {}, {""}},
      {"first line takes the empty line", {{Op::Add, "V1013"}}, {"V1013"}},
      {"lines in order", {{Op::Add, "a"}, {Op::Add, "b"}}, {"a", "b"}},
      {"an empty line added to an empty console", {{Op::Add, ""}, {Op::Add, "x"}}, {"x"}},
      {"an empty line kept after text", {{Op::Add, "a"}, {Op::Add, ""}}, {"a", ""}},
      {"LF, CR and CR LF break lines", {{Op::Add, "a\nb\rc\r\nd"}}, {"a", "b", "c", "d"}},
      {"a trailing break leaves an empty line", {{Op::Add, "a\n"}}, {"a", ""}},
      {"progress line",
       {{Op::Add, "x"}, {Op::Add, ""}, {Op::Append, ">"}, {Op::Append, ">"}, {Op::Add, "EMdone;"}},
       {"x", ">>", "EMdone;"}},
      {"progress on an empty console", {{Op::Add, ""}, {Op::Append, "P"}}, {"P"}},
      {"append with a break", {{Op::Add, "a"}, {Op::Append, "b\nc"}}, {"ab", "c"}},
      {"8-bit text kept as bytes", {{Op::Add, "\xFC\x01 x"}}, {"\xFC\x01 x"}},
      {"clear", {{Op::Add, "a"}, {Op::Add, "b"}, {Op::Clear, ""}}, {""}},
      {"clear then add", {{Op::Add, "a"}, {Op::Clear, ""}, {Op::Add, "b"}}, {"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(c.ops), c.lines) << c.what;
}

TEST(ConsoleLines, CapIsCountedInLinesAndDropsFromTheTop) {
  const struct {
    size_t cap;
    int added;
    size_t count;
    uint64_t dropped;
  } cases[] = {
      {3, 2, 2, 0},
      {3, 3, 3, 0},
      {3, 4, 3, 1},
      {3, 10, 3, 7},
      {1, 5, 1, 4},
      // Past the lines one storage block holds, and with whole blocks
      // dropped and reused.
      {1500, 5000, 1500, 3500},
      {2048, 2049, 2048, 1},
      {5000, 3000, 3000, 0},
  };
  for (const auto& c : cases) {
    TConsoleLines lines(c.cap);
    std::vector<std::string> batch;
    for (int i = 0; i < c.added; ++i) batch.push_back("line " + std::to_string(i));
    lines.AddLines(batch);
    ASSERT_EQ(lines.Count(), c.count) << c.cap << " " << c.added;
    EXPECT_EQ(lines.Dropped(), c.dropped) << c.cap << " " << c.added;
    // The newest lines, oldest first.
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(lines.Line(i), "line " + std::to_string(c.dropped + i)) << c.cap << " " << i;
    }
  }
}

TEST(ConsoleLines, FullRingKeepsLinesOfAnyLengthAndCountsEachBreak) {
  TConsoleLines lines(4);
  // Long lines over short ones in reused slots, and a text of two lines.
  lines.Add(std::string(300, 'a'));
  lines.Add("b");
  lines.Add(std::string(40, 'c'));
  lines.Add("d");
  lines.Add("e\nf");
  EXPECT_EQ(lines.AllLines(), (Lines{std::string(40, 'c'), "d", "e", "f"}));
  EXPECT_EQ(lines.Dropped(), 2u);
  EXPECT_EQ(lines.LongestLine(), 300u);
  // The growing last line stays the last line of a full ring.
  lines.AppendToLast("g");
  EXPECT_EQ(lines.Line(3), "fg");
  lines.Clear();
  EXPECT_EQ(lines.Dropped(), 0u);
  EXPECT_EQ(lines.LongestLine(), 0u);
  EXPECT_EQ(lines.AllLines(), Lines{""});
}

TEST(ConsoleLines, DefaultCapIsHalfAMillionLines) {
  TConsoleLines lines;
  EXPECT_EQ(lines.Cap(), 500000u);
  const std::vector<std::string> batch(ConsoleMaxLines + 1, "t1232AABB03E8");
  lines.AddLines(batch);
  lines.Add("last");
  EXPECT_EQ(lines.Count(), ConsoleMaxLines);
  EXPECT_EQ(lines.Dropped(), 2u);
  EXPECT_EQ(lines.Line(ConsoleMaxLines - 1), "last");
}

}  // namespace
