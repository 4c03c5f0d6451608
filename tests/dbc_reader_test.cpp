// The DBC reader: a file with every section real files carry (the unused
// ones skipped whole), malformed lines with the line they are reported at,
// what is skipped with a warning while the rest loads, and the text encoding.
#include "dbc/dbc_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

// Line numbers matter below: keep one statement per line as written.
const char kFull[] =
    "VERSION \"12.3\"\n"                                                         // 1
    "\n"                                                                         // 2
    "NS_ :\n"                                                                    // 3
    "\tNS_DESC_\n"                                                               // 4
    "\tCM_\n"                                                                    // 5
    "\tBA_DEF_DEF_\n"                                                            // 6
    "\tSG_MUL_VAL_\n"                                                            // 7
    "\n"                                                                         // 8
    "BS_:\n"                                                                     // 9
    "\n"                                                                         // 10
    "BU_: Engine Gateway Dash\n"                                                 // 11
    "VAL_TABLE_ OnOff 1 \"On\" 0 \"Off\" ;\n"                                    // 12
    "\n"                                                                         // 13
    "BO_ 2566844672 EEC1: 8 Engine\n"                                            // 14
    " SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" Gateway,Dash\n"  // 15
    " SG_ Torque : 15|8@0- (1,-125) [-125|125] \"%\"  Dash\n"                    // 16
    " SG_ Mode M : 0|4@1+ (1,0) [0|15] \"\" Vector__XXX\n"                       // 17
    " SG_ Temp m2 : 4|4@1+ (1E-001,-4.5E+001) [-40|200] \"\xC2\xB0"
    "C\" Dash\n"                                                                    // 18
    "\n"                                                                            // 19
    "BO_ 100 Plain: 2 Vector__XXX\n"                                                // 20
    " SG_ Level : 0|16@1+ (1,0) [0|0] \"\" Gateway\n"                               // 21
    "\n"                                                                            // 22
    "BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n"                   // 23
    " SG_ Orphan : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"                           // 24
    "\n"                                                                            // 25
    "BO_TX_BU_ 2566844672 : Engine,Gateway;\n"                                      // 26
    "EV_ EnvSpeed: 0 [0|100] \"km/h; fast\" 0 1 DUMMY_NODE_VECTOR0 Vector__XXX;\n"  // 27
    "ENVVAR_DATA_ EnvData: 4;\n"                                                    // 28
    "SGTYPE_ TypeA : 8@1+ (1,0) [0|255] \"\" 0, OnOff;\n"                           // 29
    "CM_ \"The whole network; with a \\\"quote\\\"\";\n"                            // 30
    "CM_ BU_ Engine \"the engine ECU\";\n"                                          // 31
    "CM_ BO_ 2566844672 \"Electronic engine controller 1\n"                         // 32
    "second line; BO_ 100 Fake: 8 X\n"                                              // 33
    "SG_ Fake : 0|8@1+ (1,0) [0|0] \\\"\\\" X\";\n"                                 // 34
    "CM_ SG_ 2566844672 EngineSpeed \"Crank speed\";\n"                             // 35
    "CM_ SG_ 3221225472 Orphan \"not in any frame\";\n"                             // 36
    "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\n"                                // 37
    "BA_DEF_ BO_ \"VFrameFormat\" ENUM "
    "\"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n"                      // 38
    "BA_DEF_ SG_ \"GenSigStartValue\" FLOAT -1E+099 1E+099;\n"                         // 39
    "BA_DEF_  \"BusType\" STRING ;\n"                                                  // 40
    "BA_DEF_DEF_ \"GenMsgCycleTime\" 0;\n"                                             // 41
    "BA_DEF_DEF_ \"BusType\" \"CAN; really\";\n"                                       // 42
    "BA_DEF_REL_ BU_SG_REL_ \"GenSigTimeoutTime\" INT 0 65535;\n"                      // 43
    "BA_ \"BusType\" \"CAN\";\n"                                                       // 44
    "BA_ \"GenMsgCycleTime\" BO_ 2566844672 20;\n"                                     // 45
    "BA_ \"VFrameFormat\" BO_ 2566844672 3;\n"                                         // 46
    "BA_ \"GenSigStartValue\" SG_ 2566844672 EngineSpeed 0;\n"                         // 47
    "BA_ \"GenMsgCycleTime\" BO_ 100 1000;\n"                                          // 48
    "BA_REL_ \"GenSigTimeoutTime\" BU_SG_REL_ Dash SG_ 2566844672 EngineSpeed 500;\n"  // 49
    "VAL_ 2566844672 Mode 2 \"Warm\" 0 \"Off\" -1 \"Bad\" 1 \"Run\" ;\n"               // 50
    "VAL_ EnvSpeed 0 \"Zero\";\n"                                                      // 51
    "SIG_GROUP_ 2566844672 Group1 1 : EngineSpeed Torque;\n"                           // 52
    "SIG_VALTYPE_ 100 Level : 0;\n"                                                    // 53
    "SG_MUL_VAL_ 2566844672 Temp Mode 2-3, 7-9;\n"                                     // 54
    "CAT_DEF_ 1 Cat 0;\n"                                                              // 55
    "FILTER 0 EnvSpeed;\n"                                                             // 56
    "SIG_TYPE_REF_ 2566844672 Torque : TypeA;\n"                                       // 57
    "BU_SG_REL_ Dash SG_ 2566844672 EngineSpeed;\n";                                   // 58

TEST(DbcReader, ReadsWhatItUsesAndSkipsTheRestWhole) {
  std::string why;
  const auto db = ParseDbc(kFull, "full.dbc", &why);
  ASSERT_TRUE(db) << why;
  EXPECT_EQ(db->warnings, std::vector<std::string>{});
  EXPECT_EQ(db->version, "12.3");
  EXPECT_EQ(db->nodes, (std::vector<std::string>{"Engine", "Gateway", "Dash"}));
  EXPECT_EQ(db->comment, "The whole network; with a \"quote\"");
  ASSERT_EQ(db->valueTables.size(), 1u);
  EXPECT_EQ(db->valueTables[0].name, "OnOff");
  EXPECT_EQ(db->valueTables[0].labels[0].label, "Off");

  // The pseudo-message of unplaced signals is no frame; the fake BO_ and SG_
  // lines inside the comment are text.
  ASSERT_EQ(db->messages.size(), 2u);
  const TDbcMessage& eec1 = db->messages[0];
  EXPECT_EQ(eec1.name, "EEC1");
  EXPECT_EQ(eec1.id, 0x18FEF100u);
  EXPECT_TRUE(eec1.extended);
  EXPECT_EQ(eec1.length, 8);
  EXPECT_EQ(eec1.line, 14);
  EXPECT_EQ(eec1.transmitter, "Engine");
  EXPECT_EQ(eec1.senders, (std::vector<std::string>{"Engine", "Gateway"}));
  EXPECT_EQ(eec1.comment,
            "Electronic engine controller 1\nsecond line; BO_ 100 Fake: 8 X\n"
            "SG_ Fake : 0|8@1+ (1,0) [0|0] \"\" X");
  EXPECT_EQ(eec1.cycleTimeMs, 20);
  EXPECT_EQ(eec1.frameFormat, "J1939PG");
  ASSERT_EQ(eec1.signals.size(), 4u);

  const TDbcSignal& speed = eec1.signals[0];
  EXPECT_EQ(speed.name, "EngineSpeed");
  EXPECT_EQ(speed.startBit, 24);
  EXPECT_EQ(speed.length, 16);
  EXPECT_EQ(speed.order, TByteOrder::Intel);
  EXPECT_EQ(speed.kind, TValueKind::Unsigned);
  EXPECT_EQ(speed.factor, 0.125);
  EXPECT_EQ(speed.maximum, 8031.875);
  EXPECT_EQ(speed.unit, "rpm");
  EXPECT_EQ(speed.receivers, (std::vector<std::string>{"Gateway", "Dash"}));
  EXPECT_EQ(speed.comment, "Crank speed");
  EXPECT_EQ(speed.line, 15);

  const TDbcSignal& torque = eec1.signals[1];
  EXPECT_EQ(torque.order, TByteOrder::Motorola);
  EXPECT_EQ(torque.kind, TValueKind::Signed);
  EXPECT_EQ(torque.offset, -125);
  EXPECT_EQ(torque.minimum, -125);
  EXPECT_EQ(torque.unit, "%");

  const TDbcSignal& mode = eec1.signals[2];
  EXPECT_TRUE(mode.isSwitch);
  EXPECT_TRUE(mode.receivers.empty());
  ASSERT_EQ(mode.labels.size(), 4u);
  EXPECT_EQ(mode.labels[0].value, -1);
  EXPECT_EQ(mode.LabelOf(-1), "Bad");
  EXPECT_EQ(mode.LabelOf(2), "Warm");
  EXPECT_EQ(mode.LabelOf(3), "");

  const TDbcSignal& temp = eec1.signals[3];
  EXPECT_EQ(temp.unit,
            "\xC2\xB0"
            "C");
  EXPECT_EQ(temp.factor, 0.1);
  EXPECT_EQ(temp.offset, -45);
  EXPECT_EQ(temp.muxSwitch, 2);
  ASSERT_EQ(temp.muxRanges.size(), 2u);
  EXPECT_EQ(temp.muxRanges[1].lo, 7);
  EXPECT_EQ(temp.muxRanges[1].hi, 9);

  const TDbcMessage& plain = db->messages[1];
  EXPECT_FALSE(plain.extended);
  EXPECT_EQ(plain.id, 100u);
  EXPECT_EQ(plain.transmitter, "");
  EXPECT_EQ(plain.cycleTimeMs, 1000);
  EXPECT_EQ(plain.frameFormat, "");
  EXPECT_EQ(db->FindMessage(100, false), &plain);
  EXPECT_EQ(db->FindMessage("EEC1"), &eec1);
}

// Files by other tools: an NS_ list that is not indented, limits beyond a
// double, a last line without its line end, receivers without commas.
TEST(DbcReader, ReadsWhatOtherToolsWrite) {
  const char text[] =
      "NS_ :\nCM_\nBA_DEF_\nVAL_\n\nBS_:\nBU_: A B\n"
      "BO_ 1 M: 8 A\n"
      " SG_ S : 0|8@1- (1,0) [-1.8E+308|1.8E+308] \"\" A B\n"
      " SG_ T : 8|8@1+ (1,0) [0|1E-400] \"\" A";
  std::string why;
  const auto db = ParseDbc(text, "o.dbc", &why);
  ASSERT_TRUE(db) << why;
  EXPECT_EQ(db->nodes, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(db->messages.at(0).signals.size(), 2u);
  const TDbcSignal& s = db->messages[0].signals[0];
  EXPECT_EQ(s.minimum, -HUGE_VAL);
  EXPECT_EQ(s.maximum, HUGE_VAL);
  EXPECT_EQ(s.receivers, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(db->messages[0].signals[1].maximum, 0);
  EXPECT_EQ(db->messages[0].signals[1].receivers, std::vector<std::string>{"A"});
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

struct BadCase {
  const char* text;
  int line;
  const char* says;
};

// Refused whole: no DBC at all (it does not start with a section), a string
// never closed (nothing after it can be split into tokens), or statements
// that cannot be read and no message left to use.
TEST(DbcReader, WhatIsNoDbcOrHoldsNoReadableMessageIsRefusedAtItsLine) {
  using namespace std::string_literals;  // the picture's zero bytes
  const struct {
    std::string text;
    int line;
    const char* says;
  } cases[] = {
      {"BO_ 100 M 8 N\n", 1, "expected ':' after the message name, found '8'"},
      {"BO_ M: 8 N\n", 1, "expected the message identifier, found 'M'"},
      {"\n\nBO_ 4294967296 M: 8 N\n", 3, "above 32 bits"},
      {"BO_ 100 M: x N\n", 1, "expected the message length"},
      {"BO_ 100 M: 8.5 N\n", 1, "a whole number"},
      {" SG_ S : 0|8@1+ (1,0) [0|0] \"\" N\n", 1, "SG_ outside a message"},
      {"@\n", 1, "expected a section keyword (BO_, SG_, CM_, ...), found '@'"},
      {"\"text\"\n", 1, "found a string"},
      {"VERSION 12\n", 1, "expected the version string"},
      // The first failure is named, though later lines fail too.
      {"VERSION \"\"\nBO_ 1 A 8 N\nBO_ 2 B 8 N\n", 2, "expected ':' after the message name"},
      // Not a DBC: a text, a picture, a second line of prose that has a keyword.
      {"\n\nLorem ipsum dolor sit amet;\nBO_ 1 M: 8 N\n", 3,
       "expected a section keyword (BO_, SG_, CM_, ...), found 'Lorem'"},
      {"\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR\x00\x00\x00\x10"s, 1, "expected a section keyword"},
      {"VERSION \"\"\nBO_ 1 M: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] \"unit N\n\n\n", 3,
       "a string begun here is not closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    EXPECT_FALSE(ParseDbc(c.text, "bad.dbc", &why));
    const std::string prefix = "bad.dbc:" + std::to_string(c.line) + ": ";
    EXPECT_EQ(why.substr(0, prefix.size()), prefix) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

// A statement that cannot be read is skipped with one warning that names its
// line and what went; the statements after it load.
TEST(DbcReader, ABrokenStatementIsSkippedWithAWarningNamingItsLine) {
  const std::string before = "VERSION \"\"\n\nBO_ 100 M: 8 N\n";  // the case starts at line 4
  const std::string after =
      "BO_ 200 After: 8 N\n"
      " SG_ A : 0|8@1+ (1,0) [0|0] \"\" N\n"
      "VAL_ 200 A 1 \"One\";\n";
  const BadCase cases[] = {
      {" SG_ S : 0 8@1+ (1,0) [0|0] \"\" N\n", 4,
       "expected '|' between start bit and length, found '8'; signal S skipped"},
      {" SG_ S : 0|8@2+ (1,0) [0|0] \"\" N\n", 4, "byte order 0 (Motorola) or 1 (Intel)"},
      {" SG_ S : 0|8@1* (1,0) [0|0] \"\" N\n", 4, "expected '+' (unsigned) or '-' (signed)"},
      {" SG_ S : 0|8@1+ (1;0) [0|0] \"\" N\n", 4, "expected ',' between factor and offset"},
      {" SG_ S : 0|8@1+ (1,0 [0|0] \"\" N\n", 4, "expected ')' after the offset"},
      {" SG_ S : 0|8@1+ (1,0) [0|0] N\n", 4, "expected the unit string"},
      {" SG_ S : 0|8@1+ (1,0) [0|0] \"\" 5\n", 4, "expected a receiving node"},
      {" SG_ S x3 : 0|8@1+ (1,0) [0|0] \"\" N\n", 4, "multiplexer mark"},
      {" SG_ S mM : 0|8@1+ (1,0) [0|0] \"\" N\n", 4, "multiplexer mark"},
      {" SG_ S : 0|8@1+ (1,abc) [0|0] \"\" N\n", 4, "expected the offset, found 'abc'"},
      {" SG_ : 0|8@1+ (1,0) [0|0] \"\" N\n", 4, "expected the signal name, found ':'; this SG_"},
      {"BO_ 300 M2 8 N\n SG_ Lost : 0|8@1+ (1,0) [0|0] \"\" N\nVAL_ 300 Lost 1 \"x\";\n", 4,
       "expected ':' after the message name, found '8'; message M2 and its signals skipped"},
      {"CM_ \"x\";\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" N\n", 5, "SG_ outside a message"},
      {"CM_ XX_ 100 \"c\";\n", 4, "expected a string or BU_, BO_, SG_, EV_ after CM_"},
      {"CM_ BO_ 100 \"c\" x;\n", 4, "expected ';' to end CM_, found 'x'; this comment skipped"},
      {"VAL_ 100 S 1 One;\n", 4, "expected the label string, found 'One'; these value labels"},
      {"VAL_ 100 S 1.5 \"x\";\n", 4, "whole number"},
      {"SIG_VALTYPE_ 100 S : 3;\n", 4, "value type 0 (integer), 1 (float) or 2 (double)"},
      {"SG_MUL_VAL_ 100 T S 5-3;\n", 4, "the switch value range 5-3 is reversed"},
      {"BA_ \"GenMsgCycleTime\" XY_ 100 10;\n", 4,
       "expected BU_, BO_, SG_ or EV_ after the attribute name, found 'XY_'; this attribute"},
      {"BA_ \"GenMsgCycleTime\" BO_ 100 0x64;\n", 4, "expected the attribute value"},
      {"; 12 ;\n", 4, "expected a section keyword (BO_, SG_, CM_, ...), found ';'; everything"},
  };
  for (const auto& c : cases) {
    const std::string text = before + c.text + after;
    SCOPED_TRACE(text);
    std::string why;
    const auto db = ParseDbc(text, "w.dbc", &why);
    ASSERT_TRUE(db) << why;
    ASSERT_EQ(db->warnings.size(), 1u) << Joined(db->warnings);
    const std::string prefix = "w.dbc:" + std::to_string(c.line) + ": ";
    EXPECT_EQ(db->warnings[0].substr(0, prefix.size()), prefix) << db->warnings[0];
    EXPECT_NE(db->warnings[0].find(c.says), std::string::npos) << db->warnings[0];
    // The rest is there: the message before, and all that follows.
    ASSERT_TRUE(db->FindMessage("M"));
    EXPECT_EQ(db->FindMessage("M")->comment, "");
    EXPECT_EQ(db->FindMessage("M")->cycleTimeMs, std::nullopt);
    EXPECT_EQ(db->FindMessage("M2"), nullptr);
    const TDbcMessage* next = db->FindMessage("After");
    ASSERT_TRUE(next);
    ASSERT_EQ(next->signals.size(), 1u);
    EXPECT_EQ(next->signals[0].LabelOf(1), "One");
  }
}

// Real files as other tools write and read them: names that start with a
// digit, and statements whose last ";" is missing (a section keyword at the
// start of the next line, or the end of the file, ends them).
TEST(DbcReader, NamesThatStartWithADigitAndAMissingSemicolonLoad) {
  const char text[] =
      "VERSION \"\"\n"
      "BU_: 1ECU XXX\n"
      "BO_ 1275 2017_5: 8 1ECU\n"
      " SG_ 0_COUNTER : 35|4@0+ (1,0) [0|15] \"\" XXX\n"
      " SG_ 1E5x : 0|8@1+ (1E-1,0) [0|0] \"\" 1ECU,XXX\n"
      " SG_ F : 8|32@1- (1,0) [0|0] \"\" XXX\n"
      "BO_ 2147484448 3rd: 8 XXX\n"
      " SG_ Mode M : 0|2@1+ (1,0) [0|3] \"\" XXX\n"
      " SG_ 2nd m1 : 8|8@1+ (1,0) [0|0] \"\" XXX\n"
      "BO_TX_BU_ 1275 : 1ECU,XXX\n"
      "CM_ SG_ 1275 0_COUNTER \"rolls over\"\n"
      "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535\n"
      "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\"\n"
      "BA_DEF_DEF_ \"GenMsgCycleTime\" 0\n"
      "BA_ \"GenMsgCycleTime\" BO_ 1275 100\n"
      "BA_ \"VFrameFormat\" BO_ 2147484448 1\n"
      "VAL_ 1275 0_COUNTER 0 \"Zero\" 15 \"Wrap\"\n"
      "VAL_ 2147484448 Mode 0 \"Off\" 1 \"On\"\n"
      "  SIG_VALTYPE_ 1275 F : 1\n"
      "SG_MUL_VAL_ 2147484448 2nd Mode 1-2\n"
      "VAL_TABLE_ OnOff 0 \"Off\" 1 \"On\"";  // the file ends here
  std::string why;
  const auto db = ParseDbc(text, "d.dbc", &why);
  ASSERT_TRUE(db) << why;
  EXPECT_EQ(db->warnings, std::vector<std::string>{});
  EXPECT_EQ(db->nodes, (std::vector<std::string>{"1ECU", "XXX"}));
  ASSERT_EQ(db->messages.size(), 2u);
  const TDbcMessage& m = db->messages[0];
  EXPECT_EQ(m.name, "2017_5");
  EXPECT_EQ(m.transmitter, "1ECU");
  EXPECT_EQ(m.senders, (std::vector<std::string>{"1ECU", "XXX"}));
  EXPECT_EQ(m.cycleTimeMs, 100);
  ASSERT_EQ(m.signals.size(), 3u);
  EXPECT_EQ(m.signals[0].name, "0_COUNTER");
  EXPECT_EQ(m.signals[0].startBit, 35);
  EXPECT_EQ(m.signals[0].comment, "rolls over");
  EXPECT_EQ(m.signals[0].LabelOf(15), "Wrap");
  EXPECT_EQ(m.signals[1].name, "1E5x");
  EXPECT_EQ(m.signals[1].factor, 0.1);
  EXPECT_EQ(m.signals[1].receivers, (std::vector<std::string>{"1ECU", "XXX"}));
  EXPECT_EQ(m.signals[2].kind, TValueKind::Float32);
  EXPECT_EQ(db->messages[1].name, "3rd");
  EXPECT_EQ(db->messages[1].frameFormat, "ExtendedCAN");
  ASSERT_EQ(db->messages[1].signals.size(), 2u);
  EXPECT_EQ(db->messages[1].signals[1].name, "2nd");
  EXPECT_EQ(db->messages[1].signals[1].muxRanges.at(0).hi, 2);
  ASSERT_EQ(db->valueTables.size(), 1u);
  EXPECT_EQ(db->valueTables[0].labels.size(), 2u);
}

TEST(DbcReader, WhatCanBeSkippedSafelyBecomesAWarning) {
  const char text[] =
      "BO_ 100 M: 2 N\n"                               // 1
      " SG_ Fits : 0|16@1+ (1,0) [0|0] \"\" N\n"       // 2
      " SG_ TooFar : 8|9@1+ (1,0) [0|0] \"\" N\n"      // 3
      " SG_ MotoTooFar : 8|2@0+ (1,0) [0|0] \"\" N\n"  // 4: bits 8, then 23
      " SG_ Zero : 0|0@1+ (1,0) [0|0] \"\" N\n"        // 5
      " SG_ Fits : 0|8@1+ (1,0) [0|0] \"\" N\n"        // 6
      "BO_ 100 Again: 8 N\n"                           // 7
      " SG_ Lost : 0|8@1+ (1,0) [0|0] \"\" N\n"        // 8
      "BO_ 2048 TooBig: 8 N\n"                         // 9
      "BO_ 101 Long: 65 N\n"                           // 10
      "BO_ 102 F: 8 N\n"                               // 11
      " SG_ Half : 0|16@1+ (1,0) [0|0] \"\" N\n"       // 12
      " SG_ Sub m1 : 16|8@1+ (1,0) [0|0] \"\" N\n"     // 13
      " SG_ Ok : 24|8@1+ (1,0) [0|0] \"\" N\n"         // 14
      "NEW_THING_ 1 2 3;\n"                            // 15
      "VAL_ 102 Missing 1 \"x\";\n"                    // 16
      "VAL_ 999 Missing 1 \"x\";\n"                    // 17
      "VAL_ 100 Zero 1 \"x\";\n"                       // 18
      "SIG_VALTYPE_ 102 Half : 1;\n"                   // 19
      "BA_ \"GenMsgCycleTime\" BO_ 102 12.5;\n";       // 20
  std::string why;
  const auto db = ParseDbc(text, "w.dbc", &why);
  ASSERT_TRUE(db) << why;
  const std::vector<std::string> want = {
      "w.dbc:5: signal Zero skipped: its length 0 is not 1 to 64 bits",
      "w.dbc:6: signal Fits skipped: message M already has a signal of that name",
      "w.dbc:7: message Again skipped: message M (line 1) has the same identifier",
      "w.dbc:9: message TooBig skipped: its identifier 2048 is above 0x7FF but bit 31 (extended "
      "frame) is not set",
      "w.dbc:10: message Long skipped: its length 65 is above 64 bytes",
      "w.dbc:15: unknown section NEW_THING_ skipped",
      "w.dbc:16: labels for signal Missing, which message F does not have, skipped",
      "w.dbc:17: labels for identifier 999, which no message has, skipped",
      "w.dbc:20: cycle time of message F is no whole number of ms; skipped",
      "w.dbc:3: signal TooFar skipped: it does not fit in the 2 bytes of message M",
      "w.dbc:4: signal MotoTooFar skipped: it does not fit in the 2 bytes of message M",
      "w.dbc:12: signal Half skipped: a float needs 32 bits, it has 16",
      "w.dbc:13: signal Sub skipped: message F has no multiplexer switch (M)",
  };
  EXPECT_EQ(db->warnings, want);
  // The rest is there.
  ASSERT_EQ(db->messages.size(), 2u);
  ASSERT_EQ(db->messages[0].signals.size(), 1u);
  EXPECT_EQ(db->messages[0].signals[0].name, "Fits");
  EXPECT_EQ(db->messages[0].signals[0].length, 16);
  ASSERT_EQ(db->messages[1].signals.size(), 1u);
  EXPECT_EQ(db->messages[1].signals[0].name, "Ok");
}

TEST(DbcReader, MultiplexerChainsThatCannotWorkAreSkipped) {
  const char text[] =
      "BO_ 100 M: 8 N\n"                           // 1
      " SG_ A M : 0|8@1+ (1,0) [0|0] \"\" N\n"     // 2
      " SG_ B M : 8|8@1+ (1,0) [0|0] \"\" N\n"     // 3
      " SG_ C m1 : 16|8@1+ (1,0) [0|0] \"\" N\n"   // 4: two switches, which?
      " SG_ D m1 : 24|8@1+ (1,0) [0|0] \"\" N\n"   // 5: SG_MUL_VAL_ says B
      " SG_ E m1M : 32|8@1+ (1,0) [0|0] \"\" N\n"  // 6: E and F select each other
      " SG_ F m1M : 40|8@1+ (1,0) [0|0] \"\" N\n"  // 7
      " SG_ G m1 : 48|8@1+ (1,0) [0|0] \"\" N\n"   // 8: under F, which goes
      " SG_ H m1 : 56|8@1+ (1,0) [0|0] \"\" N\n"   // 9: names a missing switch
      "SG_MUL_VAL_ 100 D B 1-1;\n"
      "SG_MUL_VAL_ 100 E F 1-1;\n"
      "SG_MUL_VAL_ 100 F E 1-1;\n"
      "SG_MUL_VAL_ 100 G F 1-1;\n"
      "SG_MUL_VAL_ 100 H Nope 1-1;\n";
  std::string why;
  const auto db = ParseDbc(text, "m.dbc", &why);
  ASSERT_TRUE(db) << why;
  const std::vector<std::string> want = {
      "m.dbc:4: signal C skipped: message M has several switches (M) and no SG_MUL_VAL_ says "
      "which is its",
      "m.dbc:9: signal H skipped: its multiplexer switch Nope is not in message M",
      "m.dbc:6: signal E skipped: its multiplexer chain runs in a circle",
      "m.dbc:7: signal F skipped: its multiplexer chain runs in a circle",
      "m.dbc:8: signal G skipped: its multiplexer chain runs in a circle",
  };
  EXPECT_EQ(db->warnings, want);
  std::vector<std::string> names;
  for (const auto& s : db->messages[0].signals) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "D"}));
  EXPECT_EQ(db->messages[0].signals[2].muxSwitch, 1);
}

TEST(DbcReader, TextIsLatin1OrUtf8AndBecomesUtf8) {
  const std::string sg = " SG_ T : 0|8@1+ (1,0) [0|0] \"";
  const std::string tail = "\" N\n";
  struct {
    const char* name;
    std::string bytes;  // the unit as the file holds it
    std::string unit;   // as UTF-8
  } const cases[] = {
      {"Latin-1 degree",
       "\xB0"
       "C",
       "\xC2\xB0"
       "C"},
      {"UTF-8 degree",
       "\xC2\xB0"
       "C",
       "\xC2\xB0"
       "C"},
      {"Latin-1 that starts like UTF-8", "\xC3\x28", "\xC3\x83("},
      {"UTF-8 three bytes", "\xE2\x84\x83", "\xE2\x84\x83"},  // ℃
      {"overlong form is Latin-1", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto db = ParseDbc("BO_ 1 M: 8 N\n" + sg + c.bytes + tail, "u.dbc", &why);
    ASSERT_TRUE(db) << why;
    EXPECT_EQ(db->messages.at(0).signals.at(0).unit, c.unit);
  }
  std::string why;
  const auto bom = ParseDbc(
      "\xEF\xBB\xBF"
      "VERSION \"1\"\n",
      "b.dbc", &why);
  ASSERT_TRUE(bom) << why;
  EXPECT_EQ(bom->version, "1");
}

TEST(DbcReader, AFileThatCannotBeReadSaysWhy) {
  std::string why;
  EXPECT_FALSE(ReadDbcFile("/nonexistent/x.dbc", &why));
  EXPECT_EQ(why, "/nonexistent/x.dbc: No such file or directory");
}

// Only a regular file of at most DbcFileMaxBytes is read: a folder (named
// like a DBC file) or a device that never ends is refused at once, naming
// it, where a read would fail in the middle or fill the memory.
TEST(DbcReader, WhatIsNoRegularFileOrTooLargeIsRefusedBeforeAnyRead) {
  namespace fs = std::filesystem;
  const fs::path dir = MakeTempFolder("dbc_reader_test");
  const fs::path folder = dir / "x.dbc";
  fs::create_directory(folder);
  const fs::path huge = dir / "huge.dbc";
  std::ofstream(huge) << "VERSION \"\"\n";
  fs::resize_file(huge, DbcFileMaxBytes + 1);  // sparse: nothing is written
  const fs::path good = dir / "good.dbc";
  std::ofstream(good, std::ios::binary) << "BO_ 1 M: 8 N\n";
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {folder.string(), "Is a directory"},
      {huge.string(), "larger than 64 MiB"},
#ifndef _WIN32
      {"/dev/zero", "not a regular file"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    std::string bytes = "left";
    EXPECT_FALSE(ReadDbcBytes(c.path, &bytes, &why));
    EXPECT_EQ(why.substr(0, c.path.size() + 2), c.path + ": ") << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(ReadDbcFile(c.path, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  std::string why;
  std::string bytes;
  ASSERT_TRUE(ReadDbcBytes(good.string(), &bytes, &why)) << why;
  EXPECT_EQ(bytes, "BO_ 1 M: 8 N\n");
  const auto db = ReadDbcFile(good.string(), &why);
  ASSERT_TRUE(db) << why;
  EXPECT_EQ(db->messages.size(), 1u);
  fs::remove_all(dir);
}

}  // namespace
