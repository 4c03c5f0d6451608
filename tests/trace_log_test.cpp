// can-utils' frame text, candump logs and the ASCII trace: parsing, writing,
// reading back, and the adapter time-stamp unwrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "can/hex_text.h"
#include "tests/support/time_zone.h"
#include "trace/trace_log.h"
#include "trace/trace_reader.h"

namespace {

// A frame of a candump log with the line it stood on.
struct LoggedFrame {
  CanFrame frame;
  // The reader's line number at the moment the frame came out; the round-trip test expects 1 for
  // the first frame, so it counts from one.
  int64_t line = 0;
};

// A whole candump log through the streaming reader; nullopt with *why when it
// is malformed or cut.
std::optional<std::vector<LoggedFrame>> ReadCandumpLog(const std::string& path, std::string* why) {
  // The format is given explicitly rather than taken from the file's ending; when opening fails,
  // Open has already filled *why (a missing file yields the system's "No such file" text).
  auto reader = TraceReader::Open(path, TraceFormat::CandumpLog, why);
  if (!reader) return std::nullopt;
  std::vector<LoggedFrame> frames;
  CanFrame f;
  // Pulls one result at a time: each Frame is kept with its line, End hands back everything read,
  // and any other result gives up the frames read so far and passes on the reader's own
  // explanation.
  for (;;) {
    const TraceRead r = reader->Next(f);
    if (r == TraceRead::Frame) {
      // f is copied into the list because the next call to Next overwrites it.
      frames.push_back({f, reader->Line()});
    } else if (r == TraceRead::End) {
      return frames;
    } else {
      *why = reader->Why();
      return std::nullopt;
    }
  }
}

CanFrame Std(uint32_t id, std::initializer_list<uint8_t> data, uint8_t chan = 0) {
  CanFrame f;
  f.id = id;
  f.chan = chan;
  // Each byte goes in at index len and bumps len, so the length ends equal to the count of bytes
  // given; callers that want a remote frame's length set len afterwards.
  for (uint8_t b : data) f.data[f.len++] = b;
  return f;
}

// Refused cases set only text and ok, leaving the rest at their defaults; accepted cases list the
// expected fields in order, and classic frames stop before the FD flags so those stay false.
struct ParseCase {
  std::string text;
  bool ok;
  uint32_t id = 0;
  bool ext = false;
  bool remote = false;
  int len = 0;
  std::string canonical = {};  // FormatFrameText of the result
  // The FD flag digit maps to these bits: 1 sets brs, 2 sets esi, and 3 sets both, as the case of
  // 64 'E' bytes shows.
  bool fd = false, brs = false, esi = false;
};

TEST(FrameText, ParsesCandumpSyntaxAndRefusesTheRest) {
  const ParseCase cases[] = {
      {"123#0102", true, 0x123, false, false, 2, "123#0102"},
      {"7ff#", true, 0x7FF, false, false, 0, "7FF#"},
      {"12345678#1122334455667788", true, 0x12345678, true, false, 8, "12345678#1122334455667788"},
      {"00000005#AB", true, 5, true, false, 1, "00000005#AB"},
      {"123#R", true, 0x123, false, true, 0, "123#R"},
      {"123#r3", true, 0x123, false, true, 3, "123#R3"},
      {"1FFFFFFF#R8", true, 0x1FFFFFFF, true, true, 8, "1FFFFFFF#R8"},
      {"123#01.02.03", true, 0x123, false, false, 3, "123#010203"},
      {"123", false},
      {"12#01", false},
      {"1234#01", false},
      {"800#01", false},       // above the 11-bit range
      {"20000000#01", false},  // above the 29-bit range
      {"12G#01", false},
      {"123#0", false},  // odd digit count
      {"123#0G", false},
      {"123#010203040506070809", false},
      {"123#R9", false},
      {"123#R12", false},
      // CAN FD: "##", one flag digit (1 bit-rate switch, 2 error-state
      // indicator), up to 64 bytes in the lengths FD has.
      {"123##0", true, 0x123, false, false, 0, "123##0", true},
      {"123##1010203040506070809101112", true, 0x123, false, false, 12,
       "123##1010203040506070809101112", true, true},
      {"1FFFFFFF##2AA", true, 0x1FFFFFFF, true, false, 1, "1FFFFFFF##2AA", true, false, true},
      {"123##3" + std::string(128, 'E'), true, 0x123, false, false, 64,
       "123##3" + std::string(128, 'E'), true, true, true},
      {"123##101.02", true, 0x123, false, false, 2, "123##10102", true, true},
      {"123##", false},                           // no flag digit
      {"123##4", false},                          // no such flag
      {"123##1" + std::string(18, '0'), false},   // 9 bytes: no FD length
      {"123##1" + std::string(130, '0'), false},  // 65 bytes
      {"123##1R", false},                         // FD has no remote frames
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const auto f = ParseFrameText(c.text, &why);
    ASSERT_EQ(f.has_value(), c.ok) << why;
    if (!c.ok) {
      // A refusal must always come with a reason.
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(f->id, c.id);
    EXPECT_EQ(f->extended, c.ext);
    EXPECT_EQ(f->remote, c.remote);
    EXPECT_EQ(f->len, c.len);
    EXPECT_EQ(f->fd, c.fd);
    EXPECT_EQ(f->brs, c.brs);
    EXPECT_EQ(f->esi, c.esi);
    // The canonical text shows the normalisation: "7ff#" comes back as "7FF#", "r3" as "R3", and
    // the dots of "01.02.03" are dropped to give "010203".
    EXPECT_EQ(FormatFrameText(*f), c.canonical);
  }
}

// Classic frames show the length as one digit in brackets, a standard id as three digits (5
// becomes "005"), channel n as "can" followed by n, and a remote frame as "remote request" in
// place of data.
TEST(FrameText, CandumpScreenLayout) {
  CanFrame ext = Std(0x12345678, {0x11, 0x22}, 1);
  ext.extended = true;
  CanFrame rtr = Std(0x7FF, {});
  rtr.remote = true;
  // A remote frame carries a length but no bytes, and the screen line still shows [2].
  rtr.len = 2;
  EXPECT_EQ(CandumpScreenLine(Std(0x123, {0x01, 0x02})), "  can0  123   [2]  01 02");
  EXPECT_EQ(CandumpScreenLine(ext), "  can1  12345678   [2]  11 22");
  EXPECT_EQ(CandumpScreenLine(rtr), "  can0  7FF   [2]  remote request");
  EXPECT_EQ(CandumpScreenLine(Std(0x5, {})), "  can0  005   [0]  ");
}

// FD frames: the length in two digits (so eight FD bytes read apart from a
// classic frame's), every byte, and the flags after the data.
TEST(FrameText, CandumpScreenLayoutOfFdFrames) {
  struct Case {
    uint32_t id;
    bool ext, brs, esi;
    int len;
    std::string expected;
  };
  // The expected data of the 64-byte case, "00 01 … 3F", is built with two hex digits per byte,
  // just as the frame below fills byte i with i.
  std::string bytes64;
  for (int i = 0; i < 64; ++i) {
    if (i) bytes64 += ' ';
    AppendHex(bytes64, static_cast<uint64_t>(i), 2);
  }
  // Compared with classic lines, FD lines have one space fewer before the bracket, the length in
  // two digits, and the flags after two spaces; with no data, the two separating spaces stand on
  // either side of an empty field.
  const Case cases[] = {
      {0x2A0, false, true, false, 64, "  can0  2A0  [64]  " + bytes64 + "  FD BRS"},
      {0x2B0, false, false, false, 12,
       "  can0  2B0  [12]  00 01 02 03 04 05 06 07 08 09 0A 0B  FD"},
      {0x123, false, false, false, 8, "  can0  123  [08]  00 01 02 03 04 05 06 07  FD"},
      {0x18FF1302, true, true, true, 1, "  can0  18FF1302  [01]  00  FD BRS ESI"},
      {0x7FF, false, false, true, 0, "  can0  7FF  [00]    FD ESI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    CanFrame f;
    f.id = c.id;
    f.extended = c.ext;
    f.fd = true;
    f.brs = c.brs;
    f.esi = c.esi;
    f.len = static_cast<uint8_t>(c.len);
    for (int i = 0; i < c.len; ++i) f.data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(CandumpScreenLine(f), c.expected);
  }
}

// The adapter stamp runs round every 60,000 ms; the host's clock fills in
// rounds that pass in silence.
TEST(TimeUnwrap, FollowsStampsAcrossSeveralRounds) {
  struct Step {
    std::optional<int32_t> stamp;
    int64_t hostMs;      // since the first frame
    int64_t expectedMs;  // unwrapped, since the first frame
  };
  // The host time of the first frame in microseconds; each step gives milliseconds after it,
  // scaled by 1000 on both sides of the check.
  const int64_t origin = 1'765'703'505'123'456;
  const Step steps[] = {
      {59000, 0, 0},
      {59990, 990, 990},
      {10, 1010, 1010},  // first wrap
      {30000, 31000, 31000},
      {59999, 61000, 60999},
      {5, 61007, 61005},               // second wrap
      {5, 241010, 241005},             // three silent rounds, to the millisecond by the stamp
      {59000, 300000, 300000},         // stamp step 58995, host step 58990: the stamp counts
      {std::nullopt, 300500, 300500},  // no stamp: host time
      {100, 301000, 301000},           // stamps start again from the host time
      {200, 301100, 301100},
  };
  // One unwrapper is fed every step in order, because each result depends on the stamp and time it
  // saw last.
  TimeUnwrap u;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.hostMs);
    // Example: the stamp moves from 30000 to 59999, a step of 29999 ms, so the result is 31000 +
    // 29999 = 60999 even though the host says 61000; the next stamp, 5, wraps around, adding 60000
    // − 59999 + 5 = 6 to give 61005.
    EXPECT_EQ(u.Next(s.stamp, origin + s.hostMs * 1000), origin + s.expectedMs * 1000);
  }
}

class TraceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the process id and the test's name, so parallel processes and
    // separate tests never share a folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("zorvan-trace-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // The ASCII header prints the local date and time, so the zone is fixed to UTC to keep the
    // expected text stable.
    UseUtcTimeZone();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  // Binary mode keeps line endings exactly as written, so the comparisons see every byte of the
  // file.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<CanFrame> Sample() {
    std::vector<CanFrame> v;
    CanFrame a = Std(0x123, {0x01, 0x02});
    a.timeUs = 1'765'703'505'123'456;
    CanFrame b = Std(0x12345678, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 1);
    b.extended = true;
    b.timeUs = a.timeUs + 100'000;
    CanFrame c = Std(0x7FF, {});
    c.remote = true;
    c.len = 2;
    // 505.123456 + 0.876545 = 506.000001, so the written time carries over into the next second.
    c.timeUs = a.timeUs + 876'545;
    CanFrame d = Std(0x1AB, {});
    // 505.123456 + 61.376544 = 566.500000 exactly, which shows how trailing zeros are written.
    d.timeUs = a.timeUs + 61'376'544;
    return {a, b, c, d};
  }
  // Sample() in a file of the format its ending names.
  void WriteSample(const std::string& path) {
    std::string why;
    // The format comes from the path's ending and is dereferenced without a check, so only endings
    // the library knows (.log, .ASC) may be passed.
    auto w = TraceWriter::Open(path, *TraceFormatFor(path), &why);
    ASSERT_TRUE(w) << why;
    for (const auto& f : Sample()) ASSERT_TRUE(w->Write(f));
    ASSERT_TRUE(w->Close(&why)) << why;
  }
  std::filesystem::path dir_;
};

TEST_F(TraceFiles, CandumpLogWritesAndReadsBack) {
  const std::string path = Path("run.log");
  // ASSERT inside the helper only returns from the helper, so the fatal failure is checked here to
  // stop the test as well.
  ASSERT_NO_FATAL_FAILURE(WriteSample(path));
  std::string why;
  // A remote frame is written with its length after the R ("7FF#R2"), and channel 1 is written as
  // can1.
  EXPECT_EQ(Slurp(path),
            "(1765703505.123456) can0 123#0102\n"
            "(1765703505.223456) can1 12345678#1122334455667788\n"
            "(1765703506.000001) can0 7FF#R2\n"
            "(1765703566.500000) can0 1AB#\n");
  const auto back = ReadCandumpLog(path, &why);
  ASSERT_TRUE(back) << why;
  ASSERT_EQ(back->size(), 4u);
  for (size_t i = 0; i < back->size(); ++i) {
    // The read-back frames must equal the written ones in every compared field, including time,
    // channel and the extended and remote flags.
    EXPECT_EQ((*back)[i].frame, Sample()[i]);
    EXPECT_EQ((*back)[i].line, static_cast<int64_t>(i + 1));
  }
}

TEST_F(TraceFiles, AsciiTraceLayout) {
  const std::string path = Path("run.ASC");
  ASSERT_NO_FATAL_FAILURE(WriteSample(path));
  // Times are counted from the header's millisecond (09:11:45.123), so frame a sits at 0.000456
  // and d at 61.376544 + 0.000456 = 61.377000; channels print from 1, and an extended id ends in
  // x.
  EXPECT_EQ(Slurp(path),
            "date Sun Dec 14 09:11:45.123 am 2025\n"
            "base hex  timestamps absolute\n"
            "internal events logged\n"
            "// version 9.0.0\n"
            "Begin Triggerblock Sun Dec 14 09:11:45.123 am 2025\n"
            "   0.000000 Start of measurement\n"
            "   0.000456 1  123             Rx   d 2 01 02\n"
            "   0.100456 2  12345678x       Rx   d 8 11 22 33 44 55 66 77 88\n"
            "   0.877001 1  7FF             Rx   r 2\n"
            "  61.377000 1  1AB             Rx   d 0\n"
            "End TriggerBlock\n");
}

TEST_F(TraceFiles, ReaderNamesTheFileAndLine) {
  const struct {
    const char* content;
    const char* expected;  // what follows "FILE:"
  } cases[] = {
      {"(1.000000) can0 123#01\n\n(2.000000)\n", "3: no interface"},
      {"(1.000000) can0 123#01\n(2.5) can0 123#01\n", "2: the time"},
      {"(1.000000) can0 123#0\n", "1: odd number"},
      {"1.000000 can0 123#01\n", "1: this is no candump log file (a line must start"},
      {"(1.000000) can0\n", "1: no frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = Path("bad.log");
    // Each case overwrites the same file before it is read.
    std::ofstream(path, std::ios::binary) << c.content;
    std::string why;
    EXPECT_FALSE(ReadCandumpLog(path, &why));
    // rfind with position 0 checks the prefix: the message must begin with the path, a colon and
    // the line number.
    EXPECT_EQ(why.rfind(path + ":" + c.expected, 0), 0u) << why;
  }
  std::string why;
  EXPECT_FALSE(ReadCandumpLog(Path("missing.log"), &why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
  EXPECT_FALSE(TraceWriter::Open(Path("no/such/dir.log"), TraceFormat::CandumpLog, &why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
  // An ending no format claims yields no format at all.
  EXPECT_FALSE(TraceFormatFor("run.txt"));
}

TEST_F(TraceFiles, DirectionMarksAndCrLfAreRead) {
  const std::string path = Path("dir.log");
  // A trailing R or T direction mark and a CR before the newline are both accepted; the second
  // line is a remote frame on can1.
  std::ofstream(path, std::ios::binary) << "(1.000001) can0 123#01 R\r\n(1.000002) can1 456#R T\n";
  std::string why;
  const auto back = ReadCandumpLog(path, &why);
  ASSERT_TRUE(back) << why;
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].frame.chan, 1);
  EXPECT_TRUE((*back)[1].frame.remote);
}

TEST_F(TraceFiles, AnyInterfaceIsReadAndKeptWhenAsked) {
  const std::string path = Path("vcan.log");
  std::ofstream(path, std::ios::binary)
      << "(1.000001) vcan0 123#01\n(1.000002) can1 456#02 T\n(1.000003) slcan7 7FF#R\n";
  std::string why;
  // Opened without a format argument, unlike the streaming helper above.
  auto reader = TraceReader::Open(path, &why);
  ASSERT_TRUE(reader) << why;
  // Without this call the names vcan0 and slcan7 would be handled by the default interface rules;
  // with it, can1 keeps channel 1 and the other names read as channel 0.
  reader->AcceptAnyInterface();
  const struct {
    const char* iface;
    uint8_t chan;
    uint32_t id;
  } want[] = {{"vcan0", 0, 0x123}, {"can1", 1, 0x456}, {"slcan7", 0, 0x7FF}};
  CanFrame f;
  for (const auto& w : want) {
    ASSERT_EQ(reader->Next(f), TraceRead::Frame) << reader->Why();
    EXPECT_EQ(reader->Interface(), w.iface);
    EXPECT_EQ(f.chan, w.chan);
    EXPECT_EQ(f.id, w.id);
  }
  // After the last frame the reader reports End rather than an error.
  EXPECT_EQ(reader->Next(f), TraceRead::End);
}

// Captures of ordinary Linux interfaces: can0 and can1 keep their channels
// while free, other names take the free ones in order of first appearance,
// a third is skipped, counted and named; a map given reads only its names.
TEST_F(TraceFiles, InterfacesBecomeChannels) {
  constexpr int Skipped = -1;
  const struct {
    std::vector<std::string> ifaces;  // one frame each, in file order
    const char* map;                  // "" for the default
    std::vector<int> chans;           // of each frame, Skipped when not read
    const char* note;                 // part of the note, "" for none
  } cases[] = {
      {{"vcan0", "slcan0", "vcan0"}, "", {0, 1, 0}, ""},
      {{"can1", "vcan0", "can1"}, "", {1, 0, 1}, ""},
      {{"vcan0", "can0"}, "", {0, 1}, ""},
      {{"can2"}, "", {0}, ""},
      {{"vcan0", "slcan0", "can2", "vcan0"},
       "",
       {0, 1, Skipped, 0},
       "interface can2 is a third one"},
      {{"vcan0", "slcan0", "can2"},
       "slcan0=1,vcan0=2",
       {1, 0, Skipped},
       "can2 is not in the map given"},
      {{"can0", "can1"}, "can1=1", {Skipped, 0}, "can0 is not in the map given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map + ::testing::PrintToString(c.ifaces));
    const std::string path = Path("ifaces.log");
    {
      std::ofstream out(path, std::ios::binary);
      // Frame i gets id 0x100 + i, so the id read back tells which file line each channel belongs
      // to; a single digit of i suffices for these cases.
      for (size_t i = 0; i < c.ifaces.size(); ++i)
        out << "(1.00000" << i << ") " << c.ifaces[i] << " 10" << i << "#01\n";
    }
    std::string why;
    auto reader = TraceReader::Open(path, &why);
    ASSERT_TRUE(reader) << why;
    // The map text counts channels from 1, while the channels read back count from 0 (slcan0=1
    // puts slcan0 on channel 0).
    if (*c.map) reader->MapInterfaces(*InterfaceMap::Parse(c.map, &why));
    std::vector<int> chans(c.ifaces.size(), Skipped);
    CanFrame f;
    TraceRead r;
    while ((r = reader->Next(f)) == TraceRead::Frame) chans[f.id - 0x100] = f.chan;
    EXPECT_EQ(r, TraceRead::End) << reader->Why();
    EXPECT_EQ(chans, c.chans);
    const auto skipped = std::count(c.chans.begin(), c.chans.end(), Skipped);
    // Every frame left out of the read must be counted as an other-channel skip, matching the
    // number of Skipped entries expected.
    EXPECT_EQ(reader->Skips().otherChannels, skipped);
    if (*c.note) {
      ASSERT_EQ(reader->Notes().size(), 1u);
      EXPECT_NE(reader->Notes()[0].find(c.note), std::string::npos) << reader->Notes()[0];
    } else {
      EXPECT_TRUE(reader->Notes().empty());
    }
  }
}

TEST(InterfaceMapText, IsParsedOrRefused) {
  std::string why;
  const auto map = InterfaceMap::Parse("vcan0=1,slcan0=2", &why);
  ASSERT_TRUE(map) << why;
  // The text names channels 1 and 2; the parsed map stores them as 0 and 1, in the order given.
  const std::vector<std::pair<std::string, uint8_t>> want = {{"vcan0", 0}, {"slcan0", 1}};
  EXPECT_EQ(map->given, want);
  const struct {
    const char* text;
    const char* why;
  } bad[] = {{"vcan0=3", "must be INTERFACE=1"}, {"vcan0", "must be INTERFACE=1"},
             {"=1", "must be INTERFACE=1"},      {"a=1,a=2", "a is named twice"},
             {"", "no INTERFACE=CHANNEL"},       {"a=1,", "must be INTERFACE=1"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(InterfaceMap::Parse(c.text, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

}  // namespace
