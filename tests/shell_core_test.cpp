// The shell's Qt-free pieces: the version text, the command line, the
// bit-rate command sequence with its pauses, and the DBC file kept for the
// next start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/adapter_config.h"
#include "app/command_line.h"
#include "app/last_dbc.h"
#include "app/version_text.h"
#include "link/com_port.h"
#include "tests/support/memory_serial.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(VersionText, FourNumbersAlwaysShown) {
  EXPECT_EQ(FormatVersion(1, 0, 2, 72), "1.0.2.72");
  EXPECT_EQ(FormatVersion(1, 0, 0, 0), "1.0.0.0");
  EXPECT_EQ(FormatVersion(65535, 65535, 0, 1), "65535.65535.0.1");
  EXPECT_EQ(VersionText(), "1.0.0.1");  // the project's version
}

TEST(CommandLine, OptionsAndMistakes) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> ports;
    bool demo, help, error;
  } cases[] = {
      {{}, {}, false, false, false},
      {{"--port", "/dev/ttyUSB0", "--port", "/dev/ttyACM1"},
       {"/dev/ttyUSB0", "/dev/ttyACM1"},
       false,
       false,
       false},
      {{"--port=/dev/ttyUSB0", "--demo"}, {"/dev/ttyUSB0"}, true, false, false},
      {{"--help"}, {}, false, true, false},
      {{"--port"}, {}, false, false, true},
      {{"--port", ""}, {}, false, false, true},
      {{"--speed", "250"}, {}, false, false, true},
  };
  for (const auto& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.ports, c.ports);
    EXPECT_EQ(cl.demo, c.demo);
    EXPECT_EQ(cl.help, c.help);
    EXPECT_EQ(!cl.error.empty(), c.error) << cl.error;
  }
}

// zorvan-screenshot's line: an argument that starts with '-' is never taken
// for the picture's name, and --ms is a whole number in range.
TEST(ScreenshotLine, OptionsAndMistakes) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    int tab, ms;
    bool help;
    const char* error;  // a part of the reason; null: understood
  } cases[] = {
      {{"shot.png"}, "shot.png", ScreenshotTabCan, ScreenshotDefaultMs, false, nullptr},
      {{"shot.png", "--tab", "signals", "--ms", "0"},
       "shot.png",
       ScreenshotTabSignals,
       0,
       false,
       nullptr},
      {{"--tab", "loader", "--ms", "60000", "a.png"}, "a.png", 2, ScreenshotMaxMs, false, nullptr},
      {{"--help"}, "", ScreenshotTabCan, ScreenshotDefaultMs, true, nullptr},
      {{"-h", "shot.png"}, "shot.png", ScreenshotTabCan, ScreenshotDefaultMs, true, nullptr},
      {{"./--help"}, "./--help", ScreenshotTabCan, ScreenshotDefaultMs, false, nullptr},
      {{}, "", ScreenshotTabCan, ScreenshotDefaultMs, false, "missing"},
      {{"--bogus"}, "", ScreenshotTabCan, ScreenshotDefaultMs, false, "unknown option: --bogus"},
      {{"shot.png", "-x"}, "shot.png", ScreenshotTabCan, ScreenshotDefaultMs, false, "-x"},
      {{"a.png", "b.png"}, "a.png", ScreenshotTabCan, ScreenshotDefaultMs, false, "one picture"},
      {{""}, "", ScreenshotTabCan, ScreenshotDefaultMs, false, "empty"},
      {{"shot.png", "--tab", "plot"},
       "shot.png",
       ScreenshotTabCan,
       ScreenshotDefaultMs,
       false,
       "--tab plot"},
      {{"shot.png", "--tab"}, "shot.png", ScreenshotTabCan, ScreenshotDefaultMs, false, "--tab"},
      {{"shot.png", "--ms"}, "shot.png", ScreenshotTabCan, ScreenshotDefaultMs, false, "--ms"},
      {{"shot.png", "--ms", "abc"},
       "shot.png",
       ScreenshotTabCan,
       ScreenshotDefaultMs,
       false,
       "--ms abc"},
      {{"shot.png", "--ms", "12abc"},
       "shot.png",
       ScreenshotTabCan,
       ScreenshotDefaultMs,
       false,
       "--ms 12abc"},
      {{"shot.png", "--ms", ""}, "shot.png", ScreenshotTabCan, ScreenshotDefaultMs, false, "--ms"},
      {{"shot.png", "--ms", "-1"},
       "shot.png",
       ScreenshotTabCan,
       ScreenshotDefaultMs,
       false,
       "--ms -1"},
      {{"shot.png", "--ms", "60001"},
       "shot.png",
       ScreenshotTabCan,
       ScreenshotDefaultMs,
       false,
       "60001"},
      {{"shot.png", "--ms", "99999999999"},
       "shot.png",
       ScreenshotTabCan,
       ScreenshotDefaultMs,
       false,
       "99999999999"},
  };
  for (const auto& c : cases) {
    const ScreenshotLine sl = ParseScreenshotLine(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    if (c.error) {
      EXPECT_NE(sl.error.find(c.error), std::string::npos) << sl.error;
      continue;
    }
    EXPECT_EQ(sl.error, "");
    EXPECT_EQ(sl.out, c.out);
    EXPECT_EQ(sl.tab, c.tab);
    EXPECT_EQ(sl.ms, c.ms);
    EXPECT_EQ(sl.help, c.help);
  }
  EXPECT_NE(ScreenshotUsageText().find("--ms N"), std::string::npos);
}

TEST(SetSpeed, WaitsTwiceAlsoWhenThePortIsClosed) {
  MemorySerial serial;
  FakeClock clock(1000);
  TComPort port(serial, clock);
  SetSpeed(port, clock, 8);
  EXPECT_EQ(clock.Now(), 1000 + 2 * SetSpeedWaitMs);
  EXPECT_EQ(serial.written, "");

  port.OpenPort("ttyX");
  SetSpeed(port, clock, 8);
  EXPECT_EQ(serial.written, "C\rS8\rO\r");
  serial.written.clear();
  SetSpeed(port, clock, -1);  // no rate selected: no negative index goes out
  EXPECT_EQ(serial.written, "C\rO\r");
}

// One name, replaced by the next; UTF-8 names come back as they went in.
// (On Windows the registry of the test's own Wine prefix holds it.)
TEST(LastDbc, KeepsTheLastNameForTheNextStart) {
  ASSERT_TRUE(SaveLastDbcPath("/data/first.dbc", nullptr));
  EXPECT_EQ(LoadLastDbcPath(), "/data/first.dbc");
  const std::string utf8 = "/data/M\xC3\xBCnchen net.dbc";
  std::string why;
  ASSERT_TRUE(SaveLastDbcPath(utf8, &why)) << why;
  EXPECT_EQ(LoadLastDbcPath(), utf8);
}

#ifndef _WIN32
// A folder that cannot be made is named with the system's reason, and
// nothing is offered; nor is anything where no name was ever kept.
TEST(LastDbc, AnUnwritableFolderIsNamedWithItsReason) {
  namespace fs = std::filesystem;
  const std::string root = MakeTempFolder("zorvan-last-dbc");
  const char* old = std::getenv("ZORVAN_CONFIG_DIR");
  const std::string kept = old ? old : "";
  setenv("ZORVAN_CONFIG_DIR", (root + "/fresh").c_str(), 1);
  EXPECT_EQ(LoadLastDbcPath(), "");
  std::ofstream(root + "/file") << "x";
  setenv("ZORVAN_CONFIG_DIR", (root + "/file/sub").c_str(), 1);
  std::string why;
  EXPECT_FALSE(SaveLastDbcPath("/data/a.dbc", &why));
  EXPECT_NE(why.find(root + "/file/sub/" + LastDbcFileName), std::string::npos) << why;
  if (old) {
    setenv("ZORVAN_CONFIG_DIR", kept.c_str(), 1);
  } else {
    unsetenv("ZORVAN_CONFIG_DIR");
  }
  fs::remove_all(root);
}
#endif

}  // namespace
