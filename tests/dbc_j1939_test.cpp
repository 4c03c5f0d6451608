// J1939 by group number: the identifier's parts, which messages of a file
// are parameter groups, and a frame from any source (and, for PDU1, to any
// destination) finding its message while other files keep exact matching.
#include <gtest/gtest.h>

#include <string>

#include "dbc/dbc_codec.h"
#include "dbc/dbc_reader.h"
#include "dbc/j1939.h"

namespace {

TEST(J1939Id, SplitsAndJoinsTheIdentifier) {
  struct Case {
    uint32_t id;
    TJ1939Id parts;
  };
  const Case cases[] = {
      // PDU2: the PDU specific byte is the group extension; to everyone.
      {0x18FEF100, {6, 0x0FEF1, 0x00, 0xFF}},
      {0x0CF00417, {3, 0x0F004, 0x17, 0xFF}},
      // PDU1: the PDU specific byte is the destination, not in the number.
      {0x18EAFF21, {6, 0x0EA00, 0x21, 0xFF}},
      {0x18EA0021, {6, 0x0EA00, 0x21, 0x00}},
      {0x1CECF9FE, {7, 0x0EC00, 0xFE, 0xF9}},
      // Data page and extended data page are part of the number.
      {0x19FEF100, {6, 0x1FEF1, 0x00, 0xFF}},
      {0x1AEA0021, {6, 0x2EA00, 0x21, 0x00}},
      {0x03EF1234, {0, 0x3EF00, 0x34, 0x12}},
      // PF 239 is the last PDU1 format, 240 the first PDU2.
      {0x00EFAA01, {0, 0x0EF00, 0x01, 0xAA}},
      {0x00F0AA01, {0, 0x0F0AA, 0x01, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id));
    const TJ1939Id got = J1939Split(c.id);
    EXPECT_EQ(got.priority, c.parts.priority);
    EXPECT_EQ(got.pgn, c.parts.pgn);
    EXPECT_EQ(got.source, c.parts.source);
    EXPECT_EQ(got.destination, c.parts.destination);
    EXPECT_EQ(J1939PgnOf(c.id), c.parts.pgn);
    EXPECT_EQ(J1939IdOf(c.parts), c.id);
  }
  // A PDU2 identifier ignores a destination it cannot carry.
  EXPECT_EQ(J1939IdOf({6, 0x0FEF1, 0x00, 0x12}), 0x18FEF100u);
}

// EEC1 (PDU2, 61444) and a PDU1 request-like group (59904); a plain 29-bit
// message and an 11-bit one.
const std::string kMessages =
    "VERSION \"\"\n"
    "BU_: Engine\n"
    "BO_ 2364539904 EEC1: 8 Engine\n"
    " SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" Vector__XXX\n"
    "BO_ 2565472256 Req: 3 Engine\n"
    " SG_ RequestedPgn : 0|24@1+ (1,0) [0|16777215] \"\" Vector__XXX\n"
    "BO_ 2566849536 RawExt: 8 Engine\n"
    " SG_ A : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n"
    "BO_ 256 Std: 2 Engine\n"
    " SG_ B : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n";

// EEC1 and Req marked J1939 by their frame format, RawExt plain extended.
const std::string kMarked =
    kMessages +
    "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n"
    "BA_DEF_DEF_ \"VFrameFormat\" \"StandardCAN\";\n"
    "BA_ \"VFrameFormat\" BO_ 2364539904 3;\n"
    "BA_ \"VFrameFormat\" BO_ 2565472256 3;\n"
    "BA_ \"VFrameFormat\" BO_ 2566849536 1;\n";

// The same messages with no frame formats, in a J1939 network.
const std::string kNetwork =
    kMessages +
    "BA_DEF_ \"ProtocolType\" STRING;\n"
    "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n"
    "BA_DEF_DEF_ \"ProtocolType\" \"\";\n"
    "BA_ \"ProtocolType\" \"J1939\";\n"
    "BA_ \"VFrameFormat\" BO_ 2566849536 1;\n";

// No attributes at all: every message matches its identifier only.
const std::string& kPlain = kMessages;

TEST(J1939Dbc, MatchesByGroupNumberWhereTheFileSaysJ1939) {
  struct Case {
    uint32_t id;
    bool ext;
    const char* marked;  // message found in kMarked and kNetwork, "" none
    const char* plain;   // in kPlain
  };
  const Case cases[] = {
      // The identifiers as the file writes them.
      {0x0CF00400, true, "EEC1", "EEC1"},
      {0x18EA0000, true, "Req", "Req"},
      {0x18FF0400, true, "RawExt", "RawExt"},
      {0x100, false, "Std", "Std"},
      // EEC1 (PDU2) from other sources and with other priorities.
      {0x0CF00417, true, "EEC1", ""},
      {0x18F004FE, true, "EEC1", ""},
      // A PDU1 group to any destination from any source.
      {0x18EAFF21, true, "Req", ""},
      {0x18EA0017, true, "Req", ""},
      // Another group extension is another PDU2 group.
      {0x0CF00500, true, "", ""},
      // The data page makes another group.
      {0x0DF00400, true, "", ""},
      // A message marked as plain extended CAN matches exactly.
      {0x18FF0401, true, "", ""},
      // 11-bit frames never match by group number.
      {0x101, false, "", ""},
      {0x400, false, "", ""},
  };
  std::string why;
  const auto marked = ParseDbc(kMarked, "marked.dbc", &why);
  ASSERT_TRUE(marked) << why;
  const auto network = ParseDbc(kNetwork, "network.dbc", &why);
  ASSERT_TRUE(network) << why;
  const auto plain = ParseDbc(kPlain, "plain.dbc", &why);
  ASSERT_TRUE(plain) << why;
  EXPECT_TRUE(marked->warnings.empty());
  EXPECT_TRUE(network->warnings.empty());
  const auto nameOf = [](const TDbcMessage* m) { return m ? m->name : std::string(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id));
    EXPECT_EQ(nameOf(marked->FindMessage(c.id, c.ext)), c.marked);
    EXPECT_EQ(nameOf(network->FindMessage(c.id, c.ext)), c.marked);
    EXPECT_EQ(nameOf(plain->FindMessage(c.id, c.ext)), c.plain);
  }
  for (const auto* db : {&*marked, &*network}) {
    EXPECT_TRUE(db->FindMessage("EEC1")->j1939);
    EXPECT_TRUE(db->FindMessage("Req")->j1939);
    EXPECT_FALSE(db->FindMessage("RawExt")->j1939);
    EXPECT_FALSE(db->FindMessage("Std")->j1939);
  }
}

TEST(J1939Dbc, TheExactIdentifierWinsOverTheGroup) {
  // Two senders of one group with different layouts.
  const char text[] =
      "VERSION \"\"\n"
      "BU_: A B\n"
      "BO_ 2364539905 FromA: 8 A\n"
      " SG_ X : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n"
      "BO_ 2364539906 FromB: 8 B\n"
      " SG_ Y : 8|8@1+ (1,0) [0|255] \"\" Vector__XXX\n"
      "BA_DEF_DEF_ \"VFrameFormat\" \"J1939PG\";\n";
  std::string why;
  const auto db = ParseDbc(text, "two.dbc", &why);
  ASSERT_TRUE(db) << why;
  EXPECT_EQ(db->FindMessage(0x0CF00401, true)->name, "FromA");
  EXPECT_EQ(db->FindMessage(0x0CF00402, true)->name, "FromB");
  EXPECT_EQ(db->FindMessage(0x0CF00403, true)->name, "FromA");  // the first of the group
}

TEST(J1939Dbc, DecodesAFrameFromAnotherSource) {
  std::string why;
  const auto db = ParseDbc(kMarked, "marked.dbc", &why);
  ASSERT_TRUE(db) << why;
  const uint8_t data[8] = {0, 0, 0, 0x40, 0x1F, 0, 0, 0};  // 8000 * 0.125 = 1000 rpm
  TDecodedFrame out;
  ASSERT_TRUE(DecodeFrame(*db, 0x0CF00433, true, data, out));
  ASSERT_EQ(out.signals.size(), 1u);
  EXPECT_DOUBLE_EQ(out.signals[0].value, 1000.0);
}

}  // namespace
