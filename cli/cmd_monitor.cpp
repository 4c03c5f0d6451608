// zorvan monitor: connects as the window does and prints every received
// frame in candump's layout; with --log it records them as they arrive.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/bus_load_gauge.h"
#include "app/connection.h"
#include "can/hex_text.h"
#include "can/line_codec.h"
#include "cli/adapter_answers.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/output_files.h"
#include "dbc/dbc_codec.h"
#include "dbc/dbc_reader.h"
#include "trace/bus_load.h"
#include "trace/trace_log.h"

namespace {

enum : int {
  ExitLogUnwritable = 2,
  ExitDbcUnreadable = 2,
};

// How long one wait for bytes lasts when the line is quiet; bounds how late
// --duration, a flush and Ctrl-C are noticed.
constexpr int IdleWaitMs = 50;
// Standard output is flushed this often when it is not a terminal.
constexpr int64_t OutputFlushUs = 1'000'000;
// The summary's busiest window of bus load.
constexpr int64_t BusLoadWindowUs = 100'000;

constexpr char kMonitorHelp[] =
    R"(Connects to the adapter on PATH as the window's "Connect" does and prints
each received frame as candump does ("  can0  123   [2]  01 02"); CAN1 is
can0, CAN2 is can1. Lines that are no frame (the adapter's answers, noise)
go to standard error with --verbose only.

--filter ID[/MASK] (hex, repeatable) keeps frames whose identifier matches
ID in the bits of MASK (default: all bits); frames that match any filter are
kept. --duration and --count end the run; so do Ctrl-C, SIGTERM and a
hang-up (SIGHUP), cleanly, and a closed standard output (the reader of a
pipe, such as "| head", has gone): every file is completed either way.

--log FILE records every kept frame: FILE.log in candump's log format
("(1765703505.123456) can0 123#0102"), FILE.asc as a Vector ASCII trace;
give --log twice to record both at once. Every log file is checked before
any is opened; one that exists is replaced only with --overwrite.
Times start at the host's clock at the first frame and then follow the
adapter's time stamps, unwrapped across their 60 s rounds (with
--no-timestamps: the host's receive time). The file is written as frames
arrive and flushed every second.

--dbc FILE.dbc decodes each kept frame the DBC knows: below its line come
its signals, one a line after two blanks, the unit and the value-table label
only where the DBC gives them:
  can0  0C0   [8]  DC 05 14 00 00 00 00 09
  EngineData.EngineSpeed = 1500 rpm
  EngineData.ThrottlePosition = 20 %
  EngineData.EngineAliveCounter = 9
  can0  1A0   [2]  02 00
  GearBrake.Gear = 2 (Second)
and with both, Engine.Speed = 800 rpm (Idle). Values have at most 15
significant digits. A signal shows when the frame's length covers all its
bits and, when it is multiplexed, its multiplexer selects it; remote
requests carry none. What the reader skipped in the file is named on
standard error at the start.

At the end a summary goes to standard error: frames per channel, lines that
were no frame, duration, and whether the recording ended early; then each
channel's bus load at the bit rate in use: the average over the run and the
highest 100 ms window, counting every frame's bits on the wire exactly
(stuff bits included), frames that --filter drops as well.

Exit status:
  0  the run ended by --duration, --count, Ctrl-C, SIGTERM, a hang-up or a
     closed standard output
  2  a log file could not be written, or exists without --overwrite, or
     standard output failed otherwise than by being closed (the file and
     the reason on stderr); or the --dbc file could not be read or is
     malformed (FILE:LINE: what was expected)
  3  the port could not be opened (the reason on stderr)
  7  the adapter was lost during the run (unplugged)
 64  wrong command line)";

struct IdFilterArg {
  uint32_t id = 0;
  uint32_t mask = ExtIdMax;
};

struct MonitorArgs {
  AdapterArgs adapter;
  std::vector<std::string> filters;
  double durationS = 0;
  int64_t count = 0;
  std::vector<std::string> logs;
  bool overwrite = false;
  bool verbose = false;
  std::string dbc;
};

std::optional<IdFilterArg> ParseFilter(const std::string& text) {
  IdFilterArg f;
  const size_t slash = text.find('/');
  auto hex = [](std::string_view s, uint32_t& out) {
    const auto v = StrictHex(s);
    if (v) out = *v;
    return v.has_value();
  };
  const std::string_view t = text;
  if (!hex(t.substr(0, slash), f.id)) return std::nullopt;
  if (slash != std::string::npos && !hex(t.substr(slash + 1), f.mask)) return std::nullopt;
  return f;
}

// The summary's bus load: each channel's average over the run and its
// busiest window, at the bit rate in use.
//   zorvan monitor: bus load at 250 kbit/s: can0 12.34 % average, 40.10 %
//   highest 100 ms; can1 0.00 % average, 0.00 % highest 100 ms
void PrintBusLoad(const BusLoadMeter& load, uint32_t bitrate, int64_t durationUs) {
  if (bitrate == 0) return;
  std::fprintf(stderr, "zorvan monitor: bus load at %u kbit/s", bitrate / 1000);
  for (uint8_t c = 0; c < BusLoadMeter::Channels; ++c) {
    const double average = AverageLoadPercent(load.TotalBits(c), durationUs, bitrate);
    std::fprintf(stderr, "%s %s %.2f %% average, %.2f %% highest %" PRId64 " ms",
                 c == 0 ? ":" : ";", std::string(ChannelName(c)).c_str(), average,
                 load.Percent(load.PeakBits(c), bitrate), load.WindowUs() / 1000);
  }
  std::fputc('\n', stderr);
}

int RunMonitor(const MonitorArgs& a) {
  std::vector<IdFilterArg> filters;
  for (const auto& text : a.filters) {
    const auto f = ParseFilter(text);
    if (!f) {
      std::fprintf(stderr, "zorvan monitor: --filter %s: expected ID or ID/MASK in hex\n",
                   text.c_str());
      return ExitUsage;
    }
    filters.push_back(*f);
  }
  std::vector<TraceFormat> formats;
  for (const auto& log : a.logs) {
    const auto format = TraceFormatFor(log);
    if (!format) {
      std::fprintf(stderr, "zorvan monitor: --log %s: the name must end in .log or .asc\n",
                   log.c_str());
      return ExitUsage;
    }
    formats.push_back(*format);
  }

  std::string why;
  std::optional<TDbcDatabase> db;
  TDecodedFrame decoded;
  if (!a.dbc.empty()) {
    db = ReadDbcFile(a.dbc, &why);
    if (!db) {
      std::fprintf(stderr, "zorvan monitor: %s\n", why.c_str());
      return ExitDbcUnreadable;
    }
    for (const auto& warning : db->warnings) {
      std::fprintf(stderr, "zorvan monitor: warning: %s\n", warning.c_str());
    }
  }

  // Every log is checked before the port or any file is touched.
  if (!CheckOutputFiles(a.logs, a.overwrite, &why)) {
    std::fprintf(stderr, "zorvan monitor: cannot write the log: %s\n", why.c_str());
    return ExitLogUnwritable;
  }

  CatchInterrupts();
  TConnection session;
  const AdapterSettings settings = a.adapter.Settings();
  if (!session.Connect(a.adapter.port, settings, &why)) {
    std::fprintf(stderr, "zorvan monitor: %s\n", why.c_str());
    return ExitPortUnopenable;
  }
  const auto files = OpenOutputFiles(a.logs, a.overwrite, &why);
  if (!files) {
    std::fprintf(stderr, "zorvan monitor: cannot write the log: %s\n", why.c_str());
    return ExitLogUnwritable;
  }
  std::vector<std::unique_ptr<TraceWriter>> writers;
  for (size_t i = 0; i < a.logs.size(); ++i) {
    writers.push_back(TraceWriter::Adopt((*files)[i], formats[i], a.logs[i],
                                         SpeedIndexBitrate(settings.speedIndex)));
  }
  auto writeAll = [&writers](const CanFrame& f) {
    bool ok = true;
    for (auto& w : writers) ok = w->Write(f) && ok;
    return ok;
  };
  auto flushAll = [&writers](int64_t now) {
    bool ok = true;
    for (auto& w : writers) ok = w->FlushIfDue(now) && ok;
    return ok;
  };

  const bool stdoutTerminal = IsTerminal(stdout);
  THostClock host;
  const int64_t startUs = host.NowUs();
  const int64_t endUs = a.durationS > 0 ? startUs + static_cast<int64_t>(a.durationS * 1e6) : 0;
  TimeUnwrap unwrap;
  // The bus load of the summary: 100 ms windows on the adapter's time.
  BusLoadMeter busLoad(BusLoadWindowUs);
  TimeUnwrap loadUnwrap;
  t_RXCOM& rx = session.Rx();
  TComPort& port = session.Port();
  int64_t perChannel[2] = {0, 0};
  int64_t kept = 0, nonFrames = 0;
  int64_t lastFlushUs = startUs;
  std::string out;
  out.reserve(1 << 16);
  std::string endedEarly;
  int status = ExitOk;

  // Once standard output fails (its reader has gone) nothing more is
  // printed and the run ends as by Ctrl-C, with every file completed.
  bool stdoutFailed = false;
  auto flushOut = [&] {
    if (stdoutFailed) {
      out.clear();
      return false;
    }
    errno = 0;
    const bool ok = (out.empty() || std::fwrite(out.data(), 1, out.size(), stdout) == out.size()) &&
                    std::fflush(stdout) == 0;
    out.clear();
    if (!ok) {
      stdoutFailed = true;
      if (errno == EPIPE) {
        endedEarly = "standard output was closed";
      } else {
        endedEarly =
            std::string("writing standard output failed: ") + std::strerror(errno ? errno : EIO);
        status = ExitLogUnwritable;
      }
    }
    return ok;
  };

  while (!Interrupted() && !stdoutFailed) {
    const std::string_view line = rx.GetStr();
    if (line.empty()) {
      const int64_t now = host.NowUs();
      if (endUs && now >= endUs) break;
      if (now - lastFlushUs >= OutputFlushUs) {
        lastFlushUs = now;
        if (!flushOut()) break;
        if (!flushAll(now)) break;
      }
      if (port.DeviceGone()) {
        endedEarly = AdapterLostText(port);
        status = ExitAdapterLost;
        break;
      }
      if (!out.empty() && !flushOut()) break;
      WaitForInput(port, IdleWaitMs);
      continue;
    }
    // A sentinel tells a line that carried no time stamp.
    CanFrame f;
    int32_t rawStamp = -1;
    if (!DecodeFrameLine(line, settings.timeStamp, f, &rawStamp)) {
      ++nonFrames;
      if (a.verbose) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      }
      continue;
    }
    std::optional<int32_t> stamp;
    if (rawStamp >= 0) stamp = rawStamp;
    // Every frame on the bus counts for its load, kept or not.
    busLoad.Add(f.chan & 1, FrameBits(f), loadUnwrap.Next(stamp, host.NowUs()));
    if (!filters.empty()) {
      bool pass = false;
      for (const auto& flt : filters) pass = pass || ((f.id ^ flt.id) & flt.mask) == 0;
      if (!pass) continue;
    }
    const int64_t now = host.NowUs();
    f.timeUs = unwrap.Next(stamp, now);
    AppendCandumpScreenLine(f, out);
    out.push_back('\n');
    if (db && !f.remote &&
        DecodeFrame(*db, f.id, f.extended, std::span<const uint8_t>(f.data, f.len), decoded)) {
      for (const TDecodedSignal& d : decoded.signals) {
        AppendSignalLine(*decoded.message, d, out);
        out.push_back('\n');
      }
    }
    // The frame is recorded even when its line no longer reaches the screen.
    const bool printed = !(stdoutTerminal || out.size() > (1 << 15)) || flushOut();
    if (!writeAll(f)) break;
    ++perChannel[f.chan & 1];
    ++kept;
    if (!printed) break;
    if (a.count > 0 && kept >= a.count) break;
    if (now - lastFlushUs >= OutputFlushUs) {
      lastFlushUs = now;
      if (!flushOut()) break;
      if (!flushAll(now)) break;
    }
    if (endUs && now >= endUs) break;
  }
  flushOut();
  const int64_t durationUs = host.NowUs() - startUs;
  session.Disconnect();
  for (auto& w : writers) {
    if (!w->Close(&why)) {
      endedEarly = "writing the log failed: " + why;
      status = ExitLogUnwritable;
    }
  }

  std::fprintf(stderr,
               "zorvan monitor: %" PRId64 " frames (can0 %" PRId64 ", can1 %" PRId64 "), %" PRId64
               " lines that were no frame, %.3f s",
               kept, perChannel[0], perChannel[1], nonFrames,
               static_cast<double>(durationUs) / 1e6);
  for (const auto& log : a.logs) std::fprintf(stderr, ", recorded to %s", log.c_str());
  if (Interrupted()) std::fprintf(stderr, "; stopped by %s", InterruptText().c_str());
  if (!endedEarly.empty()) {
    std::fprintf(stderr, "; the recording ended early: %s", endedEarly.c_str());
  }
  std::fputc('\n', stderr);
  PrintBusLoad(busLoad, SpeedIndexBitrate(settings.speedIndex), durationUs);
  return status;
}

}  // namespace

void AddMonitorCommand(CLI::App& app, int* status) {
  auto args = std::make_shared<MonitorArgs>();
  CLI::App* cmd =
      app.add_subcommand("monitor", "Print received frames as candump does, and record them");
  cmd->footer(kMonitorHelp);
  AddAdapterOptions(*cmd, args->adapter, true);
  cmd->add_option("--filter", args->filters, "Keep frames whose identifier matches (hex)")
      ->option_text("ID[/MASK]");
  cmd->add_option("--duration", args->durationS, "Stop after S seconds")
      ->option_text("S")
      ->check(GreaterThanZero());
  cmd->add_option("--count", args->count, "Stop after N frames")
      ->option_text("N")
      ->check(GreaterThanZero());
  cmd->add_option("--log", args->logs,
                  "Record to FILE.log (candump) or FILE.asc (Vector ASCII); repeatable")
      ->option_text("FILE");
  cmd->add_flag("--overwrite", args->overwrite, "Replace a --log FILE that exists");
  cmd->add_flag("--verbose", args->verbose, "Lines that are no frame go to standard error");
  cmd->add_option("--dbc", args->dbc, "Print the signals of the frames FILE.dbc knows below them")
      ->option_text("FILE.dbc");
  cmd->callback([args, status] { *status = RunMonitor(*args); });
}
