// The ASCII trace reader line by line: a classic frame line
// ("<time> <channel> <id>[x] <Rx|Tx> d <dlc> <bytes>") and a CANFD line
// ("<time> CANFD <channel> <Rx|Tx> <id>[x] [<name>] <brs> <esi> <dlc> <len>
// <bytes>") share their identifier and data rules; each case is one line
// after the header, read as a frame, skipped, refused with its reason, or
// (the file ending inside it) cut.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"
#include "trace/trace_reader.h"

namespace {

// What a read gave, in one line: "CAN1 Rx 123x fd brs esi r err [2] 01 02 @1500000",
// or "skipped: <other channels> <events>" when no frame came.
std::string Shown(const CanFrame& f) {
  char head[96];
  std::snprintf(head, sizeof head, "CAN%d %s %X%s%s%s%s%s%s [%d]", f.chan + 1, f.sent ? "Tx" : "Rx",
                static_cast<unsigned>(f.id), f.extended ? "x" : "", f.fd ? " fd" : "",
                f.brs ? " brs" : "", f.esi ? " esi" : "", f.remote ? " r" : "",
                f.error ? " err" : "", f.len);
  std::string out = head;
  for (int i = 0; i < f.len && !f.remote; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02X", f.data[i]);
    out += b;
  }
  return out + " @" + std::to_string(f.timeUs);
}

struct Read {
  TraceRead end = TraceRead::Failed;
  std::string got;  // Shown() of each frame, or the skips
  std::string why;
};

class AscLines : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Read ReadLine(const char* base, const std::string& line, bool ended) {
    const std::string path = dir_ + "/t.asc";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "base " << base << "  timestamps absolute\n"
        << line << (ended ? "\n" : "");
    Read r;
    auto reader = TraceReader::Open(path, &r.why);
    if (!reader) return r;
    CanFrame f;
    while ((r.end = reader->Next(f)) == TraceRead::Frame)
      r.got += (r.got.empty() ? "" : "; ") + Shown(f);
    r.why = reader->Why();
    if (r.got.empty())
      r.got = "skipped: " + std::to_string(reader->Skips().otherChannels) + " " +
              std::to_string(reader->Skips().events);
    return r;
  }

 private:
  std::string dir_ = MakeTempFolder("zorvan-asc-lines");
};

constexpr TraceRead Frame = TraceRead::End;  // the frame, then the file's end
constexpr TraceRead Refused = TraceRead::Failed;
constexpr TraceRead Cut = TraceRead::Cut;

const std::string Fd64 = [] {
  std::string s;
  for (int i = 0; i < 64; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02X", i);
    s += b;
  }
  return s;
}();

TEST_F(AscLines, AcceptedSkippedRefusedAndCut) {
  const struct {
    const char* base;
    std::string line;
    bool ended;
    TraceRead end;
    std::string want;  // the frames or skips; for a refusal or cut, in the reason
  } cases[] = {
      // Classic frames.
      {"hex", "   0.000456 1  123             Rx   d 2 01 02", true, Frame,
       "CAN1 Rx 123 [2] 01 02 @456"},
      {"hex", "   1.000000 2  12345678x       Tx   d 8 11 22 33 44 55 66 77 88", true, Frame,
       "CAN2 Tx 12345678x [8] 11 22 33 44 55 66 77 88 @1000000"},
      {"hex", "   1.000000 1  1FFFFFFFX  Rx d 0", true, Frame, "CAN1 Rx 1FFFFFFFx [0] @1000000"},
      {"hex", "   1.000000 1  7FF  Rx d 2 a 0b", true, Frame, "CAN1 Rx 7FF [2] 0A 0B @1000000"},
      {"hex", "   1.000000 1  123  Rx d 2 01 02  Length = 228000 BitCount = 64", true, Frame,
       "CAN1 Rx 123 [2] 01 02 @1000000"},
      {"hex", "   1.000000 1  123  Rx d 9 01 02 03 04 05 06 07 08", true, Frame,
       "CAN1 Rx 123 [8] 01 02 03 04 05 06 07 08 @1000000"},
      {"hex", "   1.000000 1  123  Rx r", true, Frame, "CAN1 Rx 123 r [0] @1000000"},
      {"hex", "   1.000000 1  123  Rx R 3", true, Frame, "CAN1 Rx 123 r [3] @1000000"},
      {"hex", "   1.000000 1  123  Rx r F", true, Frame, "CAN1 Rx 123 r [8] @1000000"},
      {"dec", "   1.000000 1  291  Rx d 2 1 255", true, Frame, "CAN1 Rx 123 [2] 01 FF @1000000"},
      {"dec", "   1.000000 1  536870911x  Tx d 10 1 2 3 4 5 6 7 8", true, Frame,
       "CAN1 Tx 1FFFFFFFx [8] 01 02 03 04 05 06 07 08 @1000000"},
      {"hex", "   1.000000 2  ErrorFrame", true, Frame, "CAN2 Rx 0 err [0] @1000000"},
      // Another channel's line is skipped, not refused.
      {"hex", "   1.000000 3  123  Rx d 1 01", true, Frame, "skipped: 1 0"},
      {"hex", "   1.000000 0  123  Rx d 1 01", true, Frame, "skipped: 1 0"},
      {"hex", "   1.000000 256  123  Rx d 1 01", true, Frame, "skipped: 1 0"},
      {"hex", "   1.000000 3  ErrorFrame", true, Frame, "skipped: 1 0"},
      {"hex", "   1.000000 1  123  TxRq d 0", true, Frame, "skipped: 0 1"},
      // Classic refusals.
      {"hex", "   1.000000 1  800  Rx d 0", true, Refused,
       ":2: the identifier \"800\" is no standard identifier in hex"},
      {"hex", "   1.000000 1  20000000x  Rx d 0", true, Refused,
       ":2: the identifier \"20000000x\" is no extended identifier in hex"},
      {"dec", "   1.000000 1  7FF  Rx d 0", true, Refused,
       ":2: the identifier \"7FF\" is no standard identifier in decimal"},
      {"hex", "   1.000000 1  123  Rx x 0", true, Refused,
       ":2: \"d\" (data) or \"r\" (remote) must follow the direction"},
      {"hex", "   1.000000 1  123  Rx d", true, Refused,
       ":2: the data length must follow \"d\" as a number 0..8"},
      {"hex", "   1.000000 1  123  Rx d 10", true, Refused,
       ":2: the data length must follow \"d\" as a number 0..8"},
      {"hex", "   1.000000 1  123  Rx d 3 01 02", true, Refused,
       ":2: the data length says 3 bytes, only 2 follow"},
      {"hex", "   1.000000 1  123  Rx d 2 01 ZZ", true, Refused,
       ":2: data byte \"ZZ\" is no byte in hex"},
      {"hex", "   1.000000 1  123  Rx d 2 01 100", true, Refused,
       ":2: data byte \"100\" is no byte in hex"},
      {"dec", "   1.000000 1  123  Rx d 1 256", true, Refused,
       ":2: data byte \"256\" is no byte in decimal"},
      // The file ends inside the line: a one-digit last byte is a cut one.
      {"hex", "   1.000000 1  123  Rx d 2 01 0", false, Cut, "(the last data byte \"0\" is cut)"},
      {"hex", "   1.000000 1  123  Rx d 2 01 02", false, Frame, "CAN1 Rx 123 [2] 01 02 @1000000"},
      {"hex", "   1.000000 1  123  Rx d 2 01 8  Length = 1", false, Frame,
       "CAN1 Rx 123 [2] 01 08 @1000000"},
      {"dec", "   1.000000 1  291  Rx d 2 1 2", false, Frame, "CAN1 Rx 123 [2] 01 02 @1000000"},

      // CANFD frames: flags, both lengths, an optional name, what follows the data.
      {"hex",
       "   0.200456 CANFD   1 Rx      123    1 0 c 24 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D "
       "0E 0F 10 11 12 13 14 15 16 17  0 0 3000 0 0 0 0 0",
       true, Frame,
       "CAN1 Rx 123 fd brs [24] 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 "
       "15 16 17 @200456"},
      {"hex", "   1.000000 CANFD   2 Tx  1234567x  EngineData  0 1 f 64" + Fd64, true, Frame,
       "CAN2 Tx 1234567x fd esi [64]" + Fd64 + " @1000000"},
      {"hex", "   1.000000 CANFD   1 Rx  123  0 0 0 0", true, Frame, "CAN1 Rx 123 fd [0] @1000000"},
      {"hex", "   1.000000 CANFD   1 Rx  123  1 0 2 2 a 0B", true, Frame,
       "CAN1 Rx 123 fd brs [2] 0A 0B @1000000"},
      {"dec", "   1.000000 CANFD   1 Rx  291  1 0 2 2 1 255", true, Frame,
       "CAN1 Rx 123 fd brs [2] 01 FF @1000000"},
      {"hex", "   1.000000 CANFD   2 Rx  ErrorFrame  0 0 0", true, Frame,
       "CAN2 Rx 0 err [0] @1000000"},
      {"hex", "   1.000000 CANFD   3 Rx  123  0 0 1 1 01", true, Frame, "skipped: 1 0"},
      {"hex", "   1.000000 CANXL   1 Rx  123", true, Frame, "skipped: 0 0"},
      // CANFD refusals.
      {"hex", "   1.000000 CANFD   1", true, Refused, ":2: a CANFD line stops after its channel"},
      {"hex", "   1.000000 CANFD   1 Rx", true, Refused,
       ":2: a CANFD line stops after its direction"},
      {"hex", "   1.000000 CANFD   x Rx 123 0 0 0 0", true, Refused,
       ":2: the channel \"x\" of a CANFD line is no number"},
      {"hex", "   1.000000 CANFD   1 Rq 123 0 0 0 0", true, Refused,
       ":2: Rx or Tx must follow the channel of a CANFD line"},
      {"hex", "   1.000000 CANFD   1 Rx 800 0 0 0 0", true, Refused,
       ":2: the identifier \"800\" is no standard identifier in hex"},
      {"hex", "   1.000000 CANFD   1 Rx 123 0 0 8", true, Refused,
       ":2: the bit-rate switch, error-state indicator, DLC and length must follow the "
       "identifier"},
      {"hex", "   1.000000 CANFD   1 Rx 123 2 0 0 0", true, Refused,
       ":2: the bit-rate switch and error-state indicator must be 0 or 1"},
      {"hex", "   1.000000 CANFD   1 Rx 123 0 0 g 0", true, Refused, ":2: the DLC must be 0..15"},
      {"hex", "   1.000000 CANFD   1 Rx 123 0 0 f 65", true, Refused,
       ":2: the data length \"65\" is no number 0..64"},
      {"hex", "   1.000000 CANFD   1 Rx 123 0 0 3 3 01 02", true, Refused,
       ":2: the data length says 3 bytes, only 2 follow"},
      {"hex", "   1.000000 CANFD   1 Rx 123 0 0 2 2 01 ZZ", true, Refused,
       ":2: data byte \"ZZ\" is no byte in hex"},
      {"dec", "   1.000000 CANFD   1 Rx 291 0 0 1 1 256", true, Refused,
       ":2: data byte \"256\" is no byte in decimal"},
      // A CANFD line the file ends in.
      {"hex", "   1.000000 CANFD   1 Rx 123 0 0 2 2 01 0", false, Cut,
       "(the last data byte \"0\" is cut)"},
      {"hex", "   1.000000 CANFD   1 Rx 123 0 0 2 2 01 8  0 0 3000", false, Frame,
       "CAN1 Rx 123 fd [2] 01 08 @1000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + ", " + (c.ended ? "" : "the file's end: ") + c.line);
    const Read r = ReadLine(c.base, c.line, c.ended);
    EXPECT_EQ(r.end, c.end) << r.why;
    if (c.end == Frame) {
      EXPECT_EQ(r.got, c.want);
    } else {
      EXPECT_NE(r.why.find(c.want), std::string::npos) << r.why;
    }
  }
}

}  // namespace
