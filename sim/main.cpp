// zorvan-adapter-sim: the adapter simulator as a program of its own, for
// trying host software without hardware.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/adapter_sim.h"

namespace {

volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gPowerCycle = 0;

void OnStop(int) {
  gStop = 1;
}
void OnPowerCycle(int) {
  gPowerCycle = 1;
}

constexpr char kHelp[] = R"(Usage: zorvan-adapter-sim [options]

Plays a USB CAN adapter (ASCII line protocol, single- or two-channel format)
on a pseudo-terminal, with a simulated bus behind it. Prints the slave path;
open it with any host tool as you would a real adapter's serial port.
Runs until interrupted (Ctrl-C, SIGTERM).

Options:
  --link PATH          make a symbolic link PATH to the slave (e.g. /tmp/ttyCAN)
  --profile NAME       demo (default): a dozen vehicle-like nodes, some on CAN2
                       flood: numbered frames for throughput tests
                       quiet: no traffic but the blocks' replies
  --flood-ids N        flood: distinct identifiers (default 16)
  --flood-rate N       flood: frames per second in total, 0 = as fast as
                       allowed (default 0)
  --unpaced            flood: ignore the bus bit rate, go as fast as the
                       pseudo-terminal takes the lines
  --block SPEC         a bootloader block; SPEC is NUMBER[,lock][,boot]
                       [,reject=PCT][,drop=PCT][,window=MS]
                       [,silent=N][,mute=PAGE][,resync=PAGE:TIMES:SEQ]
                         lock: ignores command 127 while its application runs,
                               reachable only right after power-up
                         boot: starts in its bootloader (just powered up)
                         silent: the bootloader's first N commands get no answer
                         mute: the set address for PAGE is never answered
                         resync: the set address for PAGE is rejected TIMES
                               times, the block then expecting sequence SEQ
                       Repeat for more blocks. Default: one block, number 5.
  --no-blocks          no bootloader blocks
  --ack cr|z           acknowledge host frames with CR (default) or z/Z + CR
  --seed N             seed of the reject/drop choices (default 1)
  --fault KIND         damage every --fault-every'th line sent to the host:
                       bad-byte, long-line, bel, lf, xon, xoff, no-cr
  --fault-every N      (default 100 when --fault is given)
  --log FILE           record every frame the host sends, candump log format
  --queue N,HIGH,LOW   host frame queue size and XOFF/XON marks (256,64,16)
  --help               this text

While running, lines on standard input:
  power N [OFF_MS]     power-cycle block N
  fault KIND           damage the next line (also: hangup)
  raw TEXT             send TEXT and CR to the host as it is
  stats                print counters
  memory N FILE        write block N's 64 KiB memory to FILE
SIGUSR1 power-cycles every block.
)";

bool ParseInt(const std::string& s, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 0);
  if (errno || end == s.c_str() || *end) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ParseBlock(const std::string& spec, SimBlockConfig* b) {
  std::stringstream ss(spec);
  std::string part;
  bool first = true;
  while (std::getline(ss, part, ',')) {
    int v = 0;
    if (first) {
      if (!ParseInt(part, &v) || v < 0 || v > 255) return false;
      b->number = static_cast<uint8_t>(v);
      first = false;
    } else if (part == "lock") {
      b->lockOnly = true;
    } else if (part == "boot") {
      b->startInBootloader = true;
    } else if (part.rfind("reject=", 0) == 0 && ParseInt(part.substr(7), &v)) {
      b->rejectPercent = v;
    } else if (part.rfind("drop=", 0) == 0 && ParseInt(part.substr(5), &v)) {
      b->dropPercent = v;
    } else if (part.rfind("window=", 0) == 0 && ParseInt(part.substr(7), &v)) {
      b->powerUpWindowMs = v;
    } else if (part.rfind("silent=", 0) == 0 && ParseInt(part.substr(7), &v)) {
      b->silentFirst = v;
    } else if (part.rfind("mute=", 0) == 0 && ParseInt(part.substr(5), &v)) {
      b->mutePage = v;
    } else if (part.rfind("resync=", 0) == 0) {
      std::stringstream rs(part.substr(7));
      std::string page, times, seq;
      int p = 0, t = 0, q = 0;
      if (!std::getline(rs, page, ':') || !std::getline(rs, times, ':') || !std::getline(rs, seq) ||
          !ParseInt(page, &p) || !ParseInt(times, &t) || !ParseInt(seq, &q) || q < 0 || q > 255) {
        return false;
      }
      b->rejectPage = p;
      b->rejectTimes = t;
      b->rejectResyncSeq = q;
    } else {
      return false;
    }
  }
  return !first;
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

void StdinCommand(AdapterSim& sim, const SimConfig& cfg, const std::string& line) {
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
  } else if (!verb.empty()) {
    std::printf("commands: power N [OFF_MS], fault KIND, raw TEXT, stats, memory N FILE\n");
  }
  (void)cfg;
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  SimConfig cfg;
  bool blocksGiven = false;
  SimFault periodic;
  bool haveFault = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zorvan-adapter-sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      *out = argv[++i];
    };
    auto bad = [&](const std::string& v) {
      std::fprintf(stderr, "zorvan-adapter-sim: bad value '%s' for %s\n", v.c_str(), a.c_str());
      std::exit(2);
    };
    std::string v;
    int n = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--link") {
      value(&cfg.linkPath);
    } else if (a == "--log") {
      value(&cfg.hostLogPath);
    } else if (a == "--profile") {
      value(&v);
      if (v == "demo")
        cfg.profile = SimProfile::Demo;
      else if (v == "flood")
        cfg.profile = SimProfile::Flood;
      else if (v == "quiet")
        cfg.profile = SimProfile::Quiet;
      else
        bad(v);
    } else if (a == "--flood-ids") {
      value(&v);
      if (!ParseInt(v, &cfg.floodIds) || cfg.floodIds <= 0) bad(v);
    } else if (a == "--flood-rate") {
      value(&v);
      if (!ParseInt(v, &cfg.floodRate) || cfg.floodRate < 0) bad(v);
    } else if (a == "--unpaced") {
      cfg.floodPaced = false;
    } else if (a == "--block") {
      value(&v);
      SimBlockConfig b;
      if (!ParseBlock(v, &b)) bad(v);
      if (!blocksGiven) cfg.blocks.clear();
      blocksGiven = true;
      cfg.blocks.push_back(b);
    } else if (a == "--no-blocks") {
      cfg.blocks.clear();
      blocksGiven = true;
    } else if (a == "--ack") {
      value(&v);
      if (v == "cr")
        cfg.ack = SimAck::BareCr;
      else if (v == "z")
        cfg.ack = SimAck::Letter;
      else
        bad(v);
    } else if (a == "--seed") {
      value(&v);
      if (!ParseInt(v, &n)) bad(v);
      cfg.seed = static_cast<uint32_t>(n);
    } else if (a == "--fault") {
      value(&v);
      if (!ParseSimFault(v, &periodic) || periodic == SimFault::HangUp) bad(v);
      cfg.periodicFaults.push_back(periodic);
      haveFault = true;
    } else if (a == "--fault-every") {
      value(&v);
      if (!ParseInt(v, &cfg.faultEvery) || cfg.faultEvery <= 0) bad(v);
    } else if (a == "--queue") {
      value(&v);
      if (std::sscanf(v.c_str(), "%d,%d,%d", &cfg.queueSize, &cfg.queueHigh, &cfg.queueLow) != 3 ||
          cfg.queueLow > cfg.queueHigh || cfg.queueHigh > cfg.queueSize) {
        bad(v);
      }
    } else {
      std::fprintf(stderr, "zorvan-adapter-sim: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  if (haveFault && cfg.faultEvery == 0) cfg.faultEvery = 100;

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
      StdinCommand(sim, cfg, pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  sim.Stop();
  PrintStats(sim);
  return 0;
}
