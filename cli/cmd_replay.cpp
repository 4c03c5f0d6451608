// zorvan replay: plays a recording (any of the formats) onto the bus with its
// recorded spacing, as can-utils' canplayer does; can0 goes to CAN1, can1 to
// CAN2. The timing is the shared replay schedule (trace/trace_replay.h).
#include <CLI/CLI.hpp>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/connection.h"
#include "can/frame_time.h"
#include "can/line_codec.h"
#include "cli/adapter_answers.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "trace/trace_replay.h"

namespace {

enum : int {
  ExitRefusedOrCut = 1,
  ExitLogUnreadable = 2,
};

// Longest single sleep while waiting for the next frame's time, so Ctrl-C
// and the adapter's answers are looked at in between.
constexpr int MaxSleepMs = 20;

constexpr char kReplayHelp[] =
    R"(Plays the recording FILE (.log, .asc, .blf, .trc or .csv, as `zorvan
convert` reads them; `zorvan monitor --log` and `candump -L` write .log)
onto the bus through the adapter on PATH, keeping the recorded spacing
between frames: can0 frames go to CAN1, can1 frames to CAN2 (which needs the
two-channel format; it is chosen by itself when the recording has can1
frames and --format is not given). A candump log's other interfaces (vcan0,
slcan0) take CAN1 and CAN2 in the order they first appear, or as --map
vcan0=1,slcan0=2 says; a third one's frames are skipped and counted. --speed F plays F times as fast; --loop
starts again at the end until Ctrl-C, reading the file again each time.

The adapter's answers are read before each frame: while it has signalled
XOFF (its queue is full) the next frame waits for its XON, at most 2 s, and
the rest of the recording follows that much later, keeping its spacing.

The file is read once before the port is opened (a quick pass: millions of
frames a second): a malformed record stops the run before anything is sent,
naming the file and the line (or the byte offset of a .blf), and that pass
finds whether there are can1 frames. Records that are no classic CAN frame
on CAN1 or CAN2 (error frames, CAN FD, other channels, events) are skipped
and counted. A file cut in the middle of its last record plays every frame
before the cut and says so.

Exit status:
  0  every frame was sent and taken by the adapter (with --loop: until
     Ctrl-C, SIGTERM or a hang-up)
  1  the adapter refused one or more frames (counted in the summary), or
     FILE ends in the middle of a record (every frame before it was played;
     the place on stderr)
  2  FILE could not be read, or a record of it is malformed (file:line: why)
  3  the port could not be opened (the reason on stderr)
  6  the adapter stayed busy (XOFF) for 2 s; the rest was not sent
  7  the adapter was lost during the run (unplugged)
 64  wrong command line (also a FILE whose name ends in none of the formats)
130  stopped by Ctrl-C, SIGTERM or a hang-up before every frame was sent)";

struct ReplayArgs {
  AdapterArgs adapter;
  std::string file;
  bool loop = false;
  double speed = 1.0;
  bool formatGiven = false;
  std::string map;
};

int RunReplay(const ReplayArgs& a) {
  // The first pass: nothing is sent from a broken file, and the can1 frames
  // choose the format.
  std::string why;
  TraceSurvey survey;
  const InterfaceMap interfaces = InterfacesOf(a.map);
  if (!SurveyTrace(a.file, &survey, &why, nullptr, interfaces)) {
    std::fprintf(stderr, "zorvan replay: %s\n", why.c_str());
    return TraceFormatFor(a.file) ? ExitLogUnreadable : ExitUsage;
  }
  if (survey.end == TraceRead::Failed) {
    std::fprintf(stderr, "zorvan replay: %s\n", survey.why.c_str());
    return ExitLogUnreadable;
  }
  AdapterSettings settings = a.adapter.Settings();
  if (survey.can2) {
    if (!a.formatGiven) {
      settings.twoChannels = true;
    } else if (!settings.twoChannels) {
      std::fprintf(stderr,
                   "zorvan replay: %s: a can1 frame needs the two-channel format (--format "
                   "2ch)\n",
                   survey.can2Place.c_str());
      return ExitUsage;
    }
  }
  const bool cut = survey.end == TraceRead::Cut;
  if (cut) std::fprintf(stderr, "zorvan replay: %s\n", survey.why.c_str());
  if (survey.skips.Total() > 0)
    std::fprintf(stderr, "zorvan replay: skipped %s\n", survey.skips.Text().c_str());
  for (const auto& note : survey.notes)
    std::fprintf(stderr, "zorvan replay: note: %s\n", note.c_str());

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

  ReplayOptions options;
  options.speed = a.speed;
  options.loop = a.loop;
  options.interfaces = interfaces;
  TReplaySchedule schedule;
  int status = ExitOk;
  std::string endedEarly;
  bool complete = false;
  char buf[FrameLineMax];
  auto adapterLost = [&] {
    endedEarly = AdapterLostText(port);
    status = ExitAdapterLost;
  };
  if (!schedule.Open(a.file, options, SteadyNowUs(), &why)) {
    endedEarly = why;
    status = ExitLogUnreadable;
  }
  while (status == ExitOk) {
    CanFrame f;
    int64_t due = 0;
    const TReplaySchedule::Step step = schedule.Next(SteadyNowUs(), &f, &due);
    if (step == TReplaySchedule::Step::End) {
      complete = true;
      break;
    }
    if (step == TReplaySchedule::Step::Failed) {
      // The file changed since the first pass.
      endedEarly = schedule.Why();
      status = ExitLogUnreadable;
      break;
    }
    if (step == TReplaySchedule::Step::Wait) {
      DrainAnswers(rx, answers);
      if (Interrupted()) break;
      const int64_t wait = due - SteadyNowUs();
      if (wait > 0) {
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::min<int64_t>(wait, int64_t{MaxSleepMs} * 1000)));
      }
      continue;
    }
    DrainAnswers(rx, answers);
    if (Interrupted()) break;
    // The answers were read up to now: the flag is current.
    const bool busy = rx.AdapterBusy.load();
    const int64_t beforeReady = SteadyNowUs();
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
    if (busy) schedule.HoldBack(SteadyNowUs() - beforeReady);
    const int n = EncodeFrameLineTo(f, settings.twoChannels, buf);
    if (n > 0) port.SendLine(std::string_view(buf, static_cast<size_t>(n)));
  }
  const int64_t sent = schedule.Sent();
  // With --loop the run has no end but Ctrl-C.
  if (a.loop) complete = true;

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
  if (cut) std::fprintf(stderr, "; the file's end was cut");
  if (Interrupted()) std::fprintf(stderr, "; stopped by %s", InterruptText().c_str());
  if (!endedEarly.empty()) std::fprintf(stderr, "; ended early: %s", endedEarly.c_str());
  std::fputc('\n', stderr);
  if (status == ExitOk && Interrupted() && !complete) status = ExitInterrupted;
  if (status == ExitOk && (answers.Refused() > 0 || cut)) status = ExitRefusedOrCut;
  return status;
}

}  // namespace

void AddReplayCommand(CLI::App& app, int* status) {
  auto args = std::make_shared<ReplayArgs>();
  CLI::App* cmd =
      app.add_subcommand("replay", "Play a recording onto the bus with its recorded spacing");
  cmd->footer(kReplayHelp);
  AddAdapterOptions(*cmd, args->adapter, false);
  cmd->add_flag("--loop", args->loop, "Start again at the end, until Ctrl-C");
  cmd->add_option("--speed", args->speed, "Play F times as fast (default 1)")
      ->option_text("F")
      ->check(GreaterThanZero());
  AddInterfaceMapOption(*cmd, args->map);
  cmd->add_option("FILE", args->file, "The recording (.log, .asc, .blf, .trc or .csv)")->required();
  cmd->callback([args, status, cmd] {
    args->formatGiven = cmd->count("--format") > 0;
    *status = RunReplay(*args);
  });
}
