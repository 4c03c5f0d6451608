// Every recording format through its writer and reader: round trips, files
// other tools write (hand-made from the formats' descriptions), malformed
// and cut files, and the writers' failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/time_zone.h"
#include "trace/trace_log.h"
#include "trace/trace_reader.h"

namespace {

struct ReadBack {
  std::vector<CanFrame> frames;
  TraceRead end = TraceRead::Failed;
  std::string why;
  TraceSkips skips;
  std::optional<uint32_t> rate[2];
  std::vector<std::string> notes;
};

ReadBack ReadAll(const std::string& path) {
  ReadBack r;
  auto reader = TraceReader::Open(path, &r.why);
  if (!reader) return r;
  CanFrame f;
  while ((r.end = reader->Next(f)) == TraceRead::Frame) r.frames.push_back(f);
  EXPECT_EQ(reader->Next(f), r.end) << "the end repeats";
  r.why = reader->Why();
  r.skips = reader->Skips();
  r.rate[0] = reader->StatedBitrate(0);
  r.rate[1] = reader->StatedBitrate(1);
  r.notes = reader->Notes();
  return r;
}

CanFrame Make(int64_t us, uint8_t chan, uint32_t id, bool ext, std::vector<uint8_t> data,
              bool sent = false) {
  CanFrame f;
  f.timeUs = us;
  f.chan = chan;
  f.id = id;
  f.extended = ext;
  f.sent = sent;
  for (uint8_t b : data) f.data[f.len++] = b;
  return f;
}

CanFrame Remote(int64_t us, uint8_t chan, uint32_t id, bool ext, uint8_t len) {
  CanFrame f = Make(us, chan, id, ext, {});
  f.remote = true;
  f.len = len;
  return f;
}

CanFrame Sent(CanFrame f) {
  f.sent = true;
  return f;
}

CanFrame Fd(CanFrame f, bool brs, bool esi = false) {
  f.fd = true;
  f.brs = brs;
  f.esi = esi;
  return f;
}

CanFrame Fd(int64_t us, uint8_t chan, uint32_t id, bool ext, int len, bool brs, bool esi = false,
            bool sent = false) {
  CanFrame f = Make(us, chan, id, ext, {}, sent);
  len = std::clamp(len, 0, static_cast<int>(sizeof f.data));
  for (int i = 0; i < len; ++i) f.data[i] = static_cast<uint8_t>(0xA0 + i);
  f.len = static_cast<uint8_t>(len);
  return Fd(f, brs, esi);
}

// The data of Fd(..., len, ...) as a recording's hex bytes: "A0 A1 ...".
std::string FdBytesText(int len) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string d;
  for (int i = 0; i < len; ++i) {
    if (i) d += ' ';
    d += Hex[(0xA0 + i) >> 4];
    d += Hex[(0xA0 + i) & 0xF];
  }
  return d;
}

CanFrame Error(int64_t us, uint8_t chan) {
  CanFrame f;
  f.timeUs = us;
  f.chan = chan;
  f.error = true;
  return f;
}

const char* const Endings[] = {".log", ".asc", ".blf", ".trc", ".csv"};

class TraceFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempFolder("zorvan-formats");
    // The formats write local time; the expected figures are in UTC.
    UseUtcTimeZone();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string p = Path(name);
    // A new file each time: rewriting one in place makes the file system
    // write it to the disk at once.
    std::filesystem::remove(p);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& path, const std::vector<CanFrame>& frames, int flushEvery = 0) {
    std::string why;
    auto w = TraceWriter::Open(path, *TraceFormatFor(path), &why);
    ASSERT_TRUE(w) << why;
    int64_t now = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_TRUE(w->Write(frames[i]));
      if (flushEvery && (i + 1) % flushEvery == 0) {
        ASSERT_TRUE(w->FlushIfDue(now += 2'000'000));
      }
    }
    ASSERT_TRUE(w->Close(&why)) << why;
  }

  // Both channels, standard and extended, data and remote, lengths 0 and
  // 8, sent and received, times to the microsecond across seconds.
  static std::vector<CanFrame> Sample() {
    const int64_t t = 1'765'703'505'123'456;
    return {
        Make(t, 0, 0x123, false, {0x01, 0x02}),
        Make(t + 100'000, 1, 0x12345678, true, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
             true),
        Remote(t + 876'545, 0, 0x7FF, false, 2),
        Remote(t + 876'545, 1, 0x1FFFFFFF, true, 0),
        Make(t + 876'546, 1, 0x000, false, {}, true),
        Make(t + 61'376'544, 0, 0x5, true, {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}),
        Remote(t + 61'376'999, 1, 0x400, false, 8),
    };
  }

  std::filesystem::path dir_;
};

TEST_F(TraceFormats, EveryFormatReadsBackWhatItWrote) {
  for (const char* ending : Endings) {
    SCOPED_TRACE(ending);
    const std::string path = Path(std::string("run") + ending);
    Write(path, Sample());
    const ReadBack r = ReadAll(path);
    ASSERT_EQ(r.end, TraceRead::End) << r.why;
    std::vector<CanFrame> expected = Sample();
    if (std::string(ending) == ".csv")
      for (auto& f : expected) f.sent = false;  // CSV has no direction
    ASSERT_EQ(r.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.frames[i], expected[i]) << i;
    EXPECT_EQ(r.skips.Total(), 0);
  }
}

// CAN FD frames of every length code, both identifier kinds, each flag and
// direction, and error frames on both channels, among classic frames: the
// formats that can hold them give them back unchanged.
TEST_F(TraceFormats, FdAndErrorFramesReadBackWhereTheFormatHoldsThem) {
  const int64_t t = 1'765'703'505'123'456;
  std::vector<CanFrame> frames = Sample();
  for (int code = 0; code < 16; ++code)
    frames.push_back(Fd(
        t + 2'000'000 + code * 137, static_cast<uint8_t>(code % 2),
        code % 3 ? 0x1ABCDEF0u + static_cast<uint32_t>(code) : 0x7F0u + static_cast<uint32_t>(code),
        code % 3 != 0, FdLenOfCode[code], code % 2 == 0, code % 4 == 1, code % 5 == 2));
  frames.push_back(Error(t + 3'000'000, 0));
  frames.push_back(Error(t + 3'000'001, 1));
  frames.push_back(Make(t + 3'000'002, 0, 0x100, false, {0x42}));
  for (const char* ending : {".log", ".asc", ".blf", ".trc"}) {
    SCOPED_TRACE(ending);
    const std::string path = Path(std::string("fd") + ending);
    Write(path, frames);
    const ReadBack r = ReadAll(path);
    ASSERT_EQ(r.end, TraceRead::End) << r.why;
    ASSERT_EQ(r.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(r.frames[i], frames[i]) << i;
    EXPECT_EQ(r.skips.Total(), 0);
  }
}

// CSV has no room for FD or error frames: the writer refuses the first one
// and names it rather than write it cut down; the frames before it stay.
TEST_F(TraceFormats, CsvRefusesFdAndErrorFramesByName) {
  const int64_t t = 1'765'703'505'123'456;
  const struct {
    CanFrame frame;
    const char* why;
  } cases[] = {
      {Fd(t + 1, 0, 0x123, false, 12, true),
       "CSV has no column for CAN FD; the frame 123##1A0A1A2A3A4A5A6A7A8A9AAAB at "
       "1765703505.123457 s"},
      {Error(t + 2, 1),
       "CSV has no column for error frames; the error frame at 1765703505.123458 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = Path("refused.csv");
    std::string why;
    auto w = TraceWriter::Open(path, TraceFormat::Csv, &why);
    ASSERT_TRUE(w) << why;
    ASSERT_TRUE(w->Write(Sample()[0]));
    EXPECT_FALSE(w->Write(c.frame));
    EXPECT_FALSE(w->Close(&why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    const ReadBack r = ReadAll(path);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0], Sample()[0]);
  }
}

TEST_F(TraceFormats, AnEmptyRecordingIsAFileOfItsFormat) {
  for (const char* ending : Endings) {
    SCOPED_TRACE(ending);
    const std::string path = Path(std::string("empty") + ending);
    Write(path, {});
    const ReadBack r = ReadAll(path);
    EXPECT_EQ(r.end, TraceRead::End) << r.why;
    EXPECT_TRUE(r.frames.empty());
  }
}

// A file of another kind under a recording's name is refused with what the
// format starts with, not read as an empty recording; an empty file reads
// as one.
TEST_F(TraceFormats, FilesThatAreNoRecordingAreRefused) {
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245 + 12345;
    noise.push_back(static_cast<char>(x >> 16));
  }
  const std::string text = "hello world\nthis is text\n";
  const struct {
    const char* name;
    std::string content;
    const char* why;  // in the reason; "" for an empty recording
  } cases[] = {
      {"n.asc", noise, "this is no Vector ASC file"},
      {"t.asc", text, "this is no Vector ASC file (\"hello\" starts no header line"},
      {"c.asc", "// a comment\n\n", "nothing in it is a header line or record"},
      {"x.asc", "12 apples\n", "nothing in it is a header line or record"},
      {"n.log", noise, "this is no candump log file"},
      {"t.log", text, "this is no candump log file"},
      {"n.trc", noise, "this is no PEAK TRC file"},
      {"t.trc", text, "this is no PEAK TRC file"},
      {"c.trc", "; a comment\n", "nothing in it is a header line or record"},
      {"n.csv", noise, "this is no CSV file"},
      {"t.csv", text, "this is no CSV file"},
      {"n.blf", noise, "no BLF file signature"},
      {"t.blf", text + std::string(200, ' '), "no BLF file signature"},
      {"e.asc", "", ""},
      {"e.log", "", ""},
      {"e.trc", "", ""},
      {"e.csv", "", ""},
      {"e.blf", "", ""},
      {"b.asc", "\n  \n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadBack r = ReadAll(Put(c.name, c.content));
    EXPECT_TRUE(r.frames.empty());
    if (!*c.why) {
      EXPECT_EQ(r.end, TraceRead::End) << r.why;
      continue;
    }
    EXPECT_EQ(r.end, TraceRead::Failed) << r.why;
    EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
  }
}

// The bit rate given to the writer is read back where the format has a
// place for it.
TEST_F(TraceFormats, TheBitRateIsWrittenWhereTheFormatCanSayIt) {
  const struct {
    const char* ending;
    uint32_t rate;
    std::optional<uint32_t> read;
  } cases[] = {
      {".asc", 250'000, 250'000},      {".trc", 250'000, 250'000},      {".blf", 250'000, 250'000},
      {".asc", 1'000'000, 1'000'000},  {".trc", 125'000, 125'000},      {".blf", 800'000, 800'000},
      {".log", 250'000, std::nullopt}, {".csv", 250'000, std::nullopt}, {".asc", 0, std::nullopt},
      {".trc", 0, std::nullopt},       {".blf", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ending) + " " + std::to_string(c.rate));
    const std::string path = Path(std::string("rate") + c.ending);
    std::string why;
    auto w = TraceWriter::Open(path, *TraceFormatFor(path), &why, c.rate);
    ASSERT_TRUE(w) << why;
    for (const CanFrame& f : Sample()) ASSERT_TRUE(w->Write(f));
    ASSERT_TRUE(w->Close(&why)) << why;
    const ReadBack r = ReadAll(path);
    ASSERT_EQ(r.end, TraceRead::End) << r.why;
    EXPECT_EQ(r.frames.size(), Sample().size());
    EXPECT_EQ(r.rate[0], c.read);
    EXPECT_EQ(r.rate[1], c.read);
  }
}

TEST_F(TraceFormats, TheWrittenTextLayouts) {
  Write(Path("a.trc"), {Sample()[0], Sample()[1], Sample()[2]});
  const std::string trc = Slurp(Path("a.trc"));
  EXPECT_EQ(trc.rfind(";$FILEVERSION=2.1\r\n;$STARTTIME=46005.383161151111\r\n", 0), 0u) << trc;
  EXPECT_NE(trc.find("\r\n      1         0.000 DT  1     0123 Rx -  2    01 02\r\n"
                     "      2       100.000 DT  2 12345678 Tx -  8    11 22 33 44 55 66 77 88\r\n"
                     "      3       876.545 RR  1     07FF Rx -  2\r\n"),
            std::string::npos)
      << trc;
  Write(Path("a.csv"), {Sample()[0], Sample()[1], Sample()[2]});
  EXPECT_EQ(Slurp(Path("a.csv")),
            "time,channel,id,extended,remote,dlc,data\n"
            "1765703505.123456,can0,123,0,0,2,01 02\n"
            "1765703505.223456,can1,12345678,1,0,8,11 22 33 44 55 66 77 88\n"
            "1765703506.000001,can0,7FF,0,1,2,\n");
  Write(Path("a.log"), {Sample()[1]});
  EXPECT_EQ(Slurp(Path("a.log")), "(1765703505.223456) can1 12345678#1122334455667788 T\n");
}

// An ASCII trace as the measurement tools write it: decimal numbers,
// relative time stamps (each from the line before), a trigger block date
// that wins over the date line, and the records that are no frame.
TEST_F(TraceFormats, AsciiTraceOfOtherTools) {
  const std::string path = Put("other.asc",
                               "date Sun Dec 14 20:00:00 2025\n"
                               "base dec  timestamps relative\n"
                               "no internal events logged\n"
                               "// version 13.0.0\n"
                               "Begin Triggerblock Sun Dec 14 09:11:45.500 pm 2025\n"
                               "   0.000000 Start of measurement\n"
                               "   0.001000 1  291             Rx   d 2 1 255\n"
                               "   0.001000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
                               "   0.002000 2  305419896x      Tx   d 8 17 34 51 68 85 102 119 "
                               "136  Length = 228000 BitCount = 115 ID = 305419896x\n"
                               "   0.001000 1  ErrorFrame\n"
                               "   0.001000 CANFD   1 Rx        100    1 0 8  8 00 00 00 00 00 "
                               "00 00 00\n"
                               "   0.001000 3  100             Rx   d 0\n"
                               "   0.001000 1  2047            Rx   r\n"
                               "   0.000500 1  100             TxRq d 0\n"
                               "End TriggerBlock\n");
  const ReadBack r = ReadAll(path);
  ASSERT_EQ(r.end, TraceRead::End) << r.why;
  const int64_t origin = 1'765'746'705'500'000;  // 2025-12-14 21:11:45.500 UTC
  ASSERT_EQ(r.frames.size(), 5u);
  EXPECT_EQ(r.frames[0], Make(origin + 1000, 0, 0x123, false, {0x01, 0xFF}));
  EXPECT_EQ(r.frames[1], Make(origin + 4000, 1, 0x12345678, true,
                              {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, true));
  EXPECT_EQ(r.frames[2], Error(origin + 5000, 0));
  EXPECT_EQ(r.frames[3], Fd(Make(origin + 6000, 0, 100, false, {0, 0, 0, 0, 0, 0, 0, 0}), true));
  EXPECT_EQ(r.frames[4], Remote(origin + 8000, 0, 0x7FF, false, 0));
  EXPECT_EQ(r.skips.events, 2);
  EXPECT_EQ(r.skips.otherChannels, 1);
  EXPECT_EQ(r.skips.Text(),
            "1 frame on a channel other than CAN1 and CAN2, 2 status or event records");
}

TEST_F(TraceFormats, AsciiTraceWithoutAnUnderstoodDateCountsFromZero) {
  const ReadBack r = ReadAll(Put("nodate.asc",
                                 "date someday\nbase hex  timestamps absolute\n"
                                 "   1.500000 1  123  Rx d 1 AB\n"));
  ASSERT_EQ(r.end, TraceRead::End) << r.why;
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].timeUs, 1'500'000);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_NE(r.notes[0].find("nodate.asc:1: the date is not understood"), std::string::npos);
}

// PEAK traces of every version read, in the layouts of the format's
// description. Start time 46005.5 is 2025-12-14 12:00:00.
TEST_F(TraceFormats, PeakTracesOfEveryVersion) {
  const int64_t start = 1'765'713'600'000'000;
  const std::string head = ";$STARTTIME=46005.5\r\n;   Message Number\r\n;   |\r\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<CanFrame> frames;
    TraceSkips skips;
  } cases[] = {
      {"v11.trc",
       ";$FILEVERSION=1.1\r\n" + head +
           "     1)      1841.0  Rx         0001  8  00 11 22 33 44 55 66 77 \r\n"
           "     2)      1842.3  Tx     18EFFF00  2  AA BB \r\n"
           "     3)      1843.0  Rx         0100  4  RTR \r\n"
           "     4)      1844.0  Warng  FFFFFFFF  4  00 00 00 08  BUSHEAVY \r\n"
           "     5)      1845.5  Error  00000001  5  01 02 03 04 05 \r\n",
       {Make(start + 1'841'000, 0, 1, false, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
        Make(start + 1'842'300, 0, 0x18EFFF00, true, {0xAA, 0xBB}, true),
        Remote(start + 1'843'000, 0, 0x100, false, 4), Error(start + 1'845'500, 0)},
       {0, 0, 0, 1}},
      {"v13.trc",
       ";$FILEVERSION=1.3\r\n" + head +
           "     1)      1841.001 1  Rx         0001 -  8    00 11 22 33 44 55 66 77\r\n"
           "     2)      1842.202 2  Rx     18EFFF00 -  1    AA\r\n"
           "     3)      1843.000 1  Tx         0100 -  4    RTR\r\n"
           "     4)      1844.000 3  Rx         0200 -  0\r\n",
       {Make(start + 1'841'001, 0, 1, false, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
        Make(start + 1'842'202, 1, 0x18EFFF00, true, {0xAA}),
        Sent(Remote(start + 1'843'000, 0, 0x100, false, 4))},
       {0, 0, 1, 0}},
      {"v20.trc",
       ";$FILEVERSION=2.0\r\n" + head + ";$COLUMNS=N,O,T,I,d,l,D\r\n" +
           "      1      1841.001 DT     0001 Rx 8  00 11 22 33 44 55 66 77\r\n"
           "      2      1842.202 FD 18EFFF00 Rx 12 00 11 22 33 44 55 66 77 88 99 AA BB\r\n"
           "      3      1843.100 RR     0100 Tx 4\r\n"
           "      4      1844.000 ST          Rx    00 00 00 08\r\n"
           "      5      1845.000 ER     0000 Rx 5  01 02 03 04 05\r\n",
       {Make(start + 1'841'001, 0, 1, false, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
        Fd(Make(start + 1'842'202, 0, 0x18EFFF00, true,
                {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}),
           false),
        Sent(Remote(start + 1'843'100, 0, 0x100, false, 4)), Error(start + 1'845'000, 0)},
       {0, 0, 0, 1}},
      {"v21.trc",
       ";$FILEVERSION=2.1\r\n" + head + ";$COLUMNS=N,O,T,B,I,d,R,L,D\r\n" +
           ";   Bus   Name            Connection               Protocol  Bit rate\r\n"
           ";   1     Connection1     PCAN-USB1                CAN       250 kbit/s\r\n"
           ";   2     Connection2     PCAN-USB2                CAN       1 Mbit/s\r\n"
           "      1      1841.001 DT  1     0001 Rx -  8    00 11 22 33 44 55 66 77\r\n"
           "      2      1842.202 DT  2 18EFFF00 Tx -  1    AA\r\n"
           "      3      1843.100 RR  1     0100 Rx -  4\r\n"
           "      4      1844.000 EV  1 an event of the user\r\n"
           "      5      1845.000 FB  2     0123 Rx -  9    A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB\r\n"
           "      6      1845.100 FE  1 00000123 Tx -  1    A0\r\n"
           "      7      1845.200 BI  1     0123 Rx - 15    " +
           FdBytesText(64) +
           "\r\n"
           "      8      1845.300 ER  2        - Rx -  5    00 01 00 00 00\r\n",
       {Make(start + 1'841'001, 0, 1, false, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
        Make(start + 1'842'202, 1, 0x18EFFF00, true, {0xAA}, true),
        Remote(start + 1'843'100, 0, 0x100, false, 4),
        Fd(start + 1'845'000, 1, 0x123, false, 12, true),
        Fd(start + 1'845'100, 0, 0x123, true, 1, false, true, true),
        Fd(start + 1'845'200, 0, 0x123, false, 64, true, true), Error(start + 1'845'300, 1)},
       {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadBack r = ReadAll(Put(c.name, c.text));
    ASSERT_EQ(r.end, TraceRead::End) << r.why;
    ASSERT_EQ(r.frames.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) EXPECT_EQ(r.frames[i], c.frames[i]) << i;
    EXPECT_EQ(r.skips.errorFrames, c.skips.errorFrames);
    EXPECT_EQ(r.skips.canFd, c.skips.canFd);
    EXPECT_EQ(r.skips.otherChannels, c.skips.otherChannels);
    EXPECT_EQ(r.skips.events, c.skips.events);
  }
  const ReadBack v21 = ReadAll(Path("v21.trc"));
  EXPECT_EQ(v21.rate[0], 250'000u);
  EXPECT_EQ(v21.rate[1], 1'000'000u);
}

TEST_F(TraceFormats, PythonCanCsvLayoutIsReadToo) {
  const ReadBack r = ReadAll(Put("pc.csv",
                                 "timestamp,arbitration_id,extended,remote,error,dlc,data\n"
                                 "1765703505.123456,0x123,0,0,0,2,AQI=\n"
                                 "1765703505.2,0x12345678,1,0,0,8,ESIzRFVmd4g=\n"
                                 "1765703506.5,0x7ff,0,1,0,2,\n"
                                 "1765703507.0,0x0,0,0,1,0,\n"));
  ASSERT_EQ(r.end, TraceRead::End) << r.why;
  ASSERT_EQ(r.frames.size(), 4u);
  EXPECT_EQ(r.frames[0], Make(1'765'703'505'123'456, 0, 0x123, false, {1, 2}));
  EXPECT_EQ(r.frames[1], Make(1'765'703'505'200'000, 0, 0x12345678, true,
                              {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(r.frames[2], Remote(1'765'703'506'500'000, 0, 0x7FF, false, 2));
  EXPECT_EQ(r.frames[3], Error(1'765'703'507'000'000, 0));
  EXPECT_EQ(r.skips.Total(), 0);
}

// ---- Vector binary logs made object by object.

void Le(std::string& s, uint64_t v, int bytes) {
  // Bytes past the eighth are zeros (a shift by 64 would be undefined).
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(i < 8 ? v >> (8 * i) : 0));
}

// An object: base header, the version 1 or 2 header, payload, padding.
std::string Object(uint32_t type, const std::string& payload, uint64_t stamp = 0, int version = 1,
                   uint32_t timeFlags = 2) {
  const uint32_t header = version == 1 ? 32 : 40;
  std::string o = "LOBJ";
  Le(o, header, 2);
  Le(o, static_cast<uint64_t>(version), 2);
  Le(o, header + payload.size(), 4);
  Le(o, type, 4);
  Le(o, timeFlags, 4);
  Le(o, 0, 4);  // client index / status, object version
  Le(o, stamp, 8);
  if (version == 2) Le(o, 0, 8);
  o += payload;
  o.append((header + payload.size()) % 4, '\0');
  return o;
}

std::string CanPayload(uint16_t channel, uint8_t flags, uint8_t dlc, uint32_t id,
                       std::string data) {
  std::string p;
  Le(p, channel, 2);
  p.push_back(static_cast<char>(flags));
  p.push_back(static_cast<char>(dlc));
  Le(p, id, 4);
  data.resize(8, '\0');
  return p + data;
}

// CAN_FD_MESSAGE: channel, flags, DLC, identifier, frame length, bit
// count, FD flags, valid bytes, 64 data bytes (Fd()'s A0 A1 ...).
std::string FdPayload(uint16_t channel, uint8_t flags, uint8_t dlc, uint32_t id, uint8_t fdFlags,
                      uint8_t valid) {
  std::string p;
  Le(p, channel, 2);
  p.push_back(static_cast<char>(flags));
  p.push_back(static_cast<char>(dlc));
  Le(p, id, 4);
  Le(p, 0, 5);
  p.push_back(static_cast<char>(fdFlags));
  p.push_back(static_cast<char>(valid));
  Le(p, 0, 5);
  for (int i = 0; i < 64; ++i) p.push_back(static_cast<char>(i < valid ? 0xA0 + i : 0));
  return p;
}

// CAN_FD_MESSAGE_64, received: channel, DLC, valid bytes, tx count,
// identifier, frame length, flags, bit timings, offsets, bit count,
// direction, extended data offset, CRC, then the valid bytes.
std::string Fd64Payload(uint8_t channel, uint8_t dlc, uint32_t id, uint32_t flags, uint8_t valid) {
  std::string p;
  p.push_back(static_cast<char>(channel));
  p.push_back(static_cast<char>(dlc));
  p.push_back(static_cast<char>(valid));
  p.push_back('\0');
  Le(p, id, 4);
  Le(p, 0, 4);
  Le(p, flags, 4);
  Le(p, 0, 16);
  Le(p, 0, 2);
  Le(p, 0, 2);  // received, no extended data
  Le(p, 0, 4);
  for (int i = 0; i < valid; ++i) p.push_back(static_cast<char>(0xA0 + i));
  return p;
}

// tail: bytes a writer left in the container after the compressed stream.
std::string Container(const std::string& stream, bool compress, const std::string& tail = "") {
  std::string data = stream;
  if (compress) {
    uLongf n = compressBound(static_cast<uLong>(stream.size()));
    data.resize(n);
    compress2(reinterpret_cast<Bytef*>(data.data()), &n,
              reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()),
              Z_DEFAULT_COMPRESSION);
    data.resize(n);
  }
  data += tail;
  std::string c = "LOBJ";
  Le(c, 16, 2);
  Le(c, 1, 2);
  Le(c, 32 + data.size(), 4);
  Le(c, 10, 4);
  Le(c, compress ? 2 : 0, 2);
  Le(c, 0, 6);
  Le(c, stream.size(), 4);
  Le(c, 0, 4);
  c += data;
  c.append((32 + data.size()) % 4, '\0');
  return c;
}

// Header of a file that starts 2025-12-14 09:11:45.123 (local time).
std::string BlfHeader() {
  std::string h = "LOGG";
  Le(h, 144, 4);
  h.append(8, '\0');
  Le(h, 0, 8);  // file size: readers do not rely on it
  Le(h, 0, 8);
  Le(h, 0, 4);
  Le(h, 0, 4);
  for (int v : {2025, 12, 0, 14, 9, 11, 45, 123}) Le(h, static_cast<uint64_t>(v), 2);
  h.append(144 - h.size(), '\0');
  return h;
}

TEST_F(TraceFormats, BinaryLogObjectsOtherToolsWrite) {
  const int64_t start = 1'765'703'505'123'000;
  // An application text (type 65, odd size: padded), a message, an error
  // frame, a CAN_MESSAGE2 with a version 2 header and its length and bit
  // count (111 bits in 222 us: 500 kbit/s), a CAN FD message, a message on
  // channel 3, and a message in 10 us units that continues into the next
  // container, which is stored uncompressed.
  std::string stream =
      Object(65, "hello", 5) + Object(1, CanPayload(1, 0x00, 2, 0x123, "\x01\x02"), 1'000'000) +
      Object(73, std::string("\x01", 1) + std::string(31, '\0'), 1'500'000) +
      Object(86,
             CanPayload(2, 0x01, 1, 0x80000000 | 0x18FF1302, "\xAA") +
                 std::string("\x30\x64\x03\x00\x6F\x00\x00\x00", 8),
             2'000'000, 2) +
      Object(100, FdPayload(2, 0x01, 9, 0x123, 0x03, 12), 2'500'000) +
      Object(101, Fd64Payload(1, 11, 0x80000000 | 0x1ABCDEF, 0x5000, 20), 2'550'000) +
      Object(1, CanPayload(3, 0, 0, 0x1, ""), 2'600'000);
  const std::string split = Object(1, CanPayload(1, 0x80, 3, 0x7FF, ""), 300, 1, 1);
  const std::string file = BlfHeader() + Object(65, "top level text", 0) +
                           Container(stream + split.substr(0, 20), true) +
                           Container(split.substr(20), false);
  const ReadBack r = ReadAll(Put("other.blf", file));
  ASSERT_EQ(r.end, TraceRead::End) << r.why;
  ASSERT_EQ(r.frames.size(), 6u);
  EXPECT_EQ(r.frames[0], Make(start + 1000, 0, 0x123, false, {1, 2}));
  EXPECT_EQ(r.frames[1], Error(start + 1500, 0));
  EXPECT_EQ(r.frames[2], Make(start + 2000, 1, 0x18FF1302, true, {0xAA}, true));
  EXPECT_EQ(r.frames[3], Fd(start + 2500, 1, 0x123, false, 12, true, false, true));
  EXPECT_EQ(r.frames[4], Fd(start + 2550, 0, 0x1ABCDEF, true, 20, false, true));
  EXPECT_EQ(r.frames[5], Remote(start + 3000, 0, 0x7FF, false, 3));
  EXPECT_EQ(r.skips.events, 2);
  EXPECT_EQ(r.skips.otherChannels, 1);
  EXPECT_EQ(r.rate[1], 500'000u);
  EXPECT_FALSE(r.rate[0]);
}

// Containers other writers may make: one that inflates to more than the
// reader holds at a time, one whose compressed bytes are many times the
// reader's chunk, one with bytes after its compressed stream. Each gives
// every frame in order, and the container after it reads too.
TEST_F(TraceFormats, BinaryLogLargeContainers) {
  const int64_t start = 1'765'703'505'123'000;
  std::mt19937 rng(7);
  auto frames = [](int from, int count) {
    std::string s;
    for (int i = from; i < from + count; ++i)
      s += Object(1, CanPayload(1, 0, 2, static_cast<uint32_t>(i % 0x800), std::string(2, 'x')),
                  static_cast<uint64_t>(i) * 1000);
    return s;
  };
  std::string noise(200'000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const struct {
    const char* name;
    std::string first;  // the first container's stream
    std::string tail;
    int frames;  // in it
  } cases[] = {
      {"a.blf", frames(0, 12'000), "", 12'000},
      {"b.blf", frames(0, 10) + Object(65, noise) + frames(10, 10), "", 20},
      {"c.blf", frames(0, 30), std::string(13, '\x5a'), 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadBack r = ReadAll(Put(c.name, BlfHeader() + Container(c.first, true, c.tail) +
                                               Container(frames(c.frames, 1), true)));
    ASSERT_EQ(r.end, TraceRead::End) << r.why;
    ASSERT_EQ(r.frames.size(), static_cast<size_t>(c.frames + 1));
    for (int i = 0; i <= c.frames; ++i)
      ASSERT_EQ(r.frames[static_cast<size_t>(i)],
                Make(start + i, 0, static_cast<uint32_t>(i % 0x800), false, {'x', 'x'}))
          << i;
  }
}

// Malformed files fail with their place; files that end in the middle of a
// record give every frame before it and say that the end was cut.
TEST_F(TraceFormats, MalformedAndCutFiles) {
  const std::string ascHead =
      "date Sun Dec 14 09:11:45.123 am 2025\nbase hex  timestamps absolute\n";
  const std::string trcHead = ";$FILEVERSION=2.1\n;$STARTTIME=46005.5\n";
  const std::string csvHead = "time,channel,id,extended,remote,dlc,data\n";
  const std::string blfFrame = Object(1, CanPayload(1, 0, 1, 0x123, "\x01"), 0);
  const std::string blfGood = BlfHeader() + Container(blfFrame, true);
  std::string badSize = blfFrame;
  badSize[8] = 8;  // object size 8 < its 32-byte header
  std::string compressedCut =
      BlfHeader() + Container(blfFrame, true) + Container(blfFrame + blfFrame + blfFrame, true);
  compressedCut.resize(compressedCut.size() - 8);
  std::string damaged = BlfHeader() + Container(blfFrame, true);
  damaged[144 + 32 + 4] ^= 0x55;
  const struct {
    const char* name;
    std::string content;
    TraceRead end;
    size_t frames;
    const char* why;  // what follows the file's path
  } cases[] = {
      {"a.log", "(1.000000) can0 123#01\n(2.000000) can0 12#01\n", TraceRead::Failed, 1,
       ":2: identifier must have 3"},
      {"b.log", "(1.000000) can0 123#01\n(2.000000)\n", TraceRead::Failed, 1,
       ":2: no interface (can0, vcan0) after the time"},
      {"c.log", "(1.000000) can0 123#01\n(2.0000", TraceRead::Cut, 1,
       ":2: the file ends in the middle of this line"},
      {"d.log", "(1.000000) can0 123#01\n(2.000000) can0 123#01FF02", TraceRead::Frame, 2, ""},
      {"e.log", std::string(20000, 'x'), TraceRead::Failed, 0,
       ":1: the line is longer than 16384 characters"},
      {"a.asc", ascHead + "   0.100000 1  123  Rx d 2 01\n", TraceRead::Failed, 0,
       ":3: the data length says 2 bytes, only 1 follow"},
      {"b.asc", ascHead + "   0.100000 1  12G  Rx d 0\n", TraceRead::Failed, 0,
       ":3: the identifier \"12G\" is no standard identifier in hex"},
      {"c.asc", ascHead + "   0.100000 1  800  Rx d 0\n", TraceRead::Failed, 0,
       ":3: the identifier \"800\" is no standard"},
      {"d.asc", "base oct\n", TraceRead::Failed, 0, ":1: the base must be hex or dec"},
      {"e.asc", ascHead + "   0.100000 1  123  Rx d 0\n   0.2x00 1 123 Rx d 0\n", TraceRead::Failed,
       1, ":4: the time stamp \"0.2x00\" is no seconds.fraction"},
      {"f.asc", ascHead + "   0.100000 1  123  Rx d 0\n   0.200000 1  123  Rx d 8 01 02",
       TraceRead::Cut, 1, ":4: the file ends in the middle of this line"},
      {"a.trc", trcHead + "      1     1.000 DT  1     0123 Rx -  1    ZZ\n", TraceRead::Failed, 0,
       ":3: data byte \"ZZ\" is no hex byte"},
      {"b.trc", ";$FILEVERSION=3.0\n", TraceRead::Failed, 0,
       ":1: file version \"3.0\" is not known"},
      {"c.trc", trcHead + "      1     1.000 DT  1     0123 Rx -  3    01 02\n", TraceRead::Failed,
       0, ":3: the length says 3 bytes, only 2 follow"},
      {"d.trc", trcHead + "      1     1.000 DT  1     0123 Rx -  1    01\n      2     2.0",
       TraceRead::Cut, 1, ":4: the file ends in the middle of this line"},
      {"e.trc", "     1)      1841  0001  8  00 11\n", TraceRead::Failed, 0,
       ":1: the length says 8 bytes, only 2 follow"},
      // Cut after the identifier or inside the last byte: no event, no
      // one-digit byte.
      {"g.asc", ascHead + "   0.100000 1  123  Rx d 0\n   0.200000 1  123", TraceRead::Cut, 1,
       ":4: the file ends in the middle of this line (the frame line stops after its identifier)"},
      {"h.asc", ascHead + "   0.100000 1  123  Rx d 0\n   0.200000 2", TraceRead::Cut, 1,
       ":4: the file ends in the middle of this line (the frame line stops after its channel)"},
      {"i.asc", ascHead + "   0.100000 1  123  Rx d 0\n   0.200000 1  123  Rx d 2 01 0",
       TraceRead::Cut, 1, ":4: the file ends in the middle of this line (the last data byte"},
      {"j.asc", ascHead + "   0.100000 1  123  R", TraceRead::Cut, 0,
       ":3: the file ends in the middle of this line"},
      {"a.csv", "t,c,i,e,r,d,x\n", TraceRead::Failed, 0, ":1: this is no CSV file"},
      {"b.csv", csvHead + "1.000000,can0,123,0,0,1\n", TraceRead::Failed, 0,
       ":2: a line must have 7 fields"},
      {"c.csv", csvHead + "1.000000,can0,123,0,0,2,01\n", TraceRead::Failed, 0,
       ":2: dlc says 2 bytes, the data has 1"},
      {"d.csv", csvHead + "1.000000,can2,123,0,0,0,\n", TraceRead::Failed, 0,
       ":2: the channel must be can0"},
      {"e.csv", csvHead + "1.000000,can0,123,0,0,1,01\n2.000000,can0,123,0", TraceRead::Cut, 1,
       ":3: the file ends in the middle"},
      {"a.blf", "LOGX" + std::string(140, '\0'), TraceRead::Failed, 0,
       ": byte 0: no BLF file signature"},
      {"b.blf", BlfHeader().substr(0, 60), TraceRead::Cut, 0, ": the file ends within its"},
      {"i.blf", BlfHeader().substr(0, 4) + std::string("\xff\xff\xff\x7f") + BlfHeader().substr(8),
       TraceRead::Cut, 0, ": the file ends within its 2147483647-byte header"},
      {"c.blf", BlfHeader() + "LOBX" + std::string(28, '\0'), TraceRead::Failed, 0,
       ": byte 144: no object signature (LOBJ)"},
      {"d.blf", BlfHeader() + Container(blfFrame + badSize, true), TraceRead::Failed, 1,
       ": byte 144 (log container), uncompressed byte 48: object size 8 with a header of 32"},
      // zlib gives the object before the stream's checksum is there.
      {"e.blf", blfGood.substr(0, blfGood.size() - 5), TraceRead::Cut, 1,
       ": byte 207: the file ends in the middle of a log container"},
      {"f.blf", compressedCut, TraceRead::Cut, 2, ": byte 276: the file ends in the middle"},
      {"g.blf", damaged, TraceRead::Failed, 0,
       ": byte 144: log container: its compressed data is damaged"},
      {"h.blf", BlfHeader() + Container(blfFrame, true) + Container(blfFrame.substr(0, 40), true),
       TraceRead::Cut, 1, ": byte 278: the file ends in the middle of an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put(c.name, c.content);
    const ReadBack r = ReadAll(path);
    EXPECT_EQ(r.frames.size(), c.frames);
    if (c.end == TraceRead::Frame) {
      EXPECT_EQ(r.end, TraceRead::End) << r.why;
      continue;
    }
    EXPECT_EQ(r.end, c.end) << r.why;
    EXPECT_EQ(r.why.rfind(path + c.why, 0), 0u) << r.why;
  }
  std::string why;
  EXPECT_FALSE(TraceReader::Open(Path("missing.blf"), &why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
  EXPECT_FALSE(TraceReader::Open(Path("run.txt"), &why));
  EXPECT_NE(why.find("must end in .log, .asc, .blf, .trc or .csv"), std::string::npos) << why;
}

// A binary log cut at every byte gives the frames before the cut, in
// order, and says so; it never fails and never gives a frame that was not
// written.
TEST_F(TraceFormats, BinaryLogCutAtEveryByte) {
  std::vector<CanFrame> frames;
  for (int i = 0; i < 40; ++i) {
    const int64_t t = 1'765'703'505'000'000 + i * 1000;
    const auto chan = static_cast<uint8_t>(i % 2);
    // Among the classic frames, FD frames of every length code (objects of
    // odd sizes too) and error frames.
    if (i % 3 == 1)
      frames.push_back(Fd(t, chan, static_cast<uint32_t>(0x100 + i), i % 2 == 1,
                          FdLenOfCode[(i / 3) % 16], i % 4 == 1));
    else if (i % 7 == 5)
      frames.push_back(Error(t, chan));
    else
      frames.push_back(
          Make(t, chan, static_cast<uint32_t>(0x100 + i), false, {static_cast<uint8_t>(i)}));
  }
  const std::string whole = Path("whole.blf");
  Write(whole, frames, 10);  // four containers
  const std::string bytes = Slurp(whole);
  size_t last = 0;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const ReadBack r = ReadAll(Put("cut.blf", bytes.substr(0, n)));
    ASSERT_NE(r.end, TraceRead::Failed) << r.why;
    ASSERT_LE(r.frames.size(), frames.size());
    for (size_t i = 0; i < r.frames.size(); ++i) ASSERT_EQ(r.frames[i], frames[i]);
    ASSERT_GE(r.frames.size(), last);
    last = r.frames.size();
    if (n == bytes.size()) {
      EXPECT_EQ(r.end, TraceRead::End);
    }
  }
  EXPECT_EQ(last, frames.size());
}

// A text recording cut at every byte: never a failure, the frames before
// the cut as written (the last one may have lost digits unseen: a text line
// cut after a whole byte still reads).
TEST_F(TraceFormats, TextRecordingsCutAtEveryByte) {
  for (const char* ending : {".log", ".asc", ".trc", ".csv"}) {
    SCOPED_TRACE(ending);
    std::vector<CanFrame> frames = Sample();
    if (std::string(ending) == ".csv") {
      for (auto& f : frames) f.sent = false;
    } else {
      // FD lines (the longest) and error frames cut anywhere as well.
      const int64_t t = frames.back().timeUs + 1;
      frames.push_back(Fd(t, 0, 0x123, false, 64, true));
      frames.push_back(Error(t + 1, 1));
      frames.push_back(Fd(t + 2, 1, 0x1ABCDEF, true, 12, false, true, true));
    }
    const std::string whole = Path(std::string("whole") + ending);
    Write(whole, frames);
    const std::string bytes = Slurp(whole);
    for (size_t n = 0; n <= bytes.size(); ++n) {
      SCOPED_TRACE(n);
      const ReadBack r = ReadAll(Put(std::string("cut") + ending, bytes.substr(0, n)));
      ASSERT_NE(r.end, TraceRead::Failed) << r.why;
      ASSERT_LE(r.frames.size(), frames.size());
      for (size_t i = 0; i + 1 < r.frames.size(); ++i) ASSERT_EQ(r.frames[i], frames[i]);
    }
  }
}

TEST_F(TraceFormats, WritersThatCountFromTheStartRefuseAnEarlierFrame) {
  const CanFrame first = Make(10'000'000, 0, 0x123, false, {});
  const CanFrame earlier = Make(9'500'000, 0, 0x124, false, {});
  for (const char* ending : Endings) {
    SCOPED_TRACE(ending);
    const std::string path = Path(std::string("order") + ending);
    std::string why;
    auto w = TraceWriter::Open(path, *TraceFormatFor(path), &why);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write(first));
    const bool countsFromStart = std::string(ending) == ".asc" || std::string(ending) == ".blf" ||
                                 std::string(ending) == ".trc";
    EXPECT_EQ(w->Write(earlier), !countsFromStart);
    EXPECT_EQ(w->Close(&why), !countsFromStart);
    if (countsFromStart) {
      EXPECT_EQ(
          why.rfind(path + ": a frame 0.500000 s earlier than the recording's first frame", 0), 0u)
          << why;
      // What was written before stays readable.
      EXPECT_EQ(ReadAll(path).frames.size(), 1u);
    }
  }
}

TEST_F(TraceFormats, AFullDiskIsReportedWithTheSystemsReason) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (TraceFormat format : {TraceFormat::CandumpLog, TraceFormat::VectorBlf}) {
    std::string why;
    auto w = TraceWriter::Open("/dev/full", format, &why);
    ASSERT_TRUE(w) << why;
    bool ok = true;
    for (int i = 0; i < 100'000 && ok; ++i) ok = w->Write(Sample()[i % 7]);
    EXPECT_FALSE(w->Close(&why));
    EXPECT_EQ(why, "/dev/full: No space left on device");
  }
}

}  // namespace
