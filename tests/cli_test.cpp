// The zorvan program run as a process: `zorvan hex` on small files, and
// `zorvan flash` against the stand-alone simulator (zorvan-adapter-sim), with
// the printed lines, the exit statuses and the block's memory afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRunMs = 60000;
constexpr int kImageBytes = 65536;

// An Intel HEX data record.
std::string Record(int addr, int type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(addr >> 8),
                            static_cast<uint8_t>(addr & 0xFF), static_cast<uint8_t>(type)};
  b.insert(b.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string s = ":";
  char hx[3];
  for (uint8_t v : b) {
    sum += v;
    std::snprintf(hx, sizeof hx, "%02X", v);
    s += hx;
  }
  std::snprintf(hx, sizeof hx, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return s + hx;
}

// bytes image bytes from address 0, 16 per record, a pattern that differs
// from page to page.
std::vector<uint8_t> Pattern(int bytes) {
  std::vector<uint8_t> img(static_cast<size_t>(bytes));
  for (int i = 0; i < bytes; ++i)
    img[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 256);
  return img;
}

std::string HexText(const std::vector<uint8_t>& img) {
  std::string t;
  for (size_t a = 0; a < img.size(); a += 16) {
    t += Record(static_cast<int>(a), 0,
                {img.begin() + static_cast<long>(a), img.begin() + static_cast<long>(a + 16)}) +
         "\n";
  }
  return t + ":00000001FF\n";
}

std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class CliTest : public testing::Test {
 protected:
  CliTest() {
    dir =
        fs::temp_directory_path() / ("zorvan_cli_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  ~CliTest() override { fs::remove_all(dir); }

  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  fs::path dir;
};

// ---------------------------------------------------------------------------
// zorvan hex

struct HexCase {
  const char* name;
  std::string text;  // file contents; empty: no file at all
  const char* out;   // standard output
  int status;
  const char* errHas;  // in standard error ("" = nothing expected)
};

TEST_F(CliTest, HexReportsAsTheMemoAndExitsWithTheReadsOutcome) {
  const std::string good = HexText(Pattern(1024));
  const std::string badSum =
      Record(0, 0, {1, 2, 3}) + "\n:03001000010203EA\n" + Record(0x20, 0, {9}) + "\n";
  const HexCase cases[] = {
      {"four pages", good, "1024 bytes read    nBl=4\n", 0, ""},
      {"only an end record", ":00000001FF\n", "0 bytes read    nBl=1\n", 0, ""},
      {"checksum wrong on line 2", badSum, "Err line= 2\n", 1, ""},
      {"type 5", ":0400000500000000F7\n", "Err line= 1\n", 1, ""},
      {"no such file", "", "", 2, "No such file or directory"},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = c.text.empty() ? dir / "missing.hex" : Write("in.hex", c.text);
    TChild z({ZORVAN_CLI, "hex", file.string()});
    ASSERT_TRUE(z.Started());
    EXPECT_EQ(z.Wait(kRunMs), c.status);
    EXPECT_EQ(z.Out, c.out);
    if (*c.errHas) {
      EXPECT_NE(z.Err.find(c.errHas), std::string::npos) << z.Err;
      // The reason names the file.
      EXPECT_NE(z.Err.find(file.string()), std::string::npos) << z.Err;
    } else {
      EXPECT_EQ(z.Err, "");
    }
  }
}

TEST_F(CliTest, HexBinIsTheImageAsTheReadLeftIt) {
  // Line 2 fails its checksum after its bytes are stored; line 3 is never read.
  const std::string text =
      Record(0x0100, 0, {0xAA, 0xBB}) + "\n:0201100011227A\n" + Record(0x0200, 0, {0xCC}) + "\n";
  const fs::path bin = dir / "image.bin";
  TChild z({ZORVAN_CLI, "hex", Write("in.hex", text).string(), "--bin", bin.string()});
  EXPECT_EQ(z.Wait(kRunMs), 1);
  EXPECT_EQ(z.Out, "Err line= 2\n");
  std::vector<uint8_t> want(kImageBytes, 0xFF);
  want[0x100] = 0xAA;
  want[0x101] = 0xBB;
  want[0x110] = 0x11;
  want[0x111] = 0x22;
  EXPECT_EQ(ReadBytes(bin), want);
}

TEST_F(CliTest, HexBinThatCannotBeWrittenSaysWhy) {
  const fs::path bin = dir / "no" / "such" / "dir.bin";
  TChild z({ZORVAN_CLI, "hex", Write("in.hex", ":00000001FF\n").string(), "--bin", bin.string()});
  EXPECT_EQ(z.Wait(kRunMs), 3);
  EXPECT_NE(z.Err.find(bin.string() + ": No such file or directory"), std::string::npos) << z.Err;
}

// An image that exists is replaced only with --overwrite; without it the run
// stops before the HEX file is read, and the old image stays.
TEST_F(CliTest, HexBinReplacesAnExistingFileOnlyWithOverwrite) {
  const fs::path hex = Write("in.hex", ":00000001FF\n");
  const fs::path bin = Write("image.bin", "old");
  TChild refused({ZORVAN_CLI, "hex", hex.string(), "--bin", bin.string()});
  EXPECT_EQ(refused.Wait(kRunMs), 3);
  EXPECT_EQ(refused.Out, "");
  EXPECT_NE(refused.Err.find(bin.string() + ": the file exists; give --overwrite"),
            std::string::npos)
      << refused.Err;
  EXPECT_EQ(ReadBytes(bin), (std::vector<uint8_t>{'o', 'l', 'd'}));

  TChild replaced({ZORVAN_CLI, "hex", hex.string(), "--bin", bin.string(), "--overwrite"});
  EXPECT_EQ(replaced.Wait(kRunMs), 0) << replaced.Err;
  EXPECT_EQ(ReadBytes(bin), std::vector<uint8_t>(kImageBytes, 0xFF));
}

// What is no HEX file is refused at once, naming it: a device that never
// ends, a folder, a file far larger than any image's HEX text.
TEST_F(CliTest, HexRefusesWhatIsNoHexFile) {
  const fs::path huge = dir / "huge.hex";
  std::ofstream(huge).put(':');
  fs::resize_file(huge, 16 * 1024 * 1024 + 1);  // sparse: nothing is written
  const struct {
    fs::path file;
    const char* why;
  } cases[] = {
      {"/dev/zero", "not a regular file"},
      {dir, "Is a directory"},
      {huge, "larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TChild z({ZORVAN_CLI, "hex", c.file.string()});
    EXPECT_EQ(z.Wait(kRunMs), 2);
    EXPECT_NE(z.Err.find(c.file.string() + ": " + c.why), std::string::npos) << z.Err;
  }
}

TEST_F(CliTest, WrongCommandLinesAreUsageErrorsThatSayWhatIsWrong) {
  std::vector<std::string> tooMany = {ZORVAN_CLI, "send", "--port", "/dev/null", "--period", "10"};
  for (int i = 0; i <= 256; ++i) tooMany.push_back("7FF#01");
  const struct {
    std::vector<std::string> argv;
    const char* errHas;
  } cases[] = {
      {{ZORVAN_CLI}, "A subcommand is required"},
      {{ZORVAN_CLI, "bogus"},
       "unknown subcommand \"bogus\"; the subcommands are: hex, flash, ports, monitor, send, "
       "replay"},
      {{ZORVAN_CLI, "hex"}, "FILE is required"},
      {{ZORVAN_CLI, "flash", "x.hex"}, "--port is required"},
      {{ZORVAN_CLI, "flash", "--port", "/dev/null", "--block", "256", "x.hex"}, "--block"},
      {{ZORVAN_CLI, "flash", "--port", "/dev/null", "--bitrate", "300", "x.hex"}, "--bitrate"},
      {{ZORVAN_CLI, "flash", "--port", "/dev/null", "--format", "3ch", "x.hex"}, "--format"},
      {{ZORVAN_CLI, "flash", "--port", "/dev/null", "--timeout-ms", "50", "x.hex"}, "--timeout-ms"},
      {{ZORVAN_CLI, "monitor", "--port", "/dev/null", "--duration", "0"},
       "--duration: must be greater than 0"},
      {{ZORVAN_CLI, "monitor", "--port", "/dev/null", "--count", "0"},
       "--count: must be greater than 0"},
      {{ZORVAN_CLI, "send", "--port", "/dev/null", "--count", "0", "1#1"},
       "--count: must be greater than 0"},
      {{ZORVAN_CLI, "replay", "--port", "/dev/null", "--speed", "0", "x.log"},
       "--speed: must be greater than 0"},
      {{ZORVAN_CLI, "replay", "--port", "/dev/null", "--speed", "nan", "x.log"},
       "--speed: must be a finite number greater than 0"},
      {{ZORVAN_CLI, "replay", "--port", "/dev/null", "--speed", "inf", "x.log"},
       "--speed: must be a finite number greater than 0"},
      // The transmit table's 256 lines, refused before the port is opened.
      {tooMany, "--period sends at most 256 frames (the transmit table's lines); 257 given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] + " " + c.argv.back() : "no subcommand");
    TChild z(c.argv);
    EXPECT_EQ(z.Wait(kRunMs), 64) << z.Err;
    EXPECT_NE(z.Err.find(c.errHas), std::string::npos) << z.Err;
  }
}

// ---------------------------------------------------------------------------
// zorvan flash against the stand-alone simulator

// zorvan-adapter-sim in the background; stdin commands reach it. It records
// the frames the host put on the bus in hostLog.
class Sim {
 public:
  explicit Sim(std::vector<std::string> args, fs::path log = {})
      : hostLog(std::move(log)), child_(Argv(std::move(args), hostLog)) {
    child_.ReadUntil([&] { return child_.Out.find('\n') != std::string::npos; }, 5000);
    path = child_.Out.substr(0, child_.Out.find('\n'));
  }
  ~Sim() { Stop(); }
  // Ends the simulator: its pseudo-terminal goes away as an unplugged
  // adapter's port does.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    child_.Signal(SIGTERM);
    child_.Wait(5000);
  }
  std::vector<uint8_t> Memory(int block, const fs::path& file) {
    const std::string done = "memory " + std::to_string(block) + " written";
    child_.Write("memory " + std::to_string(block) + " " + file.string() + "\n");
    EXPECT_TRUE(child_.OutContains(done, 5000)) << child_.Out;
    return ReadBytes(file);
  }
  void Write(const std::string& s) { child_.Write(s); }
  // The last frame the host put on the bus ("can0 7FF#05040780"), once it
  // starts with want; the last one seen when that did not happen in time.
  std::string LastHostFrame(const std::string& want) {
    std::string last;
    for (int i = 0; i < 500; ++i) {
      std::ifstream f(hostLog);
      for (std::string l; std::getline(f, l);) last = l.substr(l.find(')') + 2);
      if (last.rfind(want, 0) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return last;
  }

  fs::path hostLog;
  std::string path;

 private:
  static std::vector<std::string> Argv(std::vector<std::string> args, const fs::path& log) {
    args.insert(args.begin(), {ZORVAN_SIM, "--profile", "quiet"});
    if (!log.empty()) args.insert(args.end(), {"--log", log.string()});
    return args;
  }
  TChild child_;
  bool stopped_ = false;
};

struct FlashCase {
  const char* name;
  std::vector<std::string> simArgs;
  std::vector<std::string> flashArgs;  // before FILE
  int status;
  std::vector<std::string> out;  // standard output, line by line
  int pagesInMemory;             // leading pages that must equal the image
  int block = 5;
};

TEST_F(CliTest, FlashEndsWithTheMemosLinesAndADistinctStatus) {
  const std::vector<uint8_t> img = Pattern(1024);
  const fs::path hex = Write("fw.hex", HexText(img));
  std::vector<std::string> fiveNoAnswers;
  for (int i = 0; i < 5; ++i) fiveNoAnswers.push_back("no asw in 100ms");
  std::vector<std::string> noReply = {"1024 bytes read    nBl=4"};
  noReply.insert(noReply.end(), fiveNoAnswers.begin(), fiveNoAnswers.end());
  noReply.push_back("no rply");

  const FlashCase cases[] = {
      {"every reply accepted",
       {},
       {},
       0,
       {"1024 bytes read    nBl=4", "rply:$7FE block#5", ">>>", "done; jmp Appl"},
       4},
      {"block 9 at 125 kbit/s in the two-channel format",
       {"--block", "9"},
       {"--block", "9", "--bitrate", "125", "--format", "2ch"},
       0,
       {"1024 bytes read    nBl=4", "rply:$7FE block#9", ">>>", "done; jmp Appl"},
       4,
       9},
      {"set address of page 0 rejected once with a new sequence number",
       {"--block", "5,resync=0:1:0x2A"},
       {},
       0,
       {"1024 bytes read    nBl=4", "rply:$7FE block#5", "a>>>", "done; jmp Appl"},
       4},
      // The first try's ackN commands (about one per 50 ms) and the second
      // try's command 127 go unanswered.
      {"first try unanswered",
       {"--block", "5,silent=8"},
       {"--timeout-ms", "300"},
       0,
       {"1024 bytes read    nBl=4", "no asw in 300ms", "rply:$7FE block#5", ">>>",
        "done; jmp Appl"},
       4},
      {"no block on the bus", {"--no-blocks"}, {"--timeout-ms", "100"}, 4, noReply, 0},
      {"page 1 never answered",
       {"--block", "5,mute=1"},
       {},
       5,
       {"1024 bytes read    nBl=4", "rply:$7FE block#5", ">" + std::string(99, 'A'),
        "page 1 (0x0100) not accepted after 100 attempts"},
       1},
  };
  for (const FlashCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim(c.simArgs, dir / "host.log");
    ASSERT_FALSE(sim.path.empty());
    std::vector<std::string> argv = {ZORVAN_CLI, "flash", "--port", sim.path};
    argv.insert(argv.end(), c.flashArgs.begin(), c.flashArgs.end());
    // 1 Mbit/s unless the case chooses: the bus paces the frames.
    if (std::find(argv.begin(), argv.end(), "--bitrate") == argv.end())
      argv.insert(argv.end(), {"--bitrate", "1000"});
    argv.push_back(hex.string());
    TChild z(argv);
    EXPECT_EQ(z.Wait(kRunMs), c.status) << z.Err;
    EXPECT_EQ(Lines(z.Out), c.out);
    EXPECT_EQ(z.Err, "");  // not a terminal: no progress bar
    if (c.status == 0) {
      // "jmp Application" is the last line before the port closes: it
      // reaches the bus all the same.
      char jmpApp[16];
      std::snprintf(jmpApp, sizeof jmpApp, "can0 7FF#%02X04", c.block);
      const std::string last = sim.LastHostFrame(jmpApp);
      EXPECT_EQ(last.substr(0, 13), jmpApp);
      EXPECT_EQ(last.substr(last.size() - 2), "80") << last;  // argument of jmp Application
    }
    if (c.pagesInMemory > 0) {
      const std::vector<uint8_t> mem = sim.Memory(c.block, dir / "mem.bin");
      ASSERT_EQ(mem.size(), static_cast<size_t>(kImageBytes));
      const size_t n = static_cast<size_t>(c.pagesInMemory) * 256;
      EXPECT_TRUE(std::equal(img.begin(), img.begin() + static_cast<long>(n), mem.begin()));
    }
  }
}

TEST_F(CliTest, FlashWithLockWaitsForThePowerCycle) {
  const std::vector<uint8_t> img = Pattern(512);
  Sim sim({"--block", "5,lock"});
  TChild z({ZORVAN_CLI, "flash", "--port", sim.path, "--bitrate", "1000", "--lock",
            Write("fw.hex", HexText(img)).string()});
  ASSERT_TRUE(z.ErrContains("switch the block's power off and on", 10000)) << z.Err;
  sim.Write("power 5 50\n");
  EXPECT_EQ(z.Wait(kRunMs), 0) << z.Err;
  EXPECT_EQ(Lines(z.Out), (std::vector<std::string>{"512 bytes read    nBl=2", "locked: N=5",
                                                    "rply:$7FE block#5", ">", "done; jmp Appl"}));
  const std::vector<uint8_t> mem = sim.Memory(5, dir / "mem.bin");
  ASSERT_EQ(mem.size(), static_cast<size_t>(kImageBytes));
  EXPECT_TRUE(std::equal(img.begin(), img.end(), mem.begin()));
}

// A load that would go on for 100 attempts at page 1, ended from outside.
TEST_F(CliTest, FlashEndsEarlyOnCtrlCOrALostAdapterWithThePortClosed) {
  const fs::path hex = Write("fw.hex", HexText(Pattern(1024)));
  for (const bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "adapter lost" : "Ctrl-C");
    Sim sim({"--block", "5,mute=1"});
    TChild z({ZORVAN_CLI, "flash", "--port", sim.path, "--bitrate", "1000", hex.string()});
    ASSERT_TRUE(z.OutContains(">A", 10000)) << z.Out;
    if (unplug) {
      sim.Stop();
    } else {
      z.Signal(SIGINT);
    }
    EXPECT_EQ(z.Wait(kRunMs), unplug ? 7 : 130) << z.Err;
    EXPECT_EQ(z.Out.find("done; jmp Appl"), std::string::npos);
    if (unplug) {
      EXPECT_NE(z.Err.find("the adapter on " + sim.path + " was lost"), std::string::npos) << z.Err;
    } else {
      EXPECT_EQ(z.Err,
                "zorvan: stopped by Ctrl-C; the load did not finish: the block may still be in "
                "its bootloader; flash it again\n");
    }
  }
}

TEST_F(CliTest, FlashStopsBeforeSendingWhenTheFileOrPortFails) {
  const fs::path bad = Write("bad.hex", ":0400000500000000F7\n");
  const fs::path good = Write("good.hex", ":00000001FF\n");
  const fs::path noPort = dir / "ttyNone";
  const struct {
    const char* name;
    fs::path file;
    int status;
    const char* out;
    const char* errHas;
  } cases[] = {
      // The read comes first: the missing port is never reached.
      {"read fails at a line", bad, 1, "Err line= 1\n", ""},
      {"file missing", dir / "none.hex", 2, "", "none.hex: No such file or directory"},
      {"port missing", good, 3, "0 bytes read    nBl=1\n", "ttyNone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TChild z({ZORVAN_CLI, "flash", "--port", noPort.string(), c.file.string()});
    EXPECT_EQ(z.Wait(kRunMs), c.status);
    EXPECT_EQ(z.Out, c.out);
    if (*c.errHas) {
      EXPECT_NE(z.Err.find(c.errHas), std::string::npos) << z.Err;
    } else {
      EXPECT_EQ(z.Err, "");
    }
  }
}

}  // namespace
