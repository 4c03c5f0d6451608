// A full 64 KiB image (256 pages) flashed into the simulator's block at
// 1 Mbit/s (goal: at most 12 s) three ways: `zorvan flash` as its own
// process (wall and CPU time), the same headless load in this process with
// its time split into the fixed sleeps, the reply waits, the sending and the
// rest, and the real window's "LOAD" offscreen (wall time and the
// user-interface thread's CPU). Every run checks that the block's memory
// equals the image afterwards.
//
//   QT_QPA_PLATFORM=offscreen flash_bench [--zorvan PATH]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/connection.h"
#include "app/main_window.h"
#include "app/user_prompts.h"
#include "loader/boot_proto.h"
#include "loader/loader_ops.h"
#include "loader/loader_stages.h"
#include "loader/loader_tab.h"
#include "sim/adapter_sim.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/hex_text.h"
#include "tests/support/memory_serial.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPages = 256;
constexpr int kImageBytes = kPages * 256;
constexpr int kBitRateIndex = 8;  // 1000 kbit/s
// Goal for the 64 KiB load.
constexpr double kGoalSeconds = 12.0;

double Sec(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double RusageSeconds(const rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

std::vector<uint8_t> Image() {
  std::vector<uint8_t> img(kImageBytes);
  uint32_t x = 0x12345678;
  for (uint8_t& b : img) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return img;
}

std::unique_ptr<AdapterSim> StartSim() {
  SimConfig c;
  c.profile = SimProfile::Quiet;
  auto sim = std::make_unique<AdapterSim>(c);
  std::string error;
  if (!sim->Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    std::exit(1);
  }
  return sim;
}

bool MemoryMatches(const AdapterSim& sim, const std::vector<uint8_t>& img) {
  return sim.BlockMemory(5) == img;
}

// The goal is the command line's (and the headless load's, which is the same
// load); the window keeps its 10 ms reply steps, so its line has none.
void Report(const char* what, double wall, double cpu, const char* cpuWhat, bool ok,
            bool goal = true) {
  char verdict[64] = "";
  if (goal) {
    std::snprintf(verdict, sizeof verdict, "  goal at most %.0f s: %s", kGoalSeconds,
                  wall <= kGoalSeconds ? "met" : "MISSED");
  }
  std::printf("%-34s total %6.2f s  per page %5.1f ms  CPU %5.2f s (%s)  memory %s%s\n", what, wall,
              wall * 1000.0 / kPages, cpu, cpuWhat, ok ? "equal" : "DIFFERS", verdict);
}

// --- zorvan flash as a process ------------------------------------------------

void RunCli(const std::string& zorvan, const std::string& hexPath,
            const std::vector<uint8_t>& img) {
  auto sim = StartSim();
  const std::string port = sim->SlavePath();
  std::vector<std::string> argv = {zorvan, "flash", "--port", port, "--bitrate", "1000", hexPath};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", zorvan.c_str(), std::strerror(errno));
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const double wall = Sec(Clock::now() - t0);
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && MemoryMatches(*sim, img);
  Report("zorvan flash (process)", wall, RusageSeconds(ru), "the process", ok);
}

// --- the same load in this process, time split --------------------------------

struct Split {
  double fixedSleeps = 0;  // sleeps the operations take whatever happens
  double replySleeps = 0;  // the 10 ms steps of the reply waits, up to the reply
  double passes = 0;       // event passes: poll ticks, reply capture
  double sending = 0;      // command lines written to the port
  double oneMsSleeps = 0;  // the 1 ms pauses among the fixed sleeps
  int sleeps1 = 0, sleeps10 = 0, shortSleeps10 = 0, lines = 0, ticks = 0;
};

class TTimedPump final : public IEventPump {
 public:
  TTimedPump(TTickPump& inner, Split& s) : inner_(inner), s_(s) {}
  void EventPass() override {
    const auto t0 = Clock::now();
    inner_.EventPass();
    s_.passes += Sec(Clock::now() - t0);
  }
  void SleepMs(int ms) override {
    const auto t0 = Clock::now();
    inner_.SleepMs(ms);
    const double d = Sec(Clock::now() - t0);
    // WaitReply sleeps through SleepUnless; the settling of LOAD sleeps
    // ReplyWaitSleepMs too, 22 sleeps in all, counted with the reply waits.
    if (ms == ReplyWaitSleepMs) {
      s_.replySleeps += d;
      ++s_.sleeps10;
    } else {
      s_.fixedSleeps += d;
      if (ms == WriteFramePauseMs) {
        ++s_.sleeps1;
        s_.oneMsSleeps += d;
      }
    }
  }
  void SleepUnless(int ms, const std::function<bool()>& done) override {
    const auto t0 = Clock::now();
    inner_.SleepUnless(ms, done);
    const double d = Sec(Clock::now() - t0);
    s_.replySleeps += d;
    ++s_.sleeps10;
    if (d * 1000.0 < ms) ++s_.shortSleeps10;
  }
  Tick Now() const override { return inner_.Now(); }

 private:
  TTickPump& inner_;
  Split& s_;
};

class TTimedLink final : public IBootLink {
 public:
  TTimedLink(IBootLink& inner, Split& s) : inner_(inner), s_(s) {}
  void SendLine(std::string_view line) override {
    const auto t0 = Clock::now();
    inner_.SendLine(line);
    s_.sending += Sec(Clock::now() - t0);
    ++s_.lines;
  }
  bool AdapterBusy() const override { return inner_.AdapterBusy(); }

 private:
  IBootLink& inner_;
  Split& s_;
};

class TQuietView final : public ILoaderView {
 public:
  void MemoLine(std::string_view line) override { last = line; }
  void MemoAppend(std::string_view) override {}
  void LockButtons(bool) override {}
  void EnableLoad() override {}
  void OperationRunning(bool) override {}
  int ReplyTimeMs() const override { return ReplyTimeDefaultMs; }
  std::string last;
};

void RunHeadlessSplit(const std::string& hexPath, const std::vector<uint8_t>& img) {
  auto sim = StartSim();
  TConnection session;
  AdapterSettings s;
  s.speedIndex = kBitRateIndex;
  std::string why;
  if (!session.Connect(sim->SlavePath(), s, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
  }
  Split split;
  TComLink comLink(session.Port(), session.Rx());
  TTimedLink link(comLink, split);
  TTimedPump pump(session.Pump(), split);
  TBootClient boot(link, pump);
  auto hex = std::make_unique<THexImage>();
  TQuietView view;
  TLoaderOps ops(boot, *hex, session.PollLoop().IdFilter, view);
  TLoaderStages stages(ops, boot);
  session.PollLoop().AddStages(&stages);
  ops.seNBlockChange(5);
  ops.bt_FileOpenClick(hexPath);

  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = Clock::now();
  const TLoadResult r = ops.bt_LOADClick();
  const double wall = Sec(Clock::now() - t0);
  const double cpu = ThreadCpuSeconds() - cpu0;
  session.Disconnect();
  Report("headless load (in process)", wall, cpu, "loading thread",
         r == TLoadResult::Done && MemoryMatches(*sim, img));
  const double rest = wall - split.fixedSleeps - split.replySleeps - split.passes - split.sending;
  std::printf(
      "  split per page: fixed sleeps %5.1f ms (%d of 1 ms in all, %.3f ms each on average, plus "
      "the jumps' pauses)\n"
      "                  reply waits  %5.1f ms (%d sleeps of up to 10 ms, %d ended by the reply)"
      " + event passes %5.1f ms (%d ticks)\n"
      "                  sending      %5.1f ms (%d command lines)\n"
      "                  rest         %5.1f ms\n",
      split.fixedSleeps * 1000.0 / kPages, split.sleeps1,
      split.sleeps1 ? split.oneMsSleeps * 1000.0 / split.sleeps1 : 0.0,
      split.replySleeps * 1000.0 / kPages, split.sleeps10, split.shortSleeps10,
      split.passes * 1000.0 / kPages, session.Pump().Ticks(), split.sending * 1000.0 / kPages,
      split.lines, rest * 1000.0 / kPages);
}

// --- the window's LOAD offscreen ---------------------------------------------

void RunWindow(const std::string& hexPath, const std::vector<uint8_t>& img) {
  auto sim = StartSim();
  TAppState state;
  TffOptions o;
  o.extraPorts = {sim->SlavePath()};
  o.keys = std::make_unique<MemoryKeyTree>();
  // "Open HEX" gets the file; errors are printed.
  auto prompts = std::make_shared<PromptLog>();
  prompts->printErrors = true;
  prompts->openNames << QString::fromStdString(hexPath);
  o.prompts = std::make_unique<TFakePrompts>(prompts);
  Tff ff(state, std::move(o));
  ff.show();
  // Reached by object name, as a user finds them by their place.
  auto find = [&ff](const char* name) { return ff.findChild<QWidget*>(QString::fromLatin1(name)); };
  auto button = [&ff](const char* name) {
    return ff.findChild<QPushButton*>(QString::fromLatin1(name));
  };
  ff.findChild<QTabWidget*>(QStringLiteral("TS"))->setCurrentWidget(find("tabZorvan"));
  ff.findChild<QListWidget*>(QStringLiteral("lbSpeed"))->setCurrentRow(kBitRateIndex);
  button("btConnect")->click();
  button("bt_FileOpen")->click();
  QApplication::processEvents();

  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = Clock::now();
  button("bt_LOAD")->click();
  const double wall = Sec(Clock::now() - t0);
  const double cpu = ThreadCpuSeconds() - cpu0;
  Report("window LOAD (offscreen)", wall, cpu, "user-interface thread", MemoryMatches(*sim, img),
         false);
  button("btDisconnect")->click();
}

}  // namespace

int main(int argc, char** argv) {
  std::string zorvan = ZORVAN_CLI;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--zorvan") == 0) zorvan = argv[i + 1];
  }
  QApplication app(argc, argv);
  const std::vector<uint8_t> img = Image();
  const std::filesystem::path hexPath =
      std::filesystem::temp_directory_path() / ("flash_bench_" + std::to_string(getpid()) + ".hex");
  std::ofstream(hexPath, std::ios::binary) << HexText(img, 32);

  std::printf("64 KiB image, %d pages, 1000 kbit/s, simulator block 5\n", kPages);
  RunCli(zorvan, hexPath.string(), img);
  RunHeadlessSplit(hexPath.string(), img);
  RunWindow(hexPath.string(), img);
  std::filesystem::remove(hexPath);
  return 0;
}
