#include "sim/sim_options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "sim/sim_bus.h"

namespace {

// Exit code for a command line the program does not take.
constexpr int UsageExit = 2;
// Lines between --fault damage when --fault-every is not given.
constexpr int DefaultFaultEvery = 100;

constexpr char kAbout[] =
    R"(Plays a USB CAN adapter (ASCII line protocol, single- or two-channel format)
on a pseudo-terminal, with a simulated bus behind it. Prints the slave path;
open it with any host tool as you would a real adapter's serial port.
Runs until interrupted (Ctrl-C, SIGTERM).)";

constexpr char kFooter[] = R"(While running, lines on standard input:
  power N [OFF_MS]     power-cycle block N
  fault KIND           damage the next line (also: hangup)
  raw TEXT             send TEXT and CR to the host as it is
  stats                print counters
  memory N FILE        write block N's 64 KiB memory to FILE
  ecu-memory FILE      write the diagnostic ECU's 512 KiB memory to FILE
SIGUSR1 power-cycles every block.

The diagnostic ECU answers UDS at 7E0 (answers on 7E8) and at 7DF:
  read F190 (VIN "ZRV1SIM0000042017"), F18C, F187, 0101 (a read counter),
  F1F0 (4092 bytes); F1A0 is eight bytes to read and write
  fault codes P0123-00, C0300-01, B1234-56, U0100-00 with different status
  sessions 01, 02, 03, back to 01 after 5 s without a request
  security level 1 (sessions 02, 03): the key is the seed with every byte
  XOR 5A (seed 11 22 33 44 -> key 4B 78 69 1E); an unlocked level gives the
  seed 00 00 00 00
  download (session 02, unlocked) into memory from address 0, blocks of up
  to --ecu-max-block bytes; routines FF00 (erase) and 0203 (check))";

// Decimal, 0x hex or 0 octal, as the options' own numbers.
bool ParseInt(const std::string& s, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 0);
  if (errno || end == s.c_str() || *end || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// NUMBER[,lock][,boot][,reject=PCT][,drop=PCT][,window=MS][,silent=N][,mute=PAGE]
// [,resync=PAGE:TIMES:SEQ]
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

// N,HIGH,LOW with LOW <= HIGH <= N.
bool ParseQueue(const std::string& spec, SimConfig* c) {
  int size = 0, high = 0, low = 0;
  char tail = 0;
  if (std::sscanf(spec.c_str(), "%d,%d,%d%c", &size, &high, &low, &tail) != 3) return false;
  if (low > high || high > size) return false;
  c->queueSize = size;
  c->queueHigh = high;
  c->queueLow = low;
  return true;
}

// A check that refuses what ok refuses, naming the value as the user typed it.
CLI::Validator Check(std::function<bool(const std::string&)> ok) {
  return CLI::Validator(
      [ok = std::move(ok)](std::string& v) {
        return ok(v) ? std::string() : "bad value '" + v + "'";
      },
      "");
}

CLI::Validator IntAtLeast(int min) {
  return Check([min](const std::string& v) {
    int n = 0;
    return ParseInt(v, &n) && n >= min;
  });
}

template <typename T>
CLI::Validator OneOf(const std::map<std::string, T>& names) {
  return Check([&names](const std::string& v) { return names.count(v) > 0; });
}

const std::map<std::string, SimProfile> kProfiles = {
    {"demo", SimProfile::Demo}, {"flood", SimProfile::Flood}, {"quiet", SimProfile::Quiet}};
const std::map<std::string, SimAck> kAcks = {{"cr", SimAck::BareCr}, {"z", SimAck::Letter}};

// Damage for every n-th line; a hang-up is for one moment, not a period.
bool PeriodicFault(const std::string& name, SimFault* fault) {
  return ParseSimFault(name, fault) && *fault != SimFault::HangUp;
}

}  // namespace

SimOptions ParseSimOptions(int argc, const char* const* argv) {
  SimOptions o;
  SimConfig& cfg = o.config;
  CLI::App app(kAbout, "zorvan-adapter-sim");
  app.footer(kFooter);
  app.get_formatter()->column_width(24);

  app.add_option("--link", cfg.linkPath,
                 "make a symbolic link PATH to the slave (e.g. /tmp/ttyCAN)")
      ->type_name("PATH");
  std::string profile = "demo";
  app.add_option("--profile", profile,
                 "demo (default): a dozen vehicle-like nodes, some on CAN2\n"
                 "flood: numbered frames for throughput tests\n"
                 "quiet: no traffic but the blocks' replies")
      ->type_name("NAME")
      ->check(OneOf(kProfiles));
  app.add_option("--flood-ids", cfg.floodIds, "flood: distinct identifiers (default 16)")
      ->type_name("N")
      ->check(IntAtLeast(1));
  app.add_option("--flood-rate", cfg.floodRate,
                 "flood: frames per second in total, 0 = as fast as allowed (default 0)")
      ->type_name("N")
      ->check(IntAtLeast(0));
  bool unpaced = false;
  app.add_flag("--unpaced", unpaced,
               "flood: ignore the bus bit rate, go as fast as the pseudo-terminal takes the "
               "lines");
  std::vector<std::string> blockSpecs;
  CLI::Option* blockOpt =
      app.add_option("--block", blockSpecs,
                     "a bootloader block; SPEC is NUMBER[,lock][,boot][,reject=PCT][,drop=PCT]"
                     "[,window=MS][,silent=N][,mute=PAGE][,resync=PAGE:TIMES:SEQ]\n"
                     "  lock: ignores command 127 while its application runs,\n"
                     "        reachable only right after power-up\n"
                     "  boot: starts in its bootloader (just powered up)\n"
                     "  silent: the bootloader's first N commands get no answer\n"
                     "  mute: the set address for PAGE is never answered\n"
                     "  resync: the set address for PAGE is rejected TIMES times,\n"
                     "          the block then expecting sequence SEQ\n"
                     "Repeat for more blocks. Default: one block, number 5.")
          ->type_name("SPEC")
          ->allow_extra_args(false)
          ->check(Check([](const std::string& v) {
            SimBlockConfig b;
            return ParseBlock(v, &b);
          }));
  bool noBlocks = false;
  CLI::Option* noBlocksOpt = app.add_flag("--no-blocks", noBlocks, "no bootloader blocks");
  std::string ack = "cr";
  app.add_option("--ack", ack, "acknowledge host frames with CR (default) or z/Z + CR")
      ->type_name("cr|z")
      ->check(OneOf(kAcks));
  int64_t seed = cfg.seed;
  app.add_option("--seed", seed, "seed of the reject/drop choices (default 1)")->type_name("N");
  std::vector<std::string> faults;
  app.add_option("--fault", faults,
                 "damage every --fault-every'th line sent to the host:\n"
                 "bad-byte, long-line, bel, lf, xon, xoff, no-cr")
      ->type_name("KIND")
      ->allow_extra_args(false)
      ->check(Check([](const std::string& v) {
        SimFault f;
        return PeriodicFault(v, &f);
      }));
  app.add_option("--fault-every", cfg.faultEvery, "(default 100 when --fault is given)")
      ->type_name("N")
      ->check(IntAtLeast(1));
  app.add_option("--log", cfg.hostLogPath, "record every frame the host sends, candump log format")
      ->type_name("FILE");
  std::string queue;
  app.add_option("--queue", queue, "host frame queue size and XOFF/XON marks (256,64,16)")
      ->type_name("N,HIGH,LOW")
      ->check(Check([](const std::string& v) {
        SimConfig c;
        return ParseQueue(v, &c);
      }));
  app.add_flag("--xoff-strict", cfg.xoffStrict,
               "refuse (BEL) every host frame that arrives while XOFF is in force");
  app.add_option("--j1939-bam", cfg.j1939BamMs,
                 "demo: a J1939 node (source 00) broadcasts its faults (group FECA, 10 bytes) "
                 "through the transport every MS (0: off; by default every second)")
      ->type_name("MS")
      ->check(IntAtLeast(0));
  bool noEcu = false;
  app.add_flag("--no-ecu", noEcu, "no diagnostic ECU at 7E0/7E8");
  app.add_option("--ecu-pending", cfg.ecu.pendingMs,
                 "the ECU answers 0x78 (response pending) for MS before each answer")
      ->type_name("MS")
      ->check(IntAtLeast(0));
  app.add_option("--ecu-wait-frames", cfg.ecu.waitFrames,
                 "the ECU sends N wait frames, 100 ms apart, before each flow control")
      ->type_name("N")
      ->check(IntAtLeast(0));
  int ecuStMin = 0, ecuBlockSize = 0;
  app.add_option("--ecu-stmin", ecuStMin,
                 "the STmin byte the ECU asks for (0-127 ms, 241-249 for 100-900 us); a "
                 "consecutive frame sooner than half of it loses the message")
      ->type_name("N")
      ->check(CLI::Range(0, 255));
  app.add_option("--ecu-block-size", ecuBlockSize, "the block size the ECU asks for (0: none)")
      ->type_name("N")
      ->check(CLI::Range(0, 255));
  app.add_option("--ecu-max-block", cfg.ecu.maxBlock,
                 "the longest TransferData block the ECU takes, service and counter included "
                 "(default 2050; at most 4095)")
      ->type_name("N")
      ->check(CLI::Range(3, 4095));
  app.add_option("--ecu-mute-after", cfg.ecu.muteAfterFrames,
                 "the ECU falls silent for good after N consecutive frames (mid-transfer)")
      ->type_name("N")
      ->check(IntAtLeast(0));
  app.add_flag("--fd", cfg.fd,
               "speak the FD extension: d/D/b/B frames, Yn data bit rate; the demo profile "
               "adds FD nodes (64 bytes with bit-rate switch, 12 bytes without)");
  app.add_flag("--flood-fd", cfg.floodFd,
               "flood with --fd: 64-byte FD frames with bit-rate switch, the first eight bytes "
               "those of the classic flood frame");
  bool noStatus = false;
  app.add_flag("--no-status", noStatus, "refuse (BEL) the status request F, as older adapters do");
  int busKbit = 0;
  app.add_option("--bus-bitrate", busKbit,
                 "the bus runs at K kbit/s: an adapter opened at another rate receives no "
                 "frame and reports errors in its status (default: whatever the host sets)")
      ->type_name("K")
      ->check(Check([](const std::string& v) {
        int k = 0;
        if (!ParseInt(v, &k)) return false;
        for (int r : SimBitRates)
          if (r == k * 1000) return true;
        return false;
      }));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    o.exit = true;
    o.text = app.help();
    return o;
  } catch (const CLI::ParseError& e) {
    o.exit = true;
    o.exitCode = UsageExit;
    o.text = std::string("zorvan-adapter-sim: ") + e.what() + " (see --help)\n";
    return o;
  }

  cfg.profile = kProfiles.at(profile);
  cfg.ack = kAcks.at(ack);
  for (const std::string& name : faults) {
    SimFault f;
    PeriodicFault(name, &f);
    cfg.periodicFaults.push_back(f);
  }
  cfg.floodPaced = !unpaced;
  cfg.ecu.enabled = !noEcu;
  cfg.ecu.stMin = static_cast<uint8_t>(ecuStMin);
  cfg.ecu.blockSize = static_cast<uint8_t>(ecuBlockSize);
  cfg.statusRequest = !noStatus;
  if (!cfg.fd) cfg.floodFd = false;  // a classic adapter has no FD frames to give
  cfg.busBitRate = busKbit * 1000;
  cfg.seed = static_cast<uint32_t>(seed);
  if (!queue.empty()) ParseQueue(queue, &cfg);
  // --block replaces the default block; --no-blocks clears what came before it.
  size_t nextBlock = 0;
  bool blocksGiven = false;
  for (const CLI::Option* opt : app.parse_order()) {
    if (opt != blockOpt && opt != noBlocksOpt) continue;
    if (!blocksGiven) cfg.blocks.clear();
    blocksGiven = true;
    if (opt == noBlocksOpt) {
      cfg.blocks.clear();
    } else {
      SimBlockConfig b;
      ParseBlock(blockSpecs[nextBlock++], &b);
      cfg.blocks.push_back(b);
    }
  }
  if (!cfg.periodicFaults.empty() && cfg.faultEvery == 0) cfg.faultEvery = DefaultFaultEvery;
  return o;
}
