// zorvan-adapter-sim: the adapter simulator as a program of its own, for
// trying host software without hardware.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sim/adapter_sim.h"
#include "sim/sim_options.h"

namespace {

volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gPowerCycle = 0;

void OnStop(int) {
  gStop = 1;
}
void OnPowerCycle(int) {
  gPowerCycle = 1;
}

void PrintStats(const AdapterSim& sim) {
  const SimCounters c = sim.Counters();
  const SimAdapterState s = sim.State();
  std::printf(
      "channel %s, %d bit/s%s%s; to host %llu, from host %llu, refused %llu, "
      "dropped %llu, XOFF %llu, XON %llu\n",
      s.open ? "open" : "closed", s.bitRate, s.timeStamps ? ", time stamps" : "",
      s.twoChannels ? ", two channels" : "", static_cast<unsigned long long>(c.framesToHost),
      static_cast<unsigned long long>(c.framesFromHost), static_cast<unsigned long long>(c.refused),
      static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.xoffs),
      static_cast<unsigned long long>(c.xons));
  std::fflush(stdout);
}

void StdinCommand(AdapterSim& sim, const std::string& line) {
  std::stringstream ss(line);
  std::string verb;
  ss >> verb;
  if (verb == "power") {
    int n = -1, off = 0;
    ss >> n >> off;
    if (n < 0 || n > 255) {
      std::printf("power: which block?\n");
    } else {
      sim.PowerCycle(static_cast<uint8_t>(n), off);
      std::printf("block %d power-cycled\n", n);
    }
  } else if (verb == "fault") {
    std::string kind;
    ss >> kind;
    SimFault f;
    if (!ParseSimFault(kind, &f)) {
      std::printf("fault: unknown kind '%s'\n", kind.c_str());
    } else {
      sim.InjectFault(f);
      if (f == SimFault::HangUp) std::printf("serving on %s\n", sim.SlavePath().c_str());
    }
  } else if (verb == "raw") {
    std::string rest;
    std::getline(ss, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    sim.InjectRaw(rest + "\r");
  } else if (verb == "stats") {
    PrintStats(sim);
  } else if (verb == "memory") {
    int n = -1;
    std::string path;
    ss >> n >> path;
    const std::vector<uint8_t> mem =
        n >= 0 && n <= 255 ? sim.BlockMemory(static_cast<uint8_t>(n)) : std::vector<uint8_t>{};
    std::FILE* f = mem.empty() || path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (mem.empty() || path.empty()) {
      std::printf("memory: which block, which file?\n");
    } else if (!f) {
      std::printf("memory: %s: %s\n", path.c_str(), std::strerror(errno));
    } else {
      const bool ok = std::fwrite(mem.data(), 1, mem.size(), f) == mem.size();
      if (std::fclose(f) == 0 && ok) {
        std::printf("memory %d written to %s\n", n, path.c_str());
      } else {
        std::printf("memory: %s: %s\n", path.c_str(), std::strerror(errno));
      }
    }
  } else if (verb == "ecu-memory") {
    std::string path;
    ss >> path;
    const std::vector<uint8_t> mem = sim.EcuMemory();
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (!f) {
      std::printf("ecu-memory: %s: %s\n", path.c_str(),
                  path.empty() ? "which file?" : std::strerror(errno));
    } else {
      const bool ok = std::fwrite(mem.data(), 1, mem.size(), f) == mem.size();
      if (std::fclose(f) == 0 && ok) {
        std::printf("ecu memory written to %s\n", path.c_str());
      } else {
        std::printf("ecu-memory: %s: %s\n", path.c_str(), std::strerror(errno));
      }
    }
  } else if (!verb.empty()) {
    std::printf(
        "commands: power N [OFF_MS], fault KIND, raw TEXT, stats, memory N FILE, "
        "ecu-memory FILE\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const SimOptions options = ParseSimOptions(argc, argv);
  if (options.exit) {
    std::fputs(options.text.c_str(), options.exitCode == 0 ? stdout : stderr);
    return options.exitCode;
  }
  const SimConfig& cfg = options.config;

  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = OnPowerCycle;
  sigaction(SIGUSR1, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  AdapterSim sim(cfg);
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "zorvan-adapter-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", sim.SlavePath().c_str());
  if (!cfg.linkPath.empty()) std::printf("linked as %s\n", cfg.linkPath.c_str());
  std::fflush(stdout);

  std::string pending;
  bool stdinOpen = true;
  while (!gStop && sim.Running()) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int r = ::poll(&p, stdinOpen ? 1 : 0, 200);
    if (gPowerCycle) {
      gPowerCycle = 0;
      for (const SimBlockConfig& b : cfg.blocks) sim.PowerCycle(b.number, 0);
    }
    if (r <= 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
    char buf[512];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      stdinOpen = false;  // stdin closed (e.g. run in the background): keep serving
      continue;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      StdinCommand(sim, pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  sim.Stop();
  PrintStats(sim);
  return 0;
}
