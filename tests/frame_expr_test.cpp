// The frame expression language: a table of expressions run over short
// sequences of frames (so dt, last() and time have history) with the result
// for each frame, then a table of mistakes with the column and message.
#include "expr/frame_expr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbc/dbc_reader.h"

namespace {

const char* const Net =
    "VERSION \"\"\n"
    "BU_: X\n"
    "BO_ 192 EngineData: 8 X\n"
    " SG_ EngineSpeed : 0|16@1+ (1,0) [0|8000] \"rpm\" X\n"
    " SG_ Temp : 16|8@1+ (1,-40) [-40|215] \"C\" X\n"
    "BO_ 416 GearBrake: 2 X\n"
    " SG_ Gear : 0|8@1+ (1,0) [0|6] \"\" X\n"
    " SG_ Brake : 8|1@1+ (1,0) [0|1] \"\" X\n"
    "BO_ 768 Muxed: 8 X\n"
    " SG_ Sel M : 0|8@1+ (1,0) [0|0] \"\" X\n"
    " SG_ A m1 : 8|8@1+ (1,0) [0|0] \"\" X\n"
    " SG_ B m2 : 8|8@1+ (0.5,0) [0|0] \"\" X\n"
    "BO_ 2566844672 Ext: 8 X\n"
    " SG_ V : 8|16@1+ (0.25,0) [0|0] \"\" X\n";

const TDbcDatabase& Db() {
  static const TDbcDatabase db = [] {
    std::string why;
    auto parsed = ParseDbc(Net, "net.dbc", &why);
    EXPECT_TRUE(parsed) << why;
    return parsed ? std::move(*parsed) : TDbcDatabase{};
  }();
  return db;
}

// A frame in a table: classic, received, channel 1, at ms, unless told.
struct Fx {
  uint32_t id = 0x100;
  std::vector<uint8_t> data{};
  double ms = 0;
  bool ext = false, rtr = false, fd = false, brs = false, err = false, tx = false;
  int chan = 1;
  int rtrLen = 0;
};

CanFrame Make(const Fx& x) {
  CanFrame f;
  f.id = x.id;
  f.timeUs = static_cast<int64_t>(x.ms * 1000);
  f.extended = x.ext;
  f.remote = x.rtr;
  f.fd = x.fd;
  f.brs = x.brs;
  f.error = x.err;
  f.sent = x.tx;
  f.chan = static_cast<uint8_t>(x.chan - 1);
  f.len = static_cast<uint8_t>(x.rtr ? x.rtrLen : static_cast<int>(x.data.size()));
  for (size_t i = 0; i < x.data.size(); ++i) f.data[i] = x.data[i];
  return f;
}

struct Case {
  const char* expr;
  std::vector<Fx> frames;
  const char* expect;  // one '1' (match) or '0' per frame
};

std::string RunOver(const char* text, const std::vector<Fx>& frames) {
  ExprError err;
  auto e = FrameExpr::Compile(text, &Db(), &err);
  if (!e) return "error: " + FormatExprError(text, err);
  std::string got;
  for (const auto& f : frames) got += e->Matches(Make(f)) ? '1' : '0';
  return got;
}

const Fx Eng1500{.id = 192, .data = {0xDC, 0x05, 90, 0, 0, 0, 0, 0}};  // 1500 rpm, 50 C
const Fx Eng3500{.id = 192, .data = {0xAC, 0x0D, 40, 0, 0, 0, 0, 0}};  // 3500 rpm, 0 C
const Fx Gear1{.id = 416, .data = {1, 0}};
const Fx Gear2{.id = 416, .data = {2, 1}};

TEST(FrameExpr, FieldsOperatorsAndPrecedence) {
  const std::vector<Case> cases = {
      // Identifiers in decimal and hex of either case, ranges, masks.
      {"id == 0x7DF", {{.id = 0x7DF}, {.id = 0x7DE}}, "10"},
      {"id == 0X7df", {{.id = 0x7DF}}, "1"},
      {"id == 2015", {{.id = 0x7DF}}, "1"},
      {"id in 0x100..0x1FF", {{.id = 0xFF}, {.id = 0x100}, {.id = 0x1FF}, {.id = 0x200}}, "0110"},
      {"id & 0x700 == 0x100", {{.id = 0x123}, {.id = 0x223}}, "10"},
      {"(id & 0xF0) == 0x20", {{.id = 0x123}, {.id = 0x113}}, "10"},
      {"id != 5", {{.id = 5}, {.id = 6}}, "01"},
      {"id < 0x10 or id >= 0x700", {{.id = 0xF}, {.id = 0x10}, {.id = 0x700}}, "101"},
      {"id > 1 and id <= 3", {{.id = 1}, {.id = 2}, {.id = 3}, {.id = 4}}, "0110"},
      // Flags, alone and compared.
      {"ext", {{.id = 0x100, .ext = true}, {.id = 0x100}}, "10"},
      {"ext == 0", {{.id = 0x100, .ext = true}, {.id = 0x100}}, "01"},
      {"rtr and len == 3", {{.rtr = true, .rtrLen = 3}, {.rtr = true, .rtrLen = 2}}, "10"},
      {"fd and brs", {{.fd = true, .brs = true}, {.fd = true}}, "10"},
      {"err", {{.err = true}, {}}, "10"},
      {"chan == 2", {{.chan = 2}, {.chan = 1}}, "10"},
      {"dir == tx", {{.tx = true}, {}}, "10"},
      {"dir == \"rx\"", {{.tx = true}, {}}, "01"},
      {"dir != rx", {{.tx = true}, {}}, "10"},
      {"len >= 2", {{.data = {1, 2}}, {.data = {1}}}, "10"},
      // Bytes: a byte the frame lacks fails every comparison, != included.
      {"data[1] == 0x34", {{.data = {0x12, 0x34}}, {.data = {0x12}}}, "10"},
      {"data[7] != 0", {{.data = {1, 2}}, {.data = {0, 0, 0, 0, 0, 0, 0, 9}}}, "01"},
      {"not data[7] == 0", {{.data = {1, 2}}, {.data = {0, 0, 0, 0, 0, 0, 0, 0}}}, "10"},
      {"data[0] > 0", {{.rtr = true, .rtrLen = 8}}, "0"},
      // Patterns: anywhere it fits, or from byte k only.
      {"data ~ \"12 ?? 34\"", {{.data = {0, 0x12, 0xFF, 0x34}}, {.data = {0x12, 0x34}}}, "10"},
      {"data ~ \"12??34\"", {{.data = {0x12, 0, 0x34}}}, "1"},
      {"data ~ \"aB\"", {{.data = {0xAB}}, {.data = {}}}, "10"},
      {"data[2..] ~ \"34\"", {{.data = {0x34, 0, 0x34}}, {.data = {0, 0, 0, 0x34}}}, "10"},
      {"data[1..] ~ \"01 02\"", {{.data = {0, 1, 2}}, {.data = {0, 1}}}, "10"},
      {"data ~ \"00\"", {{.rtr = true, .rtrLen = 1}}, "0"},
      // Precedence, loosest first: or, and, not, comparisons, &.
      {"id == 1 or id == 2 and ext", {{.id = 1}, {.id = 2}, {.id = 2, .ext = true}}, "101"},
      {"(id == 1 or id == 2) and ext", {{.id = 1, .ext = true}, {.id = 1}}, "10"},
      {"not id == 1 and ext", {{.id = 2, .ext = true}, {.id = 1, .ext = true}, {.id = 2}}, "100"},
      {"not not ext", {{.ext = true}}, "1"},
      // Numbers: negative and fractional.
      {"EngineData.Temp == -40", {{.id = 192, .data = {0, 0, 0}}}, "1"},
      {"EngineData.Temp in -45..-39.5", {{.id = 192, .data = {0, 0, 0}}}, "1"},
      {"GearBrake.Gear > 1.5", {Gear1, Gear2}, "01"},
      // Signals: names as the DBC spells them; absent signals fail.
      {"EngineData.EngineSpeed > 3000", {Eng1500, Eng3500, Gear1}, "010"},
      {"EngineData.EngineSpeed != 0", {Gear1, {.id = 192, .data = {1}}}, "00"},
      {"not EngineData.EngineSpeed > 3000", {Gear1, Eng3500}, "10"},
      {"Muxed.A == 7", {{.id = 768, .data = {1, 7}}, {.id = 768, .data = {2, 7}}}, "10"},
      {"Muxed.B == 3.5", {{.id = 768, .data = {1, 7}}, {.id = 768, .data = {2, 7}}}, "01"},
      {"Ext.V == 1",
       {{.id = 0x18FEF100, .data = {0, 4, 0}, .ext = true}, {.id = 0x18FEF100, .data = {0, 4, 0}}},
       "10"},
      {"msg == GearBrake", {Gear1, Eng1500, {.id = 416, .ext = true}}, "100"},
      {"msg == \"GearBrake\"", {Gear1}, "1"},
      {"msg != GearBrake", {Gear1, Eng1500, {.id = 0x555}}, "010"},
      // last(): latest value up to and including this frame, none before.
      {"EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1",
       {Eng3500, Gear1, Eng3500, Eng1500, Gear2, Eng3500},
       "001000"},
      {"last(GearBrake.Gear) == 2", {Gear2, Eng1500, Gear1}, "110"},
      {"last(GearBrake.Gear) != 5", {Eng1500, Gear1}, "01"},
      // time from the first frame; dt per channel and identifier.
      {"time >= 1.5", {{.ms = 1000}, {.ms = 2000}, {.ms = 2600}}, "001"},
      {"dt > 0.05",
       {{.id = 1, .ms = 0},
        {.id = 2, .ms = 10},
        {.id = 1, .ms = 100},
        {.id = 1, .ms = 120},
        {.id = 1, .ms = 130, .chan = 2},
        {.id = 1, .ms = 200, .chan = 2}},
       "001001"},
      {"dt != 1", {{.id = 1, .ms = 0}, {.id = 1, .ms = 500}}, "01"},
      {"not dt < 1", {{.id = 1, .ms = 0}, {.id = 1, .ms = 500}}, "10"},
      // An error frame has no identifier, length or data.
      {"id == 0 or len == 0", {{.id = 0, .err = true}}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunOver(c.expr, c.frames), c.expect) << c.expr;
}

// dt counts frames the caller leaves out as well: the expression sees them all.
TEST(FrameExpr, DtSeesEveryFrameShown) {
  ExprError err;
  auto e = FrameExpr::Compile("id == 1 and dt < 0.02", nullptr, &err);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->Matches(Make({.id = 1, .ms = 0})));
  EXPECT_FALSE(e->Matches(Make({.id = 2, .ms = 5})));
  EXPECT_TRUE(e->Matches(Make({.id = 1, .ms = 10})));
  e->Reset();
  EXPECT_FALSE(e->Matches(Make({.id = 1, .ms = 20})));  // first again after Reset
}

TEST(FrameExpr, Mistakes) {
  struct Bad {
    const char* expr;
    bool withDb;
    int column;
    const char* message;
  };
  const Bad cases[] = {
      {"id >", true, 5, "expected a number after '>'"},
      {"id > and ext", true, 6, "expected a number after '>'"},
      {"id == 0x", true, 9, "expected hex digits after '0x'"},
      {"id = 3", true, 4, "expected '=='"},
      {"", true, 1, "expected a condition"},
      {"id < 3 < 4", true, 8, "comparisons do not chain"},
      {"(id == 1", true, 9, "expected ')'"},
      {"id == 1)", true, 8, "expected 'and', 'or' or the end"},
      {"speed > 3", true, 1, "unknown field 'speed'"},
      {"data[64] == 1", true, 6, "expected a byte index 0..63"},
      {"data == 1", true, 6, "expected '[' or '~' after 'data'"},
      {"data ~ \"12 3\"", true, 12, "expected two hex digits or ?? in the pattern"},
      {"data ~ \"1g\"", true, 9, "expected two hex digits or ?? in the pattern"},
      {"data[2..] == 1", true, 11, "expected '~'"},
      {"dir == up", true, 8, "expected rx or tx"},
      {"dir > 1", true, 5, "expected '==' or '!=' after 'dir'"},
      {"id in 1", true, 8, "expected '..'"},
      {"id in ..3", true, 7, "expected a number after 'in'"},
      {"not", true, 4, "expected a condition after 'not'"},
      {"id == 1 and", true, 12, "expected a condition"},
      {"last(id) == 1", true, 6, "expected Message.Signal after 'last('"},
      {"(id == 1) & 3", true, 1, "expected a number before '&'"},
      {"id == \"7\"", true, 7, "expected a number after '=='"},
      {"EngineData.Speed > 1", true, 12,
       "message EngineData has no signal 'Speed'; closest: EngineSpeed, Temp"},
      {"EngnData.EngineSpeed > 1", true, 1, "unknown message 'EngnData'; closest: EngineData"},
      {"msg == GearBrak", true, 8, "unknown message 'GearBrak'; closest: GearBrake"},
      {"EngineData > 1", true, 1, "'EngineData' is a message"},
      {"EngineData.EngineSpeed > 1", false, 1, "a signal name needs a DBC file"},
      {"msg == GearBrake", false, 1, "msg needs a DBC file"},
      {"id > 1 #", true, 8, "unexpected '#'"},
      {"data ~ \"12 34", true, 8, "expected a closing '\"'"},
      {"id == 12abc", true, 9, "expected an operator after the number"},
      {"msg == \"Gear Brake\"", true, 9, "unknown message 'Gear Brake'; closest: GearBrake"},
  };
  for (const auto& c : cases) {
    ExprError err;
    auto e = FrameExpr::Compile(c.expr, c.withDb ? &Db() : nullptr, &err);
    EXPECT_FALSE(e) << c.expr;
    EXPECT_EQ(err.column, c.column) << c.expr << ": " << err.message;
    EXPECT_NE(err.message.find(c.message), std::string::npos)
        << c.expr << ": got \"" << err.message << "\"";
  }
}

// The compiler recurses on parentheses and `not`: a runaway expression is
// refused, not a crash.
TEST(FrameExpr, DeepNestingIsRefused) {
  const std::string deep = std::string(100000, '(') + "id == 1" + std::string(100000, ')');
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "not ";
  nots += "ext";
  for (const auto& text : {deep, nots}) {
    ExprError err;
    EXPECT_FALSE(FrameExpr::Compile(text, nullptr, &err));
    EXPECT_EQ(err.message, "nested too deeply");
  }
  ExprError err;
  auto fine = FrameExpr::Compile("((((id == 1)))) and not not not ext", nullptr, &err);
  ASSERT_TRUE(fine);
  CanFrame f;
  f.id = 1;
  EXPECT_TRUE(fine->Matches(f));
}

TEST(FrameExpr, ErrorShowsACaretUnderTheColumn) {
  ExprError err;
  ASSERT_FALSE(FrameExpr::Compile("id >", nullptr, &err));
  EXPECT_EQ(FormatExprError("id >", err), "id >\n    ^ expected a number after '>'");
}

}  // namespace
