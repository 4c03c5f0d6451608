// zorvan replay: plays a recording (any of the formats) onto the bus with its
// recorded spacing, as can-utils' canplayer does; can0 goes to CAN1, can1 to
// CAN2. The timing is the shared replay schedule (trace/trace_replay.h).
#include <CLI/CLI.hpp>
#include <algorithm>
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
#include "cli/where_option.h"
#include "link/serial_backend.h"
#include "trace/trace_replay.h"

namespace {

enum : int {
  ExitFramesLostOrCut = 1,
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

--where EXPR plays only the frames for which the expression holds (message
and signal names from --dbc FILE); the play starts at the first of them.

The adapter's answers are read before each frame: while it has signalled
XOFF (its queue is full) the next frame waits for its XON, at most 2 s, and
the rest of the recording follows that much later, keeping its spacing.
Frames go out at their recorded times, not each after the answer to the one
before; at the end the answers still missing are awaited for 500 ms. The
summary on standard error counts the frames sent, taken and refused by the
adapter, those it never answered, and those not sent at all because the
adapter took no data for 500 ms (the port's write timed out).

The file is read once before the port is opened (a quick pass: millions of
frames a second): a malformed record stops the run before anything is sent,
naming the file and the line (or the byte offset of a .blf), and that pass
finds whether there are can1 frames. CAN FD frames are played as FD frames
(with their bit-rate switch), which needs an adapter that speaks FD: with a
classic one the run stops before anything is sent. Error frames are passed
over (no adapter sends one); frames of other channels and events are skipped
and counted. A file cut in the middle of its last record plays every frame
before the cut and says so.

Exit status:
  0  every frame was sent and taken by the adapter (with --loop: until
     Ctrl-C, SIGTERM or a hang-up)
  1  frames were lost: the adapter refused or did not answer one or more,
     or the port could not write them (each counted in the summary); or
     FILE ends in the middle of a record (every frame before it was played;
     the place on stderr)
  2  FILE could not be read, or a record of it is malformed (file:line: why)
  3  the port could not be opened (the reason on stderr), or FILE holds CAN
     FD frames and the adapter speaks classic CAN only
  6  the adapter stayed busy (XOFF) for 2 s; the rest was not sent
  7  the adapter was lost during the run (unplugged)
 64  wrong command line (also a FILE whose name ends in none of the formats,
     or a bad --where expression)
130  stopped by Ctrl-C, SIGTERM or a hang-up before every frame was sent)";

// The help states these in words.
static_assert(AnswerWaitMs == 500 && WriteTimeoutMs == 500 && XoffLimitMs == 2000,
              "update kReplayHelp");

struct ReplayArgs {
  AdapterArgs adapter;
  std::string file;
  bool loop = false;
  double speed = 1.0;
  bool formatGiven = false;
  std::string map;
  WhereArgs where;
};

// The replay loop's view of the command line's port: the adapter's answers
// are read while a frame's time is awaited and before each frame; Ctrl-C,
// SIGTERM and a hang-up stop it.
class TCliReplayLine final : public IReplayLine {
 public:
  TCliReplayLine(t_RXCOM& rx, TAnswerCounter& answers, TComPort& port, bool twoChannels)
      : watch_(rx, answers, port),
        rx_(rx),
        answers_(answers),
        port_(port),
        twoChannels_(twoChannels) {}

  int64_t NowUs() override { return watch_.NowUs(); }
  bool Busy() override { return watch_.Busy(); }
  bool Stopped() override { return watch_.Stopped(); }
  bool Lost() override { return watch_.Lost(); }
  void WaitUntil(int64_t untilUs) override { watch_.WaitUntil(untilUs); }
  void WaitDue(int64_t dueUs) override {
    DrainAnswers(rx_, answers_);
    const int64_t wait = dueUs - SteadyNowUs();
    if (wait > 0) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::min<int64_t>(wait, int64_t{MaxSleepMs} * 1000)));
    }
  }
  bool Send(const CanFrame& f) override {
    const int n = EncodeFrameLineTo(f, twoChannels_, buf_);
    return n > 0 && port_.SendLine(std::string_view(buf_, static_cast<size_t>(n)));
  }

 private:
  TAnswerWatch watch_;
  t_RXCOM& rx_;
  TAnswerCounter& answers_;
  TComPort& port_;
  const bool twoChannels_;
  char buf_[FrameLineMax];
};

int RunReplay(const ReplayArgs& a) {
  // The first pass: nothing is sent from a broken file, and the can1 frames
  // choose the format.
  WhereFilter where;
  if (const int status = where.Prepare("replay", a.where, nullptr); status != ExitOk) return status;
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
  if (const int refused = CheckDialect(session, a.adapter.dialect, "replay")) return refused;
  if (survey.fdFrames > 0 && !session.SpeaksFd()) {
    session.Disconnect();
    std::fprintf(stderr,
                 "zorvan replay: %s: a CAN FD frame (%" PRId64
                 " in the file), and the adapter on %s speaks classic CAN only; nothing was "
                 "sent\n",
                 survey.fdPlace.c_str(), survey.fdFrames, a.adapter.port.c_str());
    return ExitPortUnopenable;
  }
  if (survey.errorFrames > 0)
    std::fprintf(stderr, "zorvan replay: %" PRId64 " error frames are passed over (none is sent)\n",
                 survey.errorFrames);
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
  // With --loop each pass plays the recording again: dt, last() and time
  // start over with it.
  int wherePass = 1;
  if (where.Active()) {
    options.keep = [&where, &schedule, &wherePass](const CanFrame& f) {
      if (schedule.Pass() != wherePass) {
        wherePass = schedule.Pass();
        where.Reset();
      }
      return where.Keep(f);
    };
  }
  TCliReplayLine line(rx, answers, port, settings.twoChannels);
  int status = ExitOk;
  std::string endedEarly;
  bool complete = false;
  auto adapterLost = [&] {
    endedEarly = AdapterLostText(port);
    status = ExitAdapterLost;
  };
  ReplayOutcome out;
  if (!schedule.Open(a.file, options, SteadyNowUs(), &why)) {
    endedEarly = why;
    status = ExitLogUnreadable;
  } else {
    out = PlayReplay(schedule, line);
    switch (out.end) {
      case ReplayEnd::Done:
        complete = true;
        break;
      case ReplayEnd::Stopped:
        break;
      case ReplayEnd::Failed:
        // The file changed since the first pass.
        endedEarly = out.why;
        status = ExitLogUnreadable;
        break;
      case ReplayEnd::StayedBusy:
        endedEarly = AdapterStayedBusyText;
        status = ExitAdapterBusy;
        break;
      case ReplayEnd::Lost:
        adapterLost();
        break;
    }
  }
  // With --loop the run has no end but Ctrl-C.
  if (a.loop) complete = true;

  // The last frames' answers. Frames go out at their recorded times, not
  // each after the answer to the one before: an adapter whose answers come
  // late (a USB bridge that holds them for its latency timer) would stretch
  // the recording otherwise. Every frame written has one answer: what is
  // still missing then was never answered. A lost adapter answers nothing
  // more, and that is said once, as the loss.
  const bool allAnswered = AwaitAnswers(rx, answers, port, out.written);
  if (!allAnswered && status == ExitOk && port.DeviceGone()) adapterLost();
  const int64_t unanswered =
      status == ExitAdapterLost ? 0 : std::max<int64_t>(out.written - answers.Answers(), 0);
  session.Disconnect();

  std::fprintf(stderr,
               "zorvan replay: %" PRId64 " frames sent, %" PRId64 " taken, %" PRId64
               " refused by the adapter",
               out.written, answers.Accepted(), answers.Refused());
  if (answers.RefusedWhileBusy() > 0) {
    std::fprintf(stderr, " (%" PRId64 " while XOFF was in force)", answers.RefusedWhileBusy());
  }
  std::fprintf(stderr, ", %" PRId64 " not answered", unanswered);
  if (out.unsent > 0) {
    std::fprintf(stderr, "; %" PRId64 " not sent: the adapter took no data for %d ms", out.unsent,
                 WriteTimeoutMs);
  }
  if (cut) std::fprintf(stderr, "; the file's end was cut");
  if (Interrupted()) std::fprintf(stderr, "; stopped by %s", InterruptText().c_str());
  if (!endedEarly.empty()) std::fprintf(stderr, "; ended early: %s", endedEarly.c_str());
  std::fputc('\n', stderr);
  if (status == ExitOk && Interrupted() && !complete) status = ExitInterrupted;
  if (status == ExitOk && (answers.Refused() > 0 || unanswered > 0 || out.unsent > 0 || cut))
    status = ExitFramesLostOrCut;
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
  AddWhereOption(*cmd, args->where, true);
  cmd->add_option("FILE", args->file, "The recording (.log, .asc, .blf, .trc or .csv)")->required();
  cmd->callback([args, status, cmd] {
    args->formatGiven = cmd->count("--format") > 0;
    *status = RunReplay(*args);
  });
}
