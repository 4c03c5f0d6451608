// zorvan replay: plays a candump log onto the bus with its recorded spacing,
// as can-utils' canplayer does; can0 goes to CAN1, can1 to CAN2.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/connection.h"
#include "can/line_codec.h"
#include "cli/adapter_answers.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "trace/trace_log.h"

namespace {

enum : int {
  ExitRefused = 1,
  ExitLogUnreadable = 2,
};

// Longest single sleep while waiting for the next frame's time, so Ctrl-C
// and the adapter's answers are looked at in between.
constexpr int MaxSleepMs = 20;

constexpr char kReplayHelp[] =
    R"(Plays FILE, a candump log ("(1765703505.123456) can0 123#0102" lines, as
`zorvan monitor --log` and `candump -L` write them), onto the bus through
the adapter on PATH, keeping the recorded spacing between frames: can0
frames go to CAN1, can1 frames to CAN2 (which needs the two-channel format;
it is chosen by itself when the log has can1 frames and --format is not
given). --speed F plays F times as fast; --loop starts again at the end
until Ctrl-C.

The adapter's answers are read before each frame: while it has signalled
XOFF (its queue is full) the next frame waits for its XON, at most 2 s, and
the rest of the recording follows that much later, keeping its spacing.

The whole file is read first: a line that is no candump log line stops the
run before anything is sent, naming the file and the line.

Exit status:
  0  every frame was sent and taken by the adapter (with --loop: until
     Ctrl-C, SIGTERM or a hang-up)
  1  the adapter refused one or more frames (counted in the summary)
  2  FILE could not be read, or a line of it is malformed (file:line: why)
  3  the port could not be opened (the reason on stderr)
  6  the adapter stayed busy (XOFF) for 2 s; the rest was not sent
  7  the adapter was lost during the run (unplugged)
 64  wrong command line
130  stopped by Ctrl-C, SIGTERM or a hang-up before every frame was sent)";

struct ReplayArgs {
  AdapterArgs adapter;
  std::string file;
  bool loop = false;
  double speed = 1.0;
  bool formatGiven = false;
};

using SteadyTime = std::chrono::steady_clock::time_point;

int RunReplay(const ReplayArgs& a) {
  std::string why;
  const auto frames = ReadCandumpLog(a.file, &why);
  if (!frames) {
    std::fprintf(stderr, "zorvan replay: %s\n", why.c_str());
    return ExitLogUnreadable;
  }
  AdapterSettings settings = a.adapter.Settings();
  for (const auto& lf : *frames) {
    if (lf.frame.chan == 0) continue;
    if (!a.formatGiven) {
      settings.twoChannels = true;
    } else if (!settings.twoChannels) {
      std::fprintf(stderr,
                   "zorvan replay: %s:%d: a can1 frame needs the two-channel format (--format "
                   "2ch)\n",
                   a.file.c_str(), lf.line);
      return ExitUsage;
    }
    break;
  }

  CatchInterrupts();
  TConnection session;
  if (!session.Connect(a.adapter.port, settings, &why)) {
    std::fprintf(stderr, "zorvan replay: %s\n", why.c_str());
    return ExitPortUnopenable;
  }
  t_RXCOM& rx = session.Rx();
  TComPort& port = session.Port();
  TAnswerCounter answers(rx);
  // The connect sequence's answers are not the frames'.
  AwaitAnswers(rx, answers, port, session.ConnectLines());
  answers.Restart();

  int64_t sent = 0;
  // Frames of one pass through the file sent, for the last pass.
  size_t sentOfPass = 0;
  int status = ExitOk;
  std::string endedEarly;
  char buf[EncodedLineMax + 1];
  auto adapterLost = [&] {
    endedEarly = AdapterLostText(port);
    status = ExitAdapterLost;
  };
  do {
    if (frames->empty()) break;
    SteadyTime start = std::chrono::steady_clock::now();
    const int64_t firstUs = frames->front().frame.timeUs;
    sentOfPass = 0;
    for (const auto& lf : *frames) {
      const auto offset = std::chrono::microseconds(
          static_cast<int64_t>(static_cast<double>(lf.frame.timeUs - firstUs) / a.speed));
      const SteadyTime due = start + offset;
      for (;;) {
        DrainAnswers(rx, answers);
        const auto now = std::chrono::steady_clock::now();
        if (now >= due || Interrupted()) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            due - now, std::chrono::milliseconds(MaxSleepMs)));
      }
      if (Interrupted()) break;
      // The answers were read up to now: the flag is current.
      const bool busy = rx.AdapterBusy.load();
      const SteadyTime beforeReady = std::chrono::steady_clock::now();
      const TReadyResult ready = AwaitReady(rx, answers, port);
      if (ready == TReadyResult::Stopped) break;
      if (ready == TReadyResult::AdapterBusy) {
        endedEarly = AdapterStayedBusyText;
        status = ExitAdapterBusy;
        break;
      }
      if (ready == TReadyResult::AdapterLost || port.DeviceGone()) {
        adapterLost();
        break;
      }
      // Time held back by XOFF moves the rest of the recording with it.
      if (busy) start += std::chrono::steady_clock::now() - beforeReady;
      if (lf.frame.remote) {
        port.SendLine(RemoteLine(lf.frame, settings.twoChannels));
      } else {
        const int n = EncodeLineTo(MsgFromTrace(lf.frame), settings.twoChannels, buf);
        port.SendLine(std::string_view(buf, static_cast<size_t>(n)));
      }
      ++sent;
      ++sentOfPass;
    }
  } while (a.loop && status == ExitOk && !Interrupted());
  // With --loop the run has no end but Ctrl-C.
  const bool complete = a.loop || sentOfPass == frames->size();

  // The last frames' answers. Frames go out at their recorded times, not
  // each after the answer to the one before: an adapter whose answers come
  // late (a USB bridge that holds them for its latency timer) would stretch
  // the recording otherwise.
  if (!AwaitAnswers(rx, answers, port, sent) && status == ExitOk && port.DeviceGone()) {
    adapterLost();
  }
  session.Disconnect();

  std::fprintf(stderr, "zorvan replay: %" PRId64 " frames sent, %" PRId64 " refused by the adapter",
               sent, answers.Refused());
  if (answers.RefusedWhileBusy() > 0) {
    std::fprintf(stderr, " (%" PRId64 " while XOFF was in force)", answers.RefusedWhileBusy());
  }
  if (Interrupted()) std::fprintf(stderr, "; stopped by %s", InterruptText().c_str());
  if (!endedEarly.empty()) std::fprintf(stderr, "; ended early: %s", endedEarly.c_str());
  std::fputc('\n', stderr);
  if (status == ExitOk && Interrupted() && !complete) status = ExitInterrupted;
  if (status == ExitOk && answers.Refused() > 0) status = ExitRefused;
  return status;
}

}  // namespace

void AddReplayCommand(CLI::App& app, int* status) {
  auto args = std::make_shared<ReplayArgs>();
  CLI::App* cmd =
      app.add_subcommand("replay", "Play a candump log onto the bus with its recorded spacing");
  cmd->footer(kReplayHelp);
  AddAdapterOptions(*cmd, args->adapter, false);
  cmd->add_flag("--loop", args->loop, "Start again at the end, until Ctrl-C");
  cmd->add_option("--speed", args->speed, "Play F times as fast (default 1)")
      ->option_text("F")
      ->check(GreaterThanZero());
  cmd->add_option("FILE", args->file, "candump log file (.log)")->required();
  cmd->callback([args, status, cmd] {
    args->formatGiven = cmd->count("--format") > 0;
    *status = RunReplay(*args);
  });
}
