// The serial port and its line sender: the rules of sending through an
// in-memory port (a stalled adapter included), the real POSIX backend over a
// pseudo-terminal.
#include "link/com_port.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/clock.h"
#include "link/rx_buffer.h"
#include "tests/support/fake_serial.h"
#include "tests/support/pty_pair.h"

namespace {

struct RecordingSink final : ITxSink {
  void TxIndicator(IndicatorColour c) override { colours.push_back(c); }
  void TxConsoleLine(std::string_view text) override { lines.emplace_back(text); }
  void TxStall(bool stalled) override { stalls.push_back(stalled); }
  std::vector<IndicatorColour> colours;
  std::vector<std::string> lines;
  std::vector<bool> stalls;
};

TEST(Win32DeviceName, PrefixFromFiveCharacters) {
  EXPECT_EQ(Win32DeviceName("COM3"), "COM3");
  EXPECT_EQ(Win32DeviceName("COM12"), "\\\\.\\COM12");
  EXPECT_EQ(Win32DeviceName("COM123"), "\\\\.\\COM123");
}

class SendFixture : public ::testing::Test {
 protected:
  SendFixture() : port(serial, clock) { port.SetSink(&sink); }
  FakeSerial serial;
  FakeClock clock{1000};
  TComPort port;
  RecordingSink sink;
};

TEST_F(SendFixture, OpensTheNameAsGivenAndOnlyOnce) {
  port.OpenPort("/dev/ttyACM0");
  EXPECT_TRUE(port.IsOpen());
  EXPECT_NE(port.PortHandle(), PortInvalid);
  port.OpenPort("/dev/ttyACM1");  // already open: ignored
  EXPECT_EQ(serial.OpenedNames(), (std::vector<std::string>{"/dev/ttyACM0"}));
  port.ClosePort();
  EXPECT_EQ(port.PortHandle(), PortInvalid);
  port.ClosePort();  // nothing open: nothing happens
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(SendFixture, FailedOpenStaysClosedAndKeepsTheReason) {
  serial.RefuseOpen(EBUSY);
  port.OpenPort("/dev/ttyUSB0");
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.PortHandle(), PortInvalid);
  EXPECT_EQ(port.OpenError(), EBUSY);
  EXPECT_FALSE(port.OpenErrorText().empty());
  port.SendLine("C");
  EXPECT_TRUE(serial.Writes().empty());
  EXPECT_TRUE(sink.colours.empty());
}

TEST_F(SendFixture, SendLineAddsCrAndFlashesTheIndicator) {
  port.OpenPort("p");
  port.SetTxLogging(true);
  port.SendLine("C");
  EXPECT_EQ(serial.Writes(), (std::vector<std::string>{"C\r"}));
  EXPECT_EQ(sink.colours, (std::vector{IndicatorColour::Lime}));
  EXPECT_EQ(port.TxLamp().fadeAt, 1000 + TxFlashMs);
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"C\r"}));  // as written, CR included
}

TEST_F(SendFixture, LengthLimits) {
  port.OpenPort("p");
  const struct {
    size_t chars;
    bool line;
    std::string written;
  } cases[] = {
      {254, true, std::string(254, 'x') + "\r"},
      {255, true, std::string(255, 'x')},  // no room for the CR
      {300, true, std::string(255, 'x')},  // cut to one write
      {255, false, std::string(255, 'x')},
  };
  for (const auto& c : cases) {
    const size_t before = serial.Writes().size();
    const std::string text(c.chars, 'x');
    c.line ? port.SendLine(text) : port.SendRaw(text);
    ASSERT_EQ(serial.Writes().size(), before + 1);
    EXPECT_EQ(serial.Writes().back(), c.written) << c.chars << (c.line ? " line" : " raw");
  }
}

TEST_F(SendFixture, EmptyRawTextIsStillASend) {
  port.OpenPort("p");
  port.SetTxLogging(true);
  port.SendRaw("");
  EXPECT_EQ(serial.Writes(), (std::vector<std::string>{""}));
  EXPECT_EQ(sink.colours, (std::vector{IndicatorColour::Lime}));
  EXPECT_EQ(sink.lines, (std::vector<std::string>{""}));
}

TEST_F(SendFixture, ClosedPortWritesAndShowsNothing) {
  port.SetTxLogging(true);
  port.SendRaw("t1230");
  port.SendLine("C");
  port.DeliverTxNotes();
  EXPECT_TRUE(serial.Writes().empty());
  EXPECT_TRUE(sink.colours.empty());
  EXPECT_TRUE(sink.lines.empty());
  EXPECT_EQ(port.TxLamp().colour, IndicatorColour::Menu);
}

TEST_F(SendFixture, ConsoleOnlyWhileTxMessagesIsTicked) {
  port.OpenPort("p");
  port.SendLine("O");
  port.SetTxLogging(true);
  port.SendLine("t1230");
  port.SetTxLogging(false);
  clock.Advance(5);
  port.SendLine("C");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"t1230\r"}));
  // Every send pushes the lamp's fade on, logged or not; the sink hears of
  // the one change to lime.
  EXPECT_EQ(port.TxLamp().fadeAt, clock.Now() + TxFlashMs);
  EXPECT_EQ(sink.colours, (std::vector{IndicatorColour::Lime}));
}

TEST_F(SendFixture, UnpluggedDeviceIsRecordedAndNothingElseChanges) {
  port.OpenPort("p");
  serial.Unplug();
  port.SendLine("C");
  EXPECT_TRUE(port.DeviceGone());
  EXPECT_FALSE(port.DeviceGoneText().empty());
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(sink.colours, (std::vector{IndicatorColour::Lime}));  // as if it had worked
}

TEST_F(SendFixture, AStalledAdapterIsToldOncePerStallAndItsLinesAreCounted) {
  port.OpenPort("p");
  port.SetTxLogging(true);
  EXPECT_TRUE(port.SendLine("a"));
  serial.Stall(true);
  EXPECT_FALSE(port.SendLine("b"));
  EXPECT_FALSE(port.SendRaw("c"));
  EXPECT_TRUE(port.Stalled());
  serial.Stall(false);
  EXPECT_TRUE(port.SendLine("d"));
  EXPECT_FALSE(port.Stalled());
  EXPECT_EQ(sink.stalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(port.UnsentLines(), 2u);
  // A dropped line is neither shown as sent nor logged.
  EXPECT_EQ(serial.Writes(), (std::vector<std::string>{"a\r", "d\r"}));
  EXPECT_EQ(sink.lines, serial.Writes());
  // The lamp lit by "a" is still lit for "d"; the dropped lines lit nothing.
  EXPECT_EQ(sink.colours, (std::vector{IndicatorColour::Lime}));

  // A stall met by another thread reaches the owner with the next delivery.
  serial.Stall(true);
  std::thread([&] {
    port.SendLine("e");
    port.SendLine("f");
  }).join();
  EXPECT_EQ(sink.stalls.size(), 2u);
  port.DeliverTxNotes();
  EXPECT_EQ(sink.stalls, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(port.UnsentLines(), 4u);

  // A new connection starts unstalled and counts afresh.
  port.ClosePort();
  serial.Stall(false);
  port.OpenPort("p");
  EXPECT_FALSE(port.Stalled());
  EXPECT_EQ(port.UnsentLines(), 0u);
}

TEST_F(SendFixture, SinkMaySendWhileNotesAreDelivered) {
  // A console that answers its first line with a send of its own, on the
  // owner thread, while lines from another thread are being delivered.
  struct EchoSink final : ITxSink {
    void TxIndicator(IndicatorColour) override {}
    void TxConsoleLine(std::string_view text) override {
      lines.emplace_back(text);
      if (lines.size() == 1) port->SendLine("echo");
    }
    TComPort* port = nullptr;
    std::vector<std::string> lines;
  } echo;
  echo.port = &port;
  port.SetSink(&echo);
  port.SetTxLogging(true);
  port.OpenPort("p");
  std::thread([&] {
    port.SendLine("a");
    port.SendLine("b");
  }).join();
  port.DeliverTxNotes();
  EXPECT_EQ(echo.lines, (std::vector<std::string>{"a\r", "b\r", "echo\r"}));
  EXPECT_EQ(serial.Writes(), echo.lines);
}

// --- the POSIX backend over a pseudo-terminal ---

class PtyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    backend = MakeSystemSerialBackend();
    port = std::make_unique<TComPort>(*backend, clock);
    port->SetSink(&sink);
    port->OpenPort(pty.SlavePath());
    ASSERT_TRUE(port->IsOpen()) << port->OpenErrorText();
    rx->Attach(port.get());
  }

  // Polls the receive side until a line comes or about two seconds pass.
  std::string NextLine() {
    for (int i = 0; i < 2000; ++i) {
      const auto line = rx->GetStr();
      if (!line.empty()) return std::string(line);
      SteadyClock().SleepMs(1);
    }
    return {};
  }

  PtyPair pty;
  SteadyClock clock;
  std::unique_ptr<ISerialBackend> backend;
  std::unique_ptr<TComPort> port;
  RecordingSink sink;
  std::unique_ptr<t_RXCOM> rx = std::make_unique<t_RXCOM>();
};

TEST_F(PtyFixture, WritesTheExactBytes) {
  std::string all;
  for (int b = 0; b < 255; ++b) all += static_cast<char>(b);  // CR, LF, XON, XOFF included
  port->SendRaw(all);
  EXPECT_EQ(pty.Receive(all.size()), all);

  port->SendLine(std::string(254, 'a'));
  EXPECT_EQ(pty.Receive(255), std::string(254, 'a') + "\r");
  port->SendLine(std::string(255, 'b'));
  port->SendLine("C");
  EXPECT_EQ(pty.Receive(257), std::string(255, 'b') + "C\r");
}

TEST_F(PtyFixture, NothingWrittenWhileClosed) {
  port->ClosePort();
  port->SendLine("C");
  EXPECT_EQ(pty.ReceiveFor(50), "");
  port->OpenPort(pty.SlavePath());
  ASSERT_TRUE(port->IsOpen());
  port->SendLine("O");
  EXPECT_EQ(pty.Receive(2), "O\r");
}

// The adapter side reads only after the close: a close that flushed would
// leave it nothing. Many short sessions in a row, as flash, send and the
// window's Disconnect each end with one.
TEST_F(PtyFixture, TheLastLinesBeforeACloseStillArrive) {
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(run);
    if (!port->IsOpen()) port->OpenPort(pty.SlavePath());
    ASSERT_TRUE(port->IsOpen()) << port->OpenErrorText();
    const std::string last = "t7FF405" + std::to_string(run % 10) + "04080";
    ASSERT_TRUE(port->SendLine("t1230"));
    ASSERT_TRUE(port->SendLine(last));
    port->ClosePort();
    EXPECT_EQ(pty.Receive(6 + last.size() + 1), "t1230\r" + last + "\r");
  }
}

TEST_F(PtyFixture, SecondOpenerIsRefused) {
  auto other = MakeSystemSerialBackend();
  TComPort second(*other, clock);
  second.OpenPort(pty.SlavePath());
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.OpenError(), EBUSY);
  // Free again once the first one closes.
  port->ClosePort();
  second.OpenPort(pty.SlavePath());
  EXPECT_TRUE(second.IsOpen()) << second.OpenErrorText();
}

TEST_F(PtyFixture, ReceivedBytesArriveUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  ASSERT_TRUE(pty.Send(all));
  std::string got;
  char buf[512];
  for (int i = 0; i < 2000 && got.size() < all.size(); ++i) {
    if (port->BytesWaiting() == 0) {
      clock.SleepMs(1);
      continue;
    }
    got.append(buf, port->Read(buf, sizeof buf));
  }
  EXPECT_EQ(got, all);
}

// The loader's reply waits wake on this: true while bytes wait unread,
// false when none came in the time or the port is closed.
TEST_F(PtyFixture, WaitInputSaysWhenBytesAreWaiting) {
  EXPECT_FALSE(port->WaitInput(1000));
  ASSERT_TRUE(pty.Send("t1230\r"));
  EXPECT_TRUE(port->WaitInput(5'000'000));
  EXPECT_TRUE(port->WaitInput(0));  // not read yet
  EXPECT_EQ(NextLine(), "t1230");
  EXPECT_FALSE(port->WaitInput(1000));
  port->ClosePort();
  ASSERT_TRUE(pty.Send("t1230\r"));
  EXPECT_FALSE(port->WaitInput(1000));
}

// A hang-up is no input: the wait sleeps its time instead of waking at once
// for good, and notes the loss.
TEST_F(PtyFixture, WaitInputAfterAHangUpIsNoInput) {
  pty.CloseMaster();
  EXPECT_FALSE(port->WaitInput(1000));
  EXPECT_TRUE(port->DeviceGone());
}

TEST_F(PtyFixture, LinesWithFlowControlBytesThroughTheRealPort) {
  ASSERT_TRUE(
      pty.Send("t12\x13"
               "30\r"));
  EXPECT_EQ(NextLine(), "t1230");
  EXPECT_TRUE(rx->AdapterBusy.load());
  ASSERT_TRUE(pty.Send("\x11*2T18FF130220102\r"));
  EXPECT_EQ(NextLine(), "*2T18FF130220102");
  EXPECT_FALSE(rx->AdapterBusy.load());
}

TEST_F(PtyFixture, DeviceGoneOnceTheOtherEndHangsUp) {
  EXPECT_FALSE(port->DeviceGone());
  pty.CloseMaster();
  for (int i = 0; i < 200 && !port->DeviceGone(); ++i) {
    rx->GetStr();
    clock.SleepMs(1);
  }
  EXPECT_TRUE(port->DeviceGone());
  EXPECT_TRUE(port->IsOpen());  // the handle stays until the user disconnects
  port->SendLine("C");          // and a send still goes through the motions
  EXPECT_EQ(sink.colours.back(), IndicatorColour::Lime);
}

// The adapter's port is left as it was found, whatever it was set to.
TEST(PosixPort, GivesTheTerminalSettingsBackAtClose) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  // The master's termios calls act on the slave: make it a cooked terminal.
  termios cooked{};
  ASSERT_EQ(::tcgetattr(pty.MasterFd(), &cooked), 0);
  cooked.c_iflag |= ICRNL | IXON | IXOFF;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_cc[VMIN] = 1;
  ::cfsetspeed(&cooked, B9600);
  ASSERT_EQ(::tcsetattr(pty.MasterFd(), TCSANOW, &cooked), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.MasterFd(), &before), 0);

  SteadyClock clock;
  auto backend = MakeSystemSerialBackend();
  TComPort port(*backend, clock);
  port.OpenPort(pty.SlavePath());
  ASSERT_TRUE(port.IsOpen()) << port.OpenErrorText();
  termios open{};
  ASSERT_EQ(::tcgetattr(pty.MasterFd(), &open), 0);
  EXPECT_EQ(open.c_lflag & (ICANON | ECHO), 0u) << "raw while open";
  EXPECT_EQ(open.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(::cfgetospeed(&open), speed_t{B9600}) << "the line speed is kept";

  port.ClosePort();
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.MasterFd(), &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::vector<cc_t>(after.c_cc, after.c_cc + NCCS),
            std::vector<cc_t>(before.c_cc, before.c_cc + NCCS));
  EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
}

TEST_F(PtyFixture, WriteAfterHangUpSaysDeviceGone) {
  pty.CloseMaster();
  port->SendLine("C");
  EXPECT_TRUE(port->DeviceGone());
  EXPECT_EQ(backend->LastError(), EIO);
}

}  // namespace
