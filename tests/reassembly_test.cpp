// Reassembly in the trace: J1939 transport (broadcast and connection mode)
// and ISO-TP on identifier pairs, against frames worked by hand; a
// reassembled J1939 message decodes through the DBC by its group number.
#include "diag/reassembly.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "dbc/dbc_codec.h"
#include "dbc/dbc_reader.h"
#include "sim/sim_bus.h"

namespace {

struct F {
  uint32_t id;
  std::vector<uint8_t> data;
  uint8_t chan = 0;
};

CanFrame Frame(const F& f, bool extended, int64_t t) {
  CanFrame c;
  c.timeUs = t;
  c.id = f.id;
  c.extended = extended;
  c.chan = f.chan;
  c.len = static_cast<uint8_t>(f.data.size());
  c.fd = f.data.size() > 8;
  std::copy(f.data.begin(), f.data.end(), c.data);
  return c;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back(static_cast<uint8_t>(x));
  return v;
}

struct J1939Want {
  TReassembled::Kind kind;
  uint32_t pgn;
  uint8_t source;
  uint8_t destination;
  uint32_t id;
  std::vector<uint8_t> data;
  int64_t timeUs;  // the completing frame's index
};

const auto kBam = TReassembled::Kind::J1939Broadcast;
const auto kConn = TReassembled::Kind::J1939Connection;

TEST(J1939Reassembly, TransportMessagesWorkedByHand) {
  struct Case {
    const char* name;
    std::vector<F> frames;
    std::vector<J1939Want> want;
  };
  const std::vector<uint8_t> fourteen =
      Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
  const Case cases[] = {
      {"broadcast of 14 bytes, group FECA from 00",
       {{0x1CECFF00, Bytes({0x20, 0x0E, 0x00, 0x02, 0xFF, 0xCA, 0xFE, 0x00})},
        {0x1CEBFF00, Bytes({0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77})},
        {0x1CEBFF00, Bytes({0x02, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE})}},
       {{kBam, 0xFECA, 0x00, 0xFF, 0x1CFECA00, fourteen, 2}}},
      {"broadcast of 10 bytes: the last packet's padding is cut",
       {{0x18ECFF3D, Bytes({0x20, 0x0A, 0x00, 0x02, 0xFF, 0xE3, 0xFE, 0x00})},
        {0x1CEBFF3D, Bytes({0x01, 1, 2, 3, 4, 5, 6, 7})},
        {0x1CEBFF3D, Bytes({0x02, 8, 9, 10, 0xFF, 0xFF, 0xFF, 0xFF})}},
       {{kBam, 0xFEE3, 0x3D, 0xFF, 0x18FEE33D, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 2}}},
      {"two broadcasts from two sources, packets interleaved",
       {{0x1CECFF00, Bytes({0x20, 0x09, 0x00, 0x02, 0xFF, 0xCA, 0xFE, 0x00})},
        {0x1CECFF21, Bytes({0x20, 0x09, 0x00, 0x02, 0xFF, 0xCB, 0xFE, 0x00})},
        {0x1CEBFF21, Bytes({0x01, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7})},
        {0x1CEBFF00, Bytes({0x01, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7})},
        {0x1CEBFF00, Bytes({0x02, 0xA8, 0xA9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {0x1CEBFF21, Bytes({0x02, 0xB8, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}},
       {{kBam, 0xFECA, 0x00, 0xFF, 0x1CFECA00,
         Bytes({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}), 4},
        {kBam, 0xFECB, 0x21, 0xFF, 0x1CFECB21,
         Bytes({0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9}), 5}}},
      {"the same group on two channels stays apart",
       {{0x1CECFF00, Bytes({0x20, 0x09, 0x00, 0x02, 0xFF, 0xCA, 0xFE, 0x00}), 0},
        {0x1CEBFF00, Bytes({0x01, 1, 2, 3, 4, 5, 6, 7}), 1},
        {0x1CEBFF00, Bytes({0x01, 1, 2, 3, 4, 5, 6, 7}), 0},
        {0x1CEBFF00, Bytes({0x02, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0}},
       {{kBam, 0xFECA, 0x00, 0xFF, 0x1CFECA00, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), 3}}},
      {"connection 00 to 03 of a PDU1 group: request, clear, data, acknowledgement",
       {{0x1CEC0300, Bytes({0x10, 0x09, 0x00, 0x02, 0xFF, 0x00, 0xEF, 0x00})},
        {0x1CEC0003, Bytes({0x11, 0x02, 0x01, 0xFF, 0xFF, 0x00, 0xEF, 0x00})},
        {0x1CEB0300, Bytes({0x01, 1, 2, 3, 4, 5, 6, 7})},
        {0x1CEB0300, Bytes({0x02, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {0x1CEC0003, Bytes({0x13, 0x09, 0x00, 0x02, 0xFF, 0x00, 0xEF, 0x00})}},
       {{kConn, 0xEF00, 0x00, 0x03, 0x1CEF0300, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), 3}}},
      {"connection with a packet sent again after a second clear to send",
       {{0x1CEC0300, Bytes({0x10, 0x10, 0x00, 0x03, 0x02, 0xCA, 0xFE, 0x00})},
        {0x1CEC0003, Bytes({0x11, 0x02, 0x01, 0xFF, 0xFF, 0xCA, 0xFE, 0x00})},
        {0x1CEB0300, Bytes({0x01, 1, 2, 3, 4, 5, 6, 7})},
        {0x1CEB0300, Bytes({0x02, 0, 0, 0, 0, 0, 0, 0})},
        {0x1CEC0003, Bytes({0x11, 0x02, 0x02, 0xFF, 0xFF, 0xCA, 0xFE, 0x00})},
        {0x1CEB0300, Bytes({0x02, 8, 9, 10, 11, 12, 13, 14})},
        {0x1CEB0300, Bytes({0x03, 15, 16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}},
       {{kConn, 0xFECA, 0x00, 0xFF, 0x1CFECA00,
         Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), 6}}},
      {"a connection aborted by the receiver gives nothing",
       {{0x1CEC0300, Bytes({0x10, 0x09, 0x00, 0x02, 0xFF, 0x00, 0xEF, 0x00})},
        {0x1CEB0300, Bytes({0x01, 1, 2, 3, 4, 5, 6, 7})},
        {0x1CEC0003, Bytes({0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0x00})},
        {0x1CEB0300, Bytes({0x02, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}},
       {}},
      {"a new broadcast replaces an unfinished one",
       {{0x1CECFF00, Bytes({0x20, 0x09, 0x00, 0x02, 0xFF, 0xCA, 0xFE, 0x00})},
        {0x1CEBFF00, Bytes({0x01, 9, 9, 9, 9, 9, 9, 9})},
        {0x1CECFF00, Bytes({0x20, 0x09, 0x00, 0x02, 0xFF, 0xCA, 0xFE, 0x00})},
        {0x1CEBFF00, Bytes({0x02, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {0x1CEBFF00, Bytes({0x01, 1, 2, 3, 4, 5, 6, 7})}},
       {{kBam, 0xFECA, 0x00, 0xFF, 0x1CFECA00, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), 4}}},
      {"data without an announcement, out of range, or a bad announcement",
       {{0x1CEBFF00, Bytes({0x01, 1, 2, 3, 4, 5, 6, 7})},
        // 9 bytes do not fit one packet.
        {0x1CECFF00, Bytes({0x20, 0x09, 0x00, 0x01, 0xFF, 0xCA, 0xFE, 0x00})},
        {0x1CEBFF00, Bytes({0x01, 1, 2, 3, 4, 5, 6, 7})},
        // A broadcast addressed to one node is none.
        {0x1CEC0300, Bytes({0x20, 0x09, 0x00, 0x02, 0xFF, 0xCA, 0xFE, 0x00})},
        {0x1CEB0300, Bytes({0x01, 1, 2, 3, 4, 5, 6, 7})},
        {0x1CEB0300, Bytes({0x02, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        // Sequence 0 and 3 of a two-packet broadcast.
        {0x1CECFF00, Bytes({0x20, 0x09, 0x00, 0x02, 0xFF, 0xCA, 0xFE, 0x00})},
        {0x1CEBFF00, Bytes({0x00, 1, 2, 3, 4, 5, 6, 7})},
        {0x1CEBFF00, Bytes({0x03, 1, 2, 3, 4, 5, 6, 7})},
        {0x1CEBFF00, Bytes({0x02, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TJ1939Reassembler r;
    std::vector<TReassembled> got;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      TReassembled m;
      if (r.OnFrame(Frame(c.frames[i], true, static_cast<int64_t>(i)), &m)) got.push_back(m);
    }
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.want[i].kind);
      EXPECT_EQ(got[i].pgn, c.want[i].pgn);
      EXPECT_EQ(got[i].source, c.want[i].source);
      EXPECT_EQ(got[i].destination, c.want[i].destination);
      EXPECT_EQ(got[i].id, c.want[i].id);
      EXPECT_TRUE(got[i].extended);
      EXPECT_EQ(got[i].data, c.want[i].data);
      EXPECT_EQ(got[i].timeUs, c.want[i].timeUs);
    }
  }
}

TEST(J1939Reassembly, UnfinishedTransfersAreBounded) {
  // Announcements from every source to every destination, none finished.
  TJ1939Reassembler r;
  TReassembled m;
  for (uint32_t src = 0; src < 256; ++src) {
    for (uint32_t dst = 0; dst < 255; ++dst) {
      const F rts{0x1CEC0000 | dst << 8 | src,
                  Bytes({0x10, 0xF9, 0x06, 0xFF, 0xFF, 0x00, 0xEF, 0x00})};
      EXPECT_FALSE(r.OnFrame(Frame(rts, true, 0), &m));
    }
  }
  EXPECT_EQ(r.Pending(), J1939TpMaxPending);
}

TEST(J1939Reassembly, TheWholeMessageDecodesThroughTheDbc) {
  // A 14-byte group (PDU2, FECA) marked J1939, sent by 00 in the file; the
  // broadcast comes from 3D.
  const char text[] =
      "VERSION \"\"\n"
      "BU_: Engine\n"
      "BO_ 2566834688 Long: 14 Engine\n"
      " SG_ First : 0|16@1+ (1,0) [0|65535] \"\" Vector__XXX\n"
      " SG_ Last : 104|8@1+ (1,0) [0|255] \"\" Vector__XXX\n"
      "BA_DEF_ BO_ \"VFrameFormat\" ENUM "
      "\"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n"
      "BA_ \"VFrameFormat\" BO_ 2566834688 3;\n";
  std::string why;
  const auto db = ParseDbc(text, "long.dbc", &why);
  ASSERT_TRUE(db) << why;
  TJ1939Reassembler r;
  TReassembled m;
  EXPECT_FALSE(r.OnFrame(
      Frame({0x1CECFF3D, Bytes({0x20, 0x0E, 0x00, 0x02, 0xFF, 0xCA, 0xFE, 0x00})}, true, 0), &m));
  EXPECT_FALSE(
      r.OnFrame(Frame({0x1CEBFF3D, Bytes({0x01, 0x34, 0x12, 3, 4, 5, 6, 7})}, true, 1), &m));
  ASSERT_TRUE(
      r.OnFrame(Frame({0x1CEBFF3D, Bytes({0x02, 8, 9, 10, 11, 12, 13, 0xAB})}, true, 2), &m));
  EXPECT_EQ(r.Pending(), 0u);
  TDecodedFrame d;
  ASSERT_TRUE(DecodeFrame(*db, m.id, m.extended, m.data, d));
  EXPECT_EQ(d.message->name, "Long");
  ASSERT_EQ(d.signals.size(), 2u);
  EXPECT_EQ(d.signals[0].rawInt, 0x1234);
  EXPECT_EQ(d.signals[1].rawInt, 0xAB);
}

TEST(J1939Reassembly, TheSimulatorsBroadcastIsWhole) {
  TJ1939Reassembler r;
  for (uint32_t k : {0u, 1u, 200u}) {
    SCOPED_TRACE(k);
    TReassembled m;
    int done = 0;
    for (const T_CANMSG& f : SimJ1939BamFrames(k)) {
      CanFrame c;
      c.id = f.ID;
      c.extended = f.Ext == ExtExtended;
      c.len = f.DLC;
      std::copy(f.Data, f.Data + f.DLC, c.data);
      done += r.OnFrame(c, &m) ? 1 : 0;
    }
    ASSERT_EQ(done, 1);
    EXPECT_EQ(m.pgn, 0xFECAu);
    EXPECT_EQ(m.source, 0x00);
    EXPECT_EQ(m.data, SimJ1939BamMessage(k));
  }
}

struct IsoWant {
  uint32_t id;
  std::vector<uint8_t> data;
  std::string text;
};

TEST(IsoTpReassembly, PairsGiveWholeMessagesWithServiceNames) {
  struct Case {
    const char* name;
    bool extended;
    std::vector<F> frames;
    std::vector<IsoWant> want;
  };
  const Case cases[] = {
      {"a request in one frame, padded",
       false,
       {{0x7E0, Bytes({0x03, 0x22, 0xF1, 0x90, 0x55, 0x55, 0x55, 0x55})}},
       {{0x7E0, Bytes({0x22, 0xF1, 0x90}), "ReadDataByIdentifier"}}},
      {"a 20-byte answer in three frames; flow control passed over",
       false,
       {{0x7E0, Bytes({0x03, 0x22, 0xF1, 0x90})},
        {0x7E8, Bytes({0x10, 0x14, 0x62, 0xF1, 0x90, 0x57, 0x30, 0x4C})},
        {0x7E0, Bytes({0x30, 0x00, 0x00})},
        {0x7E8, Bytes({0x21, 0x30, 0x30, 0x30, 0x30, 0x34, 0x35, 0x36})},
        {0x7E8, Bytes({0x22, 0x37, 0x38, 0x39, 0x30, 0x31, 0x32, 0x33})}},
       {{0x7E0, Bytes({0x22, 0xF1, 0x90}), "ReadDataByIdentifier"},
        {0x7E8, Bytes({0x62, 0xF1, 0x90, 0x57, 0x30, 0x4C, 0x30, 0x30, 0x30, 0x30,
                       0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30, 0x31, 0x32, 0x33}),
         "ReadDataByIdentifier response"}}},
      {"a negative answer names its code and the service",
       false,
       {{0x7E8, Bytes({0x03, 0x7F, 0x22, 0x31, 0xAA, 0xAA, 0xAA, 0xAA})}},
       {{0x7E8, Bytes({0x7F, 0x22, 0x31}), "negative response 0x31 requestOutOfRange to 0x22"}}},
      {"a consecutive frame out of order loses the message; the next one is whole",
       false,
       {{0x7E8, Bytes({0x10, 0x0A, 0x62, 0xF1, 0x90, 1, 2, 3})},
        {0x7E8, Bytes({0x22, 4, 5, 6, 7})},
        {0x7E8, Bytes({0x21, 4, 5, 6, 7})},
        {0x7E8, Bytes({0x02, 0x50, 0x03})}},
       {{0x7E8, Bytes({0x50, 0x03}), "DiagnosticSessionControl response"}}},
      {"other identifiers and a frame of the other kind are passed over",
       false,
       {{0x7E1, Bytes({0x02, 0x10, 0x03})}, {0x7E9, Bytes({0x02, 0x50, 0x03})}},
       {}},
      {"29-bit pair, normal fixed addressing",
       true,
       {{0x18DA10F1, Bytes({0x02, 0x3E, 0x00})}, {0x18DAF110, Bytes({0x02, 0x7E, 0x00})}},
       {{0x18DA10F1, Bytes({0x3E, 0x00}), "TesterPresent"},
        {0x18DAF110, Bytes({0x7E, 0x00}), "TesterPresent response"}}},
      {"a CAN FD single frame with the length escape",
       false,
       {{0x7E8, Bytes({0x00, 0x0A, 0x62, 0xF1, 0x90, 1, 2, 3, 4, 5, 6, 7})}},
       {{0x7E8, Bytes({0x62, 0xF1, 0x90, 1, 2, 3, 4, 5, 6, 7}), "ReadDataByIdentifier response"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIsoTpReassembler r({{0x7E0, 0x7E8, false}, {0x18DA10F1, 0x18DAF110, true}});
    std::vector<TReassembled> got;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      TReassembled m;
      if (r.OnFrame(Frame(c.frames[i], c.extended, static_cast<int64_t>(i)), &m)) got.push_back(m);
    }
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, TReassembled::Kind::IsoTp);
      EXPECT_EQ(got[i].id, c.want[i].id);
      EXPECT_EQ(got[i].extended, c.extended);
      EXPECT_EQ(got[i].data, c.want[i].data);
      EXPECT_EQ(got[i].text, c.want[i].text);
    }
  }
}

TEST(IsoTpReassembly, SequenceWrapsAndTheLongFirstFrame) {
  // 118 bytes: 6 in the first frame, then 16 consecutive frames whose
  // sequence runs 1..F and wraps to 0.
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "32-bit length" : "12-bit length");
    TIsoTpReassembler r({{0x7E0, 0x7E8, false}});
    std::vector<uint8_t> want;
    TReassembled m;
    int64_t t = 0;
    const int firstBytes = escape ? 2 : 6;
    std::vector<uint8_t> first =
        escape ? Bytes({0x10, 0x00, 0x00, 0x00, 0x00, 0x70}) : Bytes({0x10, 0x76});
    const int size = escape ? 0x70 : 0x76;
    for (int i = 0; i < firstBytes; ++i) first.push_back(static_cast<uint8_t>(i));
    for (int i = 0; i < firstBytes; ++i) want.push_back(static_cast<uint8_t>(i));
    EXPECT_FALSE(r.OnFrame(Frame({0x7E8, first}, false, t++), &m));
    int seq = 1;
    bool done = false;
    while (static_cast<int>(want.size()) < size) {
      std::vector<uint8_t> cf = {static_cast<uint8_t>(0x20 | (seq & 0x0F))};
      for (int k = 0; k < 7 && static_cast<int>(want.size()) < size; ++k) {
        cf.push_back(static_cast<uint8_t>(want.size()));
        want.push_back(static_cast<uint8_t>(want.size()));
      }
      ++seq;
      done = r.OnFrame(Frame({0x7E8, cf}, false, t++), &m);
      if (static_cast<int>(want.size()) < size) {
        EXPECT_FALSE(done);
      }
    }
    ASSERT_TRUE(done);
    EXPECT_GT(seq, 16);
    EXPECT_EQ(m.data, want);
  }
}

}  // namespace
