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
#include "cli/trace_log.h"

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

The whole file is read first: a line that is no candump log line stops the
run before anything is sent, naming the file and the line.

Exit status:
  0  every frame was sent and taken by the adapter
  1  the adapter refused one or more frames (counted in the summary)
  2  FILE could not be read, or a line of it is malformed (file:line: why)
  3  the port could not be opened (the reason on stderr)
  7  the adapter was lost during the run (unplugged)
 64  wrong command line)";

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
  const auto answersDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerWaitMs);
  while (answers.Answers() < session.ConnectLines() &&
         std::chrono::steady_clock::now() < answersDeadline) {
    DrainAnswers(rx, answers);
    WaitForInput(port, 5);
  }
  answers.Restart();

  int64_t sent = 0;
  int status = ExitOk;
  std::string endedEarly;
  char buf[EncodedLineMax + 1];
  do {
    if (frames->empty()) break;
    const SteadyTime start = std::chrono::steady_clock::now();
    const int64_t firstUs = frames->front().frame.timeUs;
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
      if (port.DeviceGone()) {
        endedEarly = "the adapter was lost (" + port.DeviceGoneText() + ")";
        status = ExitAdapterLost;
        break;
      }
      if (lf.frame.remote) {
        port.SendLine(RemoteLine(lf.frame, settings.twoChannels));
      } else {
        const int n = EncodeLineTo(MsgFromTrace(lf.frame), settings.twoChannels, buf);
        port.SendLine(std::string_view(buf, static_cast<size_t>(n)));
      }
      ++sent;
    }
  } while (a.loop && status == ExitOk && !Interrupted());

  // The last frames' answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerWaitMs);
  while (answers.Answers() < sent && std::chrono::steady_clock::now() < deadline &&
         !port.DeviceGone()) {
    DrainAnswers(rx, answers);
    WaitForInput(port, 5);
  }
  session.Disconnect();

  std::fprintf(stderr, "zorvan replay: %" PRId64 " frames sent, %" PRId64 " refused by the adapter",
               sent, answers.Refused());
  if (Interrupted()) std::fprintf(stderr, "; stopped by the user");
  if (!endedEarly.empty()) std::fprintf(stderr, "; ended early: %s", endedEarly.c_str());
  std::fputc('\n', stderr);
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
      ->check(CLI::PositiveNumber);
  cmd->add_option("FILE", args->file, "candump log file (.log)")->required();
  cmd->callback([args, status, cmd] {
    args->formatGiven = cmd->count("--format") > 0;
    *status = RunReplay(*args);
  });
}
