// How many frame lines per second the simulator pushes through its
// pseudo-terminal: unpaced (as fast as a reader drains the slave), and paced
// by a 1 Mbit/s bus, against the bus's own limit for the same frames; and how
// many the protocol core makes on its own, without the terminal, which
// depends far less on what else the machine is doing.
//
//   sim_throughput [seconds]
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/adapter_core.h"
#include "sim/adapter_sim.h"
#include "sim/sim_bus.h"

namespace {

struct Figures {
  double linesPerSec = 0;
  double bytesPerSec = 0;
  uint64_t lines = 0;
  uint64_t counted = 0;  // the simulator's own count
  uint64_t dropped = 0;
};

Figures Run(bool paced, int ids, double seconds) {
  SimConfig cfg;
  cfg.profile = SimProfile::Flood;
  cfg.floodIds = ids;
  cfg.floodPaced = paced;
  cfg.blocks.clear();
  AdapterSim sim(cfg);
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "sim: %s\n", error.c_str());
    std::exit(1);
  }
  const int fd = ::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    std::perror("open slave");
    std::exit(1);
  }
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  const char setup[] = "C\rS8\rO\r";
  if (::write(fd, setup, sizeof setup - 1) < 0) std::perror("write");

  static char buf[1 << 16];
  uint64_t lines = 0, bytes = 0;
  // Skip the replies and the first moments, then measure a steady stretch.
  auto drainFor = [&](double s, bool count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0 || !count) continue;
      bytes += static_cast<uint64_t>(n);
      lines += static_cast<uint64_t>(std::count(buf, buf + n, '\r'));
    }
  };
  drainFor(0.2, false);
  const uint64_t before = sim.Counters().framesToHost;
  const auto t0 = std::chrono::steady_clock::now();
  drainFor(seconds, true);
  const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Figures f;
  f.lines = lines;
  f.counted = sim.Counters().framesToHost - before;
  f.dropped = sim.Counters().dropped;
  f.linesPerSec = static_cast<double>(lines) / dt;
  f.bytesPerSec = static_cast<double>(bytes) / dt;
  ::close(fd);
  sim.Stop();
  return f;
}

// The unpaced flood with the output taken as soon as it is made.
double CoreLinesPerSec(int ids, double seconds) {
  SimConfig cfg;
  cfg.profile = SimProfile::Flood;
  cfg.floodIds = ids;
  cfg.floodPaced = false;
  cfg.blocks.clear();
  TAdapterCore core(cfg);
  core.Feed("C\rS8\rO\r", 0);
  core.Consume(core.Output().size());
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::duration<double>(seconds);
  int64_t now = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 64; ++i) {
      core.Advance(now += 1000);
      core.Consume(core.Output().size());
    }
  }
  const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(core.Counters().framesToHost) / dt;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const Figures unpaced = Run(false, 64, seconds);
  std::printf(
      "unpaced flood, 64 ids:   %10.0f lines/s  %6.1f MB/s  (%llu lines, simulator "
      "counted %llu, dropped %llu)\n",
      unpaced.linesPerSec, unpaced.bytesPerSec / 1e6,
      static_cast<unsigned long long>(unpaced.lines),
      static_cast<unsigned long long>(unpaced.counted),
      static_cast<unsigned long long>(unpaced.dropped));
  const Figures paced = Run(true, 64, seconds);
  const double limit = 1e9 / static_cast<double>(FrameNs(false, false, 8, 1000000));
  std::printf(
      "paced at 1 Mbit/s:       %10.0f lines/s  (bus limit for 8-byte standard "
      "frames %.0f/s, %.1f%%; dropped %llu)\n",
      paced.linesPerSec, limit, 100.0 * paced.linesPerSec / limit,
      static_cast<unsigned long long>(paced.dropped));
  std::printf("core alone, 64 ids:       %10.0f lines/s  (no terminal)\n",
              CoreLinesPerSec(64, seconds));
  return 0;
}
