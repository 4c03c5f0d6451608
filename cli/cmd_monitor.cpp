// zorvan monitor: connects as the window does and runs the window's poll
// tick, with a frame tap that prints every received frame in candump's
// layout, records them (--log) and counts the bus load of the summary.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/bus_load_gauge.h"
#include "app/connection.h"
#include "app/poll_loop.h"
#include "can/hex_text.h"
#include "cli/adapter_answers.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/output_files.h"
#include "cli/where_option.h"
#include "dbc/dbc_codec.h"
#include "dbc/dbc_reader.h"
#include "expr/recording_trigger.h"
#include "trace/bus_load.h"
#include "trace/trace_format.h"
#include "trace/trace_frame.h"
#include "trace/trace_log.h"

namespace {

enum : int {
  ExitLogUnwritable = 2,
};

// How long one wait for bytes lasts when the line is quiet; bounds how late
// --duration, a flush and Ctrl-C are noticed.
constexpr int IdleWaitMs = 50;
// The summary's busiest window of bus load.
constexpr int64_t BusLoadWindowUs = 100'000;

constexpr char kMonitorHelp[] =
    R"(Connects to the adapter on PATH as the window's "Connect" does and prints
each received frame as candump does ("  can0  123   [2]  01 02"); CAN1 is
can0, CAN2 is can1. A CAN FD frame (with --fd) shows as candump shows one,
its length in two digits, and then FD with BRS (bit-rate switch) and ESI
(error-state indicator) where set: "  can0  2B0  [12]  C7 01 .. 07  FD".
Lines that are no frame (the adapter's answers, noise) go to standard error
with --verbose only.

--filter ID[/MASK] (hex, repeatable) keeps frames whose identifier matches
ID in the bits of MASK (default: all bits); frames that match any filter are
kept. --where EXPR keeps only the frames for which the expression holds
(message and signal names from --dbc); with both, a frame must pass both.
--duration and --count end the run; so do Ctrl-C, SIGTERM and a
hang-up (SIGHUP), cleanly, and a closed standard output (the reader of a
pipe, such as "| head", has gone): every file is completed either way.

--log FILE records every kept frame, in the format its name ends in:
  FILE.log  candump log ("(1765703505.123456) can0 123#0102")
  FILE.asc  Vector ASCII trace
  FILE.blf  Vector binary log
  FILE.trc  PEAK trace
  FILE.csv  time,channel,id,extended,remote,dlc,data
give --log more than once to record in several at once. Every log file is
checked before any is opened; one that exists is replaced only with
--overwrite. Times start at the host's clock at the first frame and then
follow the adapter's time stamps, unwrapped across their 60 s rounds (with
--no-timestamps: the host's receive time). The file is written as frames
arrive and flushed every second.

--trigger EXPR records --log FILE in rounds instead of the whole run: a
round starts at a kept frame for which EXPR holds, with the kept frames of
the --pre S seconds before it (held in memory) written first; without
--stop-when it ends --post S seconds after its trigger, with --stop-when
EXPR --post S seconds after that expression first holds on a frame after
the trigger (a stop that holds before the trigger does not count). Then the
trigger is armed again: round 1 goes into FILE itself, round 2 into FILE-2
(before the extension: run-2.blf), round 3 into FILE-3, and so on. A round's
file is created when its trigger fires; times are the frames' own.
  zorvan monitor --port /dev/ttyUSB0 --log run.blf --trigger 'id == 0x7DF'
      --pre 5 --post 10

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
were no frame, lines the receive buffer dropped whole (longer than 63
characters, or with a byte that is no text; named only when there were
any), duration, and whether the recording ended early; then each
channel's bus load at the bit rate in use: the average over the run and the
highest 100 ms window, counting every frame's bits on the wire exactly
(stuff bits included), frames that --filter drops as well.

Exit status:
  0  the run ended by --duration, --count, Ctrl-C, SIGTERM, a hang-up or a
     closed standard output
  2  a log file could not be written, or exists without --overwrite (a
     later trigger round's FILE-N.ext as well), or
     standard output failed otherwise than by being closed (the file and
     the reason on stderr); or the --dbc file could not be read or is
     malformed (FILE:LINE: what was expected)
  3  the port could not be opened (the reason on stderr)
  7  the adapter was lost during the run (unplugged)
 64  wrong command line: also a bad --where, --trigger or --stop-when
     expression, --trigger without --log, or --pre, --post or --stop-when
     without --trigger)";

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
  WhereArgs where;
  std::string trigger;
  std::string stopWhen;
  double preS = 0;
  double postS = 0;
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
// busiest window (a run shorter than the window: the run), at the bit rate
// in use.
//   zorvan monitor: bus load at 250 kbit/s: can0 12.34 % average, 40.10 %
//   highest 100 ms; can1 0.00 % average, 0.00 % highest 100 ms
void PrintBusLoad(const BusLoadMeter& load, uint32_t bitrate, int64_t durationUs) {
  if (bitrate == 0) return;
  std::fprintf(stderr, "zorvan monitor: bus load at %u kbit/s", bitrate / 1000);
  for (uint8_t c = 0; c < BusLoadMeter::Channels; ++c) {
    std::fprintf(stderr, "%s %s %.2f %% average, %.2f %% highest %" PRId64 " ms",
                 c == 0 ? ":" : ";", std::string(ChannelName(c)).c_str(),
                 load.AveragePercent(c, durationUs, bitrate),
                 load.PeakPercent(c, durationUs, bitrate), load.WindowUs() / 1000);
  }
  std::fputc('\n', stderr);
}

// What the poll tick hands the command line, as its sink and one frame tap:
// each frame drained counts for the bus load; the kept ones are printed (with
// their signals) and recorded; lines that are no frame are counted (and shown
// with --verbose). Nothing shows the received table, so no cell is formatted.
// Standard output is written at the end of each tick.
class TMonitorOutput final : public IPollSink, public IFrameTap {
 public:
  struct Options {
    std::vector<IdFilterArg> filters;
    int64_t count = 0;  // 0: no limit
    bool verbose = false;
    bool timeStamps = true;
    const TDbcDatabase* db = nullptr;
    WhereFilter* where = nullptr;  // --where; sees every frame
    // --trigger: the kept frames go to its rounds instead of the writers.
    TRecordingTrigger* trigger = nullptr;
  };

  TMonitorOutput(Options options, std::vector<std::unique_ptr<TraceWriter>> writers)
      : o_(std::move(options)),
        writers_(std::move(writers)),
        stdoutTerminal_(IsTerminal(stdout)),
        busLoad_(BusLoadWindowUs) {
    out_.reserve(1 << 16);
  }

  // IPollSink: no console, lamp or grid.
  PollSwitches Switches() const override { return PollSwitches::Headless(o_.timeStamps); }
  void ShowRates(int32_t, int32_t) override {}
  void ConsoleLine(std::string_view) override {}
  void RxIndicator(IndicatorColour) override {}
  void TickDone() override {
    if (!out_.empty()) FlushOut();
  }

  // IFrameTap: frames filed into the received table (classic and FD) and
  // frames it holds no data row for (remote requests) alike.
  void FrameFiled(const CanFrame& f, const T_CANMSG&) override { Frame(f); }
  void FrameSeen(const CanFrame& f) override { Frame(f); }
  void OtherLine(std::string_view line) override {
    if (done_) return;
    ++nonFrames_;
    if (o_.verbose) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }

  // The run is over: --count reached, standard output or a log failed. The
  // rest of the tick's frames are left alone.
  bool Done() const { return done_; }
  // The logs' periodic flush; false once a write failed.
  bool FlushFilesIfDue(int64_t nowUs) {
    bool ok = true;
    for (auto& w : writers_) ok = w->FlushIfDue(nowUs) && ok;
    if (!ok) done_ = true;
    return ok;
  }
  // Prints what is left and closes every log; the first failure's reason is
  // kept for the summary.
  void Finish() {
    if (!out_.empty()) FlushOut();
    std::string why;
    for (auto& w : writers_) {
      if (!w->Close(&why)) {
        endedEarly_ = "writing the log failed: " + why;
        status_ = ExitLogUnwritable;
      }
    }
  }
  // The adapter was lost.
  void Lost(const std::string& text) {
    endedEarly_ = text;
    status_ = ExitAdapterLost;
  }

  int Status() const { return status_; }
  const std::string& EndedEarly() const { return endedEarly_; }
  int64_t Kept() const { return kept_; }
  int64_t KeptOn(uint8_t chan) const { return perChannel_[chan & 1]; }
  int64_t NonFrames() const { return nonFrames_; }
  const BusLoadMeter& BusLoad() const { return busLoad_; }

 private:
  bool Passes(const CanFrame& f) const {
    if (o_.filters.empty()) return true;
    for (const auto& flt : o_.filters)
      if (((f.id ^ flt.id) & flt.mask) == 0) return true;
    return false;
  }

  void Frame(const CanFrame& f) {
    if (done_) return;
    // Every frame on the bus counts for its load, kept or not.
    busLoad_.Add(f.chan & 1, FrameBits(f), f.timeUs);
    // The expression is shown every frame, so dt and last() see them all.
    const bool matches = !o_.where || o_.where->Keep(f);
    if (!matches || !Passes(f)) return;
    AppendCandumpScreenLine(f, out_);
    out_.push_back('\n');
    if (o_.db && !f.remote &&
        DecodeFrame(*o_.db, f.id, f.extended, std::span<const uint8_t>(f.data, f.len), decoded_)) {
      for (const TDecodedSignal& d : decoded_.signals) {
        AppendSignalLine(*decoded_.message, d, out_);
        out_.push_back('\n');
      }
    }
    // The frame is recorded even when its line no longer reaches the screen.
    const bool printed = !(stdoutTerminal_ || out_.size() > (1 << 15)) || FlushOut();
    bool written = true;
    if (o_.trigger)
      written = o_.trigger->Add(f);
    else
      for (auto& w : writers_) written = w->Write(f) && written;
    if (!written) {
      done_ = true;
      return;
    }
    ++perChannel_[f.chan & 1];
    ++kept_;
    if (!printed || (o_.count > 0 && kept_ >= o_.count)) done_ = true;
  }

  // Once standard output fails (its reader has gone) nothing more is
  // printed and the run ends as by Ctrl-C, with every file completed.
  bool FlushOut() {
    if (stdoutFailed_) {
      out_.clear();
      return false;
    }
    errno = 0;
    const bool ok =
        (out_.empty() || std::fwrite(out_.data(), 1, out_.size(), stdout) == out_.size()) &&
        std::fflush(stdout) == 0;
    out_.clear();
    if (!ok) {
      stdoutFailed_ = true;
      done_ = true;
      if (errno == EPIPE) {
        endedEarly_ = "standard output was closed";
      } else {
        endedEarly_ =
            std::string("writing standard output failed: ") + std::strerror(errno ? errno : EIO);
        status_ = ExitLogUnwritable;
      }
    }
    return ok;
  }

  Options o_;
  std::vector<std::unique_ptr<TraceWriter>> writers_;
  bool stdoutTerminal_;
  // The bus load of the summary: 100 ms windows on the frames' own time.
  BusLoadMeter busLoad_;
  TDecodedFrame decoded_;
  std::string out_;
  bool stdoutFailed_ = false;
  bool done_ = false;
  int64_t perChannel_[2] = {0, 0};
  int64_t kept_ = 0;
  int64_t nonFrames_ = 0;
  std::string endedEarly_;
  int status_ = ExitOk;
};

// --trigger's rounds: each round's files opened when its trigger fires
// (round 1 into each --log FILE itself, round n into FILE-n.ext), written as
// frames come and closed when the round ends.
class TRoundLogs final : public ITriggerSink {
 public:
  TRoundLogs(const std::vector<std::string>& paths, const std::vector<TraceFormat>& formats,
             uint32_t bitrate, bool overwrite)
      : paths_(paths), formats_(formats), bitrate_(bitrate), overwrite_(overwrite) {}

  bool BeginRound(int round, int64_t triggerUs) override {
    writers_.clear();
    for (size_t i = 0; i < paths_.size(); ++i) {
      const std::string name = RoundFileName(paths_[i], round);
      std::error_code ec;
      // Round 1's files were checked before the run; later rounds' names
      // are new to the user, so an existing file there is refused as well.
      if (round > 1 && !overwrite_ && std::filesystem::exists(name, ec)) {
        why_ = name + " exists; give --overwrite to replace it";
        return false;
      }
      std::string why;
      auto w = TraceWriter::Open(name, formats_[i], &why, bitrate_);
      if (!w) {
        why_ = why;
        return false;
      }
      writers_.push_back(std::move(w));
      written_.push_back(name);
    }
    if (firstUs_ < 0) firstUs_ = triggerUs;
    std::fprintf(stderr, "zorvan monitor: trigger round %d at %.6f s\n", round,
                 static_cast<double>(triggerUs - firstUs_) / 1e6);
    return true;
  }
  bool Record(const CanFrame& f) override {
    bool ok = true;
    for (auto& w : writers_) ok = w->Write(f) && ok;
    return ok;
  }
  bool EndRound() override {
    bool ok = true;
    std::string why;
    for (auto& w : writers_) {
      if (!w->Close(&why)) {
        why_ = why;
        ok = false;
      }
    }
    writers_.clear();
    return ok;
  }
  bool FlushIfDue(int64_t nowUs) {
    bool ok = true;
    for (auto& w : writers_) ok = w->FlushIfDue(nowUs) && ok;
    return ok;
  }
  // Closes a round still open; false with Why() when a file failed.
  bool Close() { return writers_.empty() || EndRound(); }
  const std::string& Why() const { return why_; }
  const std::vector<std::string>& Written() const { return written_; }

 private:
  std::vector<std::string> paths_;
  std::vector<TraceFormat> formats_;
  uint32_t bitrate_;
  bool overwrite_;
  std::vector<std::unique_ptr<TraceWriter>> writers_;
  std::vector<std::string> written_;
  int64_t firstUs_ = -1;
  std::string why_;
};

int RunMonitor(const MonitorArgs& a) {
  TMonitorOutput::Options options;
  for (const auto& text : a.filters) {
    const auto f = ParseFilter(text);
    if (!f) {
      std::fprintf(stderr, "zorvan monitor: --filter %s: expected ID or ID/MASK in hex\n",
                   text.c_str());
      return ExitUsage;
    }
    options.filters.push_back(*f);
  }
  std::vector<TraceFormat> formats;
  for (const auto& log : a.logs) {
    const auto format = TraceFormatFor(log);
    if (!format) {
      std::fprintf(stderr, "zorvan monitor: --log %s: the name must end in %s\n", log.c_str(),
                   std::string(TraceEndings).c_str());
      return ExitUsage;
    }
    formats.push_back(*format);
  }

  std::string why;
  std::optional<TDbcDatabase> db;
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

  WhereFilter where;
  if (const int status = where.Prepare("monitor", a.where, db ? &*db : nullptr); status != ExitOk)
    return status;
  std::optional<FrameExpr> startExpr;
  std::optional<FrameExpr> stopExpr;
  if (!a.trigger.empty()) {
    if (a.logs.empty()) {
      std::fprintf(stderr, "zorvan monitor: --trigger needs --log FILE\n");
      return ExitUsage;
    }
    if (const int status =
            CompileExprOption("monitor", "--trigger", a.trigger, db ? &*db : nullptr, &startExpr);
        status != ExitOk)
      return status;
    if (!a.stopWhen.empty()) {
      if (const int status = CompileExprOption("monitor", "--stop-when", a.stopWhen,
                                               db ? &*db : nullptr, &stopExpr);
          status != ExitOk)
        return status;
    }
  } else if (!a.stopWhen.empty() || a.preS > 0 || a.postS > 0) {
    std::fprintf(stderr, "zorvan monitor: --pre, --post and --stop-when need --trigger EXPR\n");
    return ExitUsage;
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
  if (const int refused = CheckDialect(session, a.adapter.dialect, "monitor")) return refused;
  if (!session.Dialect().note.empty()) {
    std::fprintf(stderr, "zorvan monitor: %s\n", session.Dialect().note.c_str());
  }
  std::vector<std::unique_ptr<TraceWriter>> writers;
  // With --trigger the files are opened when a round starts.
  TRoundLogs roundLogs(a.logs, formats, SpeedIndexBitrate(settings.speedIndex), a.overwrite);
  std::optional<TRecordingTrigger> trigger;
  if (startExpr) {
    trigger.emplace(std::move(*startExpr), std::move(stopExpr), static_cast<int64_t>(a.preS * 1e6),
                    static_cast<int64_t>(a.postS * 1e6), roundLogs);
  } else {
    const auto files = OpenOutputFiles(a.logs, a.overwrite, &why);
    if (!files) {
      std::fprintf(stderr, "zorvan monitor: cannot write the log: %s\n", why.c_str());
      return ExitLogUnwritable;
    }
    for (size_t i = 0; i < a.logs.size(); ++i) {
      writers.push_back(TraceWriter::Adopt((*files)[i], formats[i], a.logs[i],
                                           SpeedIndexBitrate(settings.speedIndex)));
    }
  }
  options.count = a.count;
  options.verbose = a.verbose;
  options.timeStamps = settings.timeStamp;
  options.db = db ? &*db : nullptr;
  options.where = where.Active() ? &where : nullptr;
  options.trigger = trigger ? &*trigger : nullptr;
  TMonitorOutput output(std::move(options), std::move(writers));
  session.SetSink(&output);
  session.PollLoop().AddFrameTap(&output);

  THostClock host;
  const int64_t startUs = host.NowUs();
  const int64_t endUs = a.durationS > 0 ? startUs + static_cast<int64_t>(a.durationS * 1e6) : 0;
  TComPort& port = session.Port();
  TTickPump& pump = session.Pump();
  int ticks = pump.Ticks();
  Tick tickedAt = pump.Now();
  while (!Interrupted()) {
    // The window's poll tick, every 10 ms at most.
    pump.EventPass();
    if (pump.Ticks() != ticks) {
      ticks = pump.Ticks();
      tickedAt = pump.Now();
    }
    if (output.Done()) break;
    const int64_t now = host.NowUs();
    if (endUs && now >= endUs) break;
    if (!output.FlushFilesIfDue(now)) break;
    if (trigger && !roundLogs.FlushIfDue(now)) break;
    if (port.DeviceGone()) {
      output.Lost(AdapterLostText(port));
      break;
    }
    // Between ticks: a quiet line waits for its next byte (bounded, so that
    // --duration, the flush and Ctrl-C are noticed); bytes that are there
    // wait for the tick's time, as in the window, instead of spinning.
    WaitForInput(port, IdleWaitMs);
    const int32_t left = PollIntervalMs - TickDiff(pump.Now(), tickedAt);
    if (left > 0) pump.SleepMs(left);
  }
  const int64_t durationUs = host.NowUs() - startUs;
  const int32_t dropped = session.Rx().DroppedSinceReset();
  session.PollLoop().RemoveFrameTap(&output);
  session.SetSink(nullptr);
  session.Disconnect();
  output.Finish();
  int status = output.Status();
  std::string triggerFailed;
  // A round still open is closed as it stands; a failed one's files too.
  if (trigger && !trigger->Finish()) {
    roundLogs.Close();
    triggerFailed = "writing the log failed: " + roundLogs.Why();
    if (status == ExitOk) status = ExitLogUnwritable;
  }

  std::fprintf(stderr,
               "zorvan monitor: %" PRId64 " frames (can0 %" PRId64 ", can1 %" PRId64 "), %" PRId64
               " lines that were no frame",
               output.Kept(), output.KeptOn(0), output.KeptOn(1), output.NonFrames());
  if (dropped > 0) {
    std::fprintf(stderr, ", %" PRId32 " %s dropped by the receive buffer", dropped,
                 dropped == 1 ? "line" : "lines");
  }
  std::fprintf(stderr, ", %.3f s", static_cast<double>(durationUs) / 1e6);
  if (trigger) {
    std::fprintf(stderr, ", %d trigger %s", trigger->Rounds(),
                 trigger->Rounds() == 1 ? "round" : "rounds");
    for (const auto& log : roundLogs.Written())
      std::fprintf(stderr, ", recorded to %s", log.c_str());
  } else {
    for (const auto& log : a.logs) std::fprintf(stderr, ", recorded to %s", log.c_str());
  }
  if (Interrupted()) std::fprintf(stderr, "; stopped by %s", InterruptText().c_str());
  if (!output.EndedEarly().empty()) {
    std::fprintf(stderr, "; the recording ended early: %s", output.EndedEarly().c_str());
  } else if (!triggerFailed.empty()) {
    std::fprintf(stderr, "; the recording ended early: %s", triggerFailed.c_str());
  }
  std::fputc('\n', stderr);
  PrintBusLoad(output.BusLoad(), SpeedIndexBitrate(settings.speedIndex), durationUs);
  if (settings.fd || settings.busStatus) {
    const TStatusPoll& st = session.StatusPoll();
    std::fprintf(
        stderr, "zorvan monitor: bus status: %s\n",
        st.Refused() ? "the adapter refuses the status request (F)" : st.Status().Text().c_str());
  }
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
                  "Record to FILE: .log (candump), .asc, .blf, .trc or .csv; repeatable")
      ->option_text("FILE");
  cmd->add_flag("--overwrite", args->overwrite, "Replace a --log FILE that exists");
  cmd->add_flag("--verbose", args->verbose, "Lines that are no frame go to standard error");
  cmd->add_option("--dbc", args->dbc, "Print the signals of the frames FILE.dbc knows below them")
      ->option_text("FILE.dbc");
  AddWhereOption(*cmd, args->where, false);
  cmd->add_option("--trigger", args->trigger,
                  "Record --log FILE in rounds that start when EXPR holds")
      ->option_text("EXPR");
  cmd->add_option("--pre", args->preS, "With --trigger: the S seconds before the trigger too")
      ->option_text("S")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--post", args->postS,
                  "With --trigger: a round ends S seconds after its trigger (or its stop)")
      ->option_text("S")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--stop-when", args->stopWhen,
                  "With --trigger: a round ends --post seconds after EXPR first holds")
      ->option_text("EXPR");
  cmd->callback([args, status] { *status = RunMonitor(*args); });
}
