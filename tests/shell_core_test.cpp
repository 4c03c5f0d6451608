// The shell's Qt-free pieces: the version text, the command line, and the
// bit-rate command sequence with its pauses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/adapter_config.h"
#include "app/command_line.h"
#include "app/version_text.h"
#include "link/com_port.h"
#include "tests/support/memory_serial.h"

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

}  // namespace
