// The Win32 serial backend against the Linux simulator, under Wine: COM7 is
// linked to the simulator's pseudo-terminal and COM18 to one that nobody
// reads (tests/wine_sim_fixture.py). The port is driven as the window drives
// it: TComPort, the receive ring and the adapter's configuration commands.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/adapter_config.h"
#include "can/line_codec.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "link/serial_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAnswerMs = 5000;
// Longer than any pause in the demo traffic once the channel is closed.
constexpr int kQuietMs = 300;
constexpr int kFiftyKbit = 2;  // index into SpeedItems
constexpr int kFiveHundredKbit = 6;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Wine's ntdll exports its version; Windows' does not.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int MsSince(Clock::time_point t) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The simulator's counters as its "stats" command prints them:
//   channel open, 500000 bit/s, time stamps, two channels; to host 12, from
//   host 3, refused 0, dropped 0, XOFF 0, XON 0
struct SimStats {
  bool open = false;
  int bitRate = 0;
  bool timeStamps = false;
  bool twoChannels = false;
  unsigned long long toHost = 0, fromHost = 0, refused = 0, dropped = 0, xoffs = 0, xons = 0;
};

bool ParseStats(const std::string& line, SimStats* s) {
  const size_t comma = line.find(',');
  const size_t semi = line.find(';');
  if (line.rfind("channel ", 0) != 0 || comma == std::string::npos || semi == std::string::npos)
    return false;
  s->open = line.rfind("channel open", 0) == 0;
  const std::string settings = line.substr(comma, semi - comma);
  s->timeStamps = settings.find("time stamps") != std::string::npos;
  s->twoChannels = settings.find("two channels") != std::string::npos;
  return std::sscanf(settings.c_str(), ", %d bit/s", &s->bitRate) == 1 &&
         std::sscanf(line.c_str() + semi,
                     "; to host %llu, from host %llu, refused %llu, dropped %llu, XOFF %llu, "
                     "XON %llu",
                     &s->toHost, &s->fromHost, &s->refused, &s->dropped, &s->xoffs, &s->xons) == 6;
}

// The simulator's console on the Linux side: command lines go into its
// control FIFO, its answers are read from the file its output goes to.
class SimConsole {
 public:
  explicit SimConsole(std::string dir) : dir_(std::move(dir)) { read_ = Output().size(); }

  void Command(const std::string& line) {
    std::ofstream(dir_ + "/control", std::ios::binary | std::ios::app) << line << "\n";
  }

  // The first new output line that begins with prefix; empty after kAnswerMs.
  std::string Await(const std::string& prefix) {
    const auto start = Clock::now();
    do {
      const std::string out = Output();
      for (size_t nl; (nl = out.find('\n', read_)) != std::string::npos;) {
        std::string line = out.substr(read_, nl - read_);
        read_ = nl + 1;
        if (line.rfind(prefix, 0) == 0) return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (MsSince(start) < kAnswerMs);
    return {};
  }

  SimStats Stats() {
    Command("stats");
    SimStats s;
    EXPECT_TRUE(ParseStats(Await("channel "), &s));
    return s;
  }

  // The frames the host sent, as the simulator's candump log holds them
  // ("can0 123#0102"), the time stamps left off.
  std::vector<std::string> HostFrames() const {
    std::vector<std::string> frames;
    std::ifstream in(dir_ + "/host.log");
    for (std::string stamp, chan, frame; in >> stamp >> chan >> frame;)
      frames.push_back(chan + " " + frame);
    return frames;
  }

 private:
  std::string Output() const {
    std::ifstream in(dir_ + "/output", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  size_t read_ = 0;
};

// One port as the window holds it: backend, port, receive ring.
struct Port {
  Port() : port(*backend, clock) { rx->Attach(&port); }

  // Every line that arrives within ms.
  std::vector<std::string> LinesFor(int ms) {
    std::vector<std::string> lines;
    const auto start = Clock::now();
    while (MsSince(start) < ms) Drain(&lines);
    return lines;
  }
  // Every line until none has come for quietMs.
  std::vector<std::string> LinesUntilQuiet(int quietMs = kQuietMs) {
    std::vector<std::string> lines;
    auto last = Clock::now();
    while (MsSince(last) < quietMs) {
      if (Drain(&lines)) last = Clock::now();
    }
    return lines;
  }
  // One poll pass: the lines that are complete now; true when there were any.
  bool Drain(std::vector<std::string>* lines) {
    bool any = false;
    for (std::string_view l = rx->GetStr(); !l.empty(); l = rx->GetStr()) {
      lines->emplace_back(l);
      any = true;
    }
    if (!any) clock.SleepMs(PollIntervalMs);
    return any;
  }

  static constexpr int PollIntervalMs = 10;
  std::unique_ptr<ISerialBackend> backend = MakeSystemSerialBackend();
  SteadyClock clock;
  TComPort port;
  std::unique_ptr<t_RXCOM> rx = std::make_unique<t_RXCOM>();  // 10 KB ring
};

int FramesIn(const std::vector<std::string>& lines, bool timeStamps, int* chan1 = nullptr) {
  int frames = 0;
  for (const std::string& l : lines) {
    T_CANMSG m;
    DecodeLine(l, m, timeStamps);
    if (m.Ext == ExtNotAFrame) continue;
    ++frames;
    if (chan1 && m.Chan == 1) ++*chan1;
  }
  return frames;
}

class SimPort : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = Env("ZORVAN_WINE_SIM_DIR");
    com_ = Env("ZORVAN_WINE_SIM_PORT");
    ASSERT_FALSE(dir_.empty() || com_.empty())
        << "run through ctest: the wine_sim fixture starts the simulator and links its port";
    sim_ = std::make_unique<SimConsole>(dir_);
    // Whatever an earlier test left: the channel closed, nothing in flight.
    Port p;
    p.port.OpenPort(com_);
    ASSERT_TRUE(p.port.IsOpen()) << com_ << ": " << p.port.OpenErrorText();
    p.port.SendLine("C");
    p.LinesUntilQuiet();
  }

  // Opens the port and sends the window's Connect sequence.
  void Connect(Port& p, const AdapterSettings& s) {
    p.port.OpenPort(com_);
    ASSERT_TRUE(p.port.IsOpen()) << com_ << ": " << p.port.OpenErrorText();
    ConfigureAdapter(p.port, p.clock, s);
  }

  static AdapterSettings TwoChannels(int speedIndex = kFiveHundredKbit) {
    AdapterSettings s;
    s.speedIndex = speedIndex;
    s.twoChannels = true;
    return s;
  }

  std::string dir_, com_;
  std::unique_ptr<SimConsole> sim_;
};

TEST_F(SimPort, OpensExclusively) {
  Port first, second, absent;
  first.port.OpenPort(com_);
  ASSERT_TRUE(first.port.IsOpen()) << first.port.OpenErrorText();
  second.port.OpenPort(com_);
  if (UnderWine()) {
    // Wine checks share modes on regular files and folders only, so a
    // second opener of a device gets it too; Windows' serial drivers refuse
    // it as below.
    second.port.ClosePort();
  } else {
    EXPECT_FALSE(second.port.IsOpen());
    EXPECT_EQ(second.port.OpenError(), ERROR_ACCESS_DENIED) << second.port.OpenErrorText();
    EXPECT_FALSE(second.port.OpenErrorText().empty());
  }

  absent.port.OpenPort("COM99");
  EXPECT_FALSE(absent.port.IsOpen());
  EXPECT_EQ(absent.port.OpenError(), ERROR_FILE_NOT_FOUND) << absent.port.OpenErrorText();

  first.port.ClosePort();
  second.port.OpenPort(com_);
  EXPECT_TRUE(second.port.IsOpen()) << second.port.OpenErrorText();
}

TEST_F(SimPort, ConnectSequenceSetsTheAdapterUpAndItsTrafficArrivesAsCounted) {
  const SimStats before = sim_->Stats();
  EXPECT_FALSE(before.open);
  Port p;
  Connect(p, TwoChannels());
  std::vector<std::string> lines = p.LinesFor(1000);
  const SimStats during = sim_->Stats();
  EXPECT_TRUE(during.open);
  EXPECT_EQ(during.bitRate, 500000);
  EXPECT_TRUE(during.timeStamps);
  EXPECT_TRUE(during.twoChannels);

  // Close the channel, take what is still on the way, then compare counts.
  p.port.SendLine("C");
  for (const std::string& l : p.LinesUntilQuiet()) lines.push_back(l);
  const SimStats after = sim_->Stats();
  int chan1 = 0;
  const int frames = FramesIn(lines, true, &chan1);
  EXPECT_GT(frames, 50);
  EXPECT_EQ(static_cast<unsigned long long>(frames), after.toHost - before.toHost);
  EXPECT_GT(chan1, 0);  // both channels
  EXPECT_LT(chan1, frames);
  EXPECT_EQ(p.rx->DroppedLines, 0);
}

TEST_F(SimPort, SentFramesReachTheSimulator) {
  Port p;
  Connect(p, TwoChannels());
  const SimStats before = sim_->Stats();
  T_CANMSG std123;
  std123.ID = 0x123;
  std123.DLC = 2;
  std123.Data[0] = 0x01;
  std123.Data[1] = 0x02;
  T_CANMSG ext;
  ext.ID = 0x18FF1302;
  ext.Ext = 1;
  ext.DLC = 1;
  ext.Data[0] = 0xAA;
  T_CANMSG can2 = std123;
  can2.ID = 0x321;
  can2.Chan = 1;
  for (const T_CANMSG& m : {std123, ext, can2}) EXPECT_TRUE(p.port.SendLine(EncodeLine(m, true)));
  p.LinesFor(200);
  const SimStats after = sim_->Stats();
  EXPECT_EQ(after.fromHost - before.fromHost, 3u);
  EXPECT_EQ(after.refused, before.refused);
  // The log lists each channel's frames as that bus finishes them.
  const std::vector<std::string> got = sim_->HostFrames();
  ASSERT_GE(got.size(), 3u);
  std::vector<std::string> last(got.end() - 3, got.end());
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::string>{"can0 123#0102", "can0 18FF1302#AA", "can1 321#0102"}));
}

// A sender that stops at XOFF and goes on at XON never overfills the
// adapter's queue: the flow-control bytes come through the port untouched.
TEST_F(SimPort, XoffStopsTheSenderUntilXon) {
  Port p;
  Connect(p, TwoChannels(kFiftyKbit));
  const SimStats before = sim_->Stats();
  T_CANMSG m;
  m.ID = 0x7A5;
  m.DLC = 8;
  const std::string line = EncodeLine(m, true);
  std::vector<std::string> lines;
  int sent = 0;
  const auto start = Clock::now();
  while (!p.rx->AdapterBusy.load() && MsSince(start) < kAnswerMs) {
    ASSERT_TRUE(p.port.SendLine(line));
    ++sent;
    for (std::string_view l = p.rx->GetStr(); !l.empty(); l = p.rx->GetStr()) lines.emplace_back(l);
  }
  ASSERT_TRUE(p.rx->AdapterBusy.load()) << "no XOFF after " << sent << " frames";
  const auto stopped = Clock::now();
  while (p.rx->AdapterBusy.load() && MsSince(stopped) < kAnswerMs) p.Drain(&lines);
  EXPECT_FALSE(p.rx->AdapterBusy.load()) << "no XON";
  p.port.SendLine("C");
  p.LinesUntilQuiet();
  const SimStats after = sim_->Stats();
  EXPECT_GE(after.xoffs - before.xoffs, 1u);
  EXPECT_GE(after.xons - before.xons, 1u);
  EXPECT_EQ(after.refused, before.refused);
  EXPECT_EQ(after.fromHost - before.fromHost, static_cast<unsigned long long>(sent));
}

TEST_F(SimPort, UnplugIsReportedOnceAndAReplugOpensAgain) {
  Port p;
  Connect(p, TwoChannels());
  p.LinesFor(100);
  ASSERT_FALSE(p.port.DeviceGone());
  sim_->Command("fault hangup");
  ASSERT_FALSE(sim_->Await("serving on").empty());
  std::vector<std::string> lines;
  if (UnderWine()) {
    // Wine turns the EIO of a hung-up terminal into ERROR_NOT_READY, which
    // no Windows serial driver gives for an unplugged device: the failure is
    // seen, and the port says nothing more.
    const auto start = Clock::now();
    while (p.backend->LastError() == 0 && MsSince(start) < kAnswerMs) p.Drain(&lines);
    EXPECT_EQ(p.backend->LastError(), ERROR_NOT_READY);
    p.port.SendLine("C");
    EXPECT_EQ(p.backend->LastError(), ERROR_NOT_READY);
    EXPECT_TRUE(p.LinesFor(100).empty());
  } else {
    const auto start = Clock::now();
    while (!p.port.DeviceGone() && MsSince(start) < kAnswerMs) p.Drain(&lines);
    ASSERT_TRUE(p.port.DeviceGone());
    const std::string why = p.port.DeviceGoneText();
    EXPECT_FALSE(why.empty());
    // Gone stays gone, with the same reason: reads and sends change nothing.
    p.LinesFor(100);
    p.port.SendLine("C");
    EXPECT_TRUE(p.port.DeviceGone());
    EXPECT_EQ(p.port.DeviceGoneText(), why);
  }

  // The simulator serves a new pseudo-terminal behind the same link.
  p.port.ClosePort();
  p.port.OpenPort(com_);
  ASSERT_TRUE(p.port.IsOpen()) << p.port.OpenErrorText();
  EXPECT_FALSE(p.port.DeviceGone());
}

// COM18 is a pseudo-terminal that nobody reads: once its queue is full a
// write waits for the write time-out and no longer. Its name has five
// characters, so it is opened in the device namespace ("\\.\COM18").
TEST(StalledPort, WritesEndWithinTheTimeOut) {
  const std::string com = Env("ZORVAN_WINE_STALL_PORT");
  ASSERT_FALSE(com.empty()) << "run through ctest";
  Port p;
  p.port.OpenPort(com);
  ASSERT_TRUE(p.port.IsOpen()) << com << ": " << p.port.OpenErrorText();
  const std::string line(MaxWriteBytes - 1, 'x');
  constexpr int kMaxLines = 4000;  // far more than a pseudo-terminal holds
  int longest = 0, lines = 0;
  bool dropped = false;
  while (!dropped && lines < kMaxLines) {
    const auto start = Clock::now();
    dropped = !p.port.SendLine(line);
    longest = std::max(longest, MsSince(start));
    ++lines;
  }
  EXPECT_TRUE(dropped) << lines << " lines all taken";
  EXPECT_EQ(p.port.UnsentLines(), 1u);
  EXPECT_TRUE(p.port.Stalled());
  EXPECT_LT(longest, WriteTimeoutMs + 1000);
  EXPECT_FALSE(p.port.DeviceGone());
}

}  // namespace
