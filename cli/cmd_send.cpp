// zorvan send: sends frames given in candump's syntax, once or cyclically
// through the transmit table's scheduler, and checks the adapter's answer
// to every frame.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/connection.h"
#include "can/line_codec.h"
#include "cli/adapter_answers.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/trace_frame.h"
#include "transmit/tx_cyclic.h"
#include "transmit/tx_table.h"

namespace {

enum : int {
  ExitRefused = 1,
  ExitNoAnswer = 8,
};

constexpr char kSendHelp[] =
    R"(Connects to the adapter on PATH as the window's "Connect" does and sends
each FRAME, written as can-utils writes frames:
  123#0102            standard identifier 123, data 01 02
  12345678#11223344   extended identifier (eight digits)
  123#R   123#R3      remote request (length 0 or 3)
  123#01.02           dots between bytes are allowed
--channel 2 sends them on CAN2 (the two-channel format is then chosen by
itself unless --format is given).

Without --period every frame is sent once (--count N times the whole list),
in order, each after the adapter answered the one before. With --period MS
they are sent cyclically by the window's cyclic sender (same scheduler and
phase rule: each frame keeps its phase to the millisecond; one found more
than two periods late starts again 5 ms ahead) until --count sends of each
frame or Ctrl-C. Remote requests are sent once only.

The adapter's answer to every frame is checked: a refusal is reported, and
the summary on standard error gives the frames sent, taken and refused.

Exit status:
  0  every frame was sent and taken by the adapter
  1  the adapter refused one or more frames
  3  the port could not be opened (the reason on stderr)
  7  the adapter was lost during the run (unplugged)
  8  the adapter did not answer a frame within 500 ms
 64  wrong command line or a malformed FRAME (named on stderr))";
// The help states these two in words.
static_assert(AnswerWaitMs == 500 && TxRestartMs == 5, "update kSendHelp");

struct SendArgs {
  AdapterArgs adapter;
  std::vector<std::string> frames;
  int channel = 1;
  int periodMs = 0;
  int64_t count = 0;
  bool formatGiven = false;
};

// Waits until the adapter has given `expected` answers in all, or ms passed.
bool AwaitAnswers(TConnection& s, TAnswerCounter& answers, int64_t expected, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    DrainAnswers(s.Rx(), answers);
    if (answers.Answers() >= expected) return true;
    if (std::chrono::steady_clock::now() >= deadline || s.Port().DeviceGone()) return false;
    WaitForInput(s.Port(), 5);
  }
}

std::string LineOf(const TraceFrame& f, bool twoChannels) {
  if (f.remote) return RemoteLine(f, twoChannels);
  return EncodeLine(MsgFromTrace(f), twoChannels);
}

int RunSend(const SendArgs& a) {
  std::vector<TraceFrame> frames;
  for (size_t i = 0; i < a.frames.size(); ++i) {
    std::string why;
    auto f = ParseFrameText(a.frames[i], &why);
    if (!f) {
      std::fprintf(stderr, "zorvan send: FRAME %zu \"%s\": %s\n", i + 1, a.frames[i].c_str(),
                   why.c_str());
      return ExitUsage;
    }
    if (a.periodMs > 0 && f->remote) {
      std::fprintf(stderr,
                   "zorvan send: FRAME %zu \"%s\": a remote request is sent once only, not with "
                   "--period\n",
                   i + 1, a.frames[i].c_str());
      return ExitUsage;
    }
    f->chan = static_cast<uint8_t>(a.channel - 1);
    frames.push_back(*f);
  }
  AdapterSettings settings = a.adapter.Settings();
  if (a.channel == 2) {
    if (!a.formatGiven) {
      settings.twoChannels = true;
    } else if (!settings.twoChannels) {
      std::fprintf(stderr,
                   "zorvan send: --channel 2 needs the two-channel format (--format 2ch)\n");
      return ExitUsage;
    }
  }

  CatchInterrupts();
  TConnection session;
  std::string why;
  if (!session.Connect(a.adapter.port, settings, &why)) {
    std::fprintf(stderr, "zorvan send: %s\n", why.c_str());
    return ExitPortUnopenable;
  }
  TAnswerCounter answers(session.Rx());
  AwaitAnswers(session, answers, session.ConnectLines(), AnswerWaitMs);
  answers.Restart();

  int64_t sent = 0;
  int status = ExitOk;
  if (a.periodMs <= 0) {
    const int64_t rounds = a.count > 0 ? a.count : 1;
    for (size_t n = 0; n < rounds * frames.size() && !Interrupted(); ++n) {
      const size_t i = n % frames.size();
      const int64_t refusedBefore = answers.Refused();
      session.Port().SendLine(LineOf(frames[i], settings.twoChannels));
      ++sent;
      if (!AwaitAnswers(session, answers, sent, AnswerWaitMs)) {
        status = session.Port().DeviceGone() ? ExitAdapterLost : ExitNoAnswer;
        const std::string failure =
            status == ExitAdapterLost
                ? std::string("the adapter was lost")
                : "no answer from the adapter within " + std::to_string(AnswerWaitMs) + " ms";
        std::fprintf(stderr, "zorvan send: FRAME %zu \"%s\": %s\n", i + 1, a.frames[i].c_str(),
                     failure.c_str());
        break;
      }
      if (answers.Refused() > refusedBefore) {
        std::fprintf(stderr, "zorvan send: FRAME %zu \"%s\": refused by the adapter\n", i + 1,
                     a.frames[i].c_str());
      }
    }
  } else {
    // The window's transmit table and cyclic sender, run pass by pass here
    // so that --count stops each line after exactly that many sends.
    std::atomic<bool> twoChannels{settings.twoChannels};
    std::atomic<bool> txEnabled{true};
    auto tx = std::make_unique<TTransmit>(session.Port(), session.Clock(), twoChannels);
    {
      TxLockGuard lock(tx->TxLock);
      const Tick first = TickAdd(session.Clock().Now(), StoreDelayMs);
      for (const TraceFrame& f : frames) {
        T_CANMSG m = MsgFromTrace(f);
        m.Period = a.periodMs;
        m.TxOn = 1;
        m.Time = first;
        tx->TxTable.Lines[tx->TxTable.L++] = m;
      }
      tx->TxTable.cuLine = 0;
    }
    // The worker's own pass loop, on this thread: it stops when Ctrl-C
    // comes, the adapter is lost, or every line has had its --count.
    TTxPasses passes(*tx, session.Clock(), session.Rx().AdapterBusy, txEnabled);
    int64_t refusedSeen = 0;
    passes.Run([&] { return !Interrupted() && !session.Port().DeviceGone(); },
               [&] {
                 bool active = false;
                 sent = 0;
                 {
                   TxLockGuard lock(tx->TxLock);
                   for (int k = 0; k < tx->TxTable.L; ++k) {
                     T_CANMSG& line = tx->TxTable.Lines[k];
                     if (a.count > 0 && line.Count >= a.count) line.TxOn = 0;
                     active = active || line.TxOn;
                     sent += line.Count;
                   }
                 }
                 DrainAnswers(session.Rx(), answers);
                 if (answers.Refused() > refusedSeen) {
                   std::fprintf(stderr, "zorvan send: the adapter refused %" PRId64 " frame(s)\n",
                                answers.Refused() - refusedSeen);
                   refusedSeen = answers.Refused();
                 }
                 return active;
               });
    if (session.Port().DeviceGone()) status = ExitAdapterLost;
    if (status == ExitOk && !AwaitAnswers(session, answers, sent, AnswerWaitMs) && !Interrupted()) {
      status = session.Port().DeviceGone() ? ExitAdapterLost : ExitNoAnswer;
    }
  }
  session.Disconnect();

  std::fprintf(stderr,
               "zorvan send: %" PRId64 " frames sent, %" PRId64 " taken, %" PRId64
               " refused by the adapter%s\n",
               sent, answers.Accepted(), answers.Refused(),
               Interrupted() ? "; stopped by the user" : "");
  if (status == ExitOk && answers.Refused() > 0) status = ExitRefused;
  return status;
}

}  // namespace

void AddSendCommand(CLI::App& app, int* status) {
  auto args = std::make_shared<SendArgs>();
  CLI::App* cmd = app.add_subcommand("send", "Send frames once or cyclically");
  cmd->footer(kSendHelp);
  AddAdapterOptions(*cmd, args->adapter, false);
  cmd->add_option("--channel", args->channel, "CAN channel 1 or 2 (default 1)")
      ->check(CLI::IsMember({1, 2}));
  cmd->add_option("--period", args->periodMs, "Send cyclically every MS milliseconds")
      ->option_text("MS")
      ->check(CLI::Range(1, PeriodMax));
  cmd->add_option("--count", args->count, "Send each frame N times (with --period: N cyclic sends)")
      ->option_text("N")
      ->check(CLI::PositiveNumber);
  cmd->add_option("FRAME", args->frames, "Frames in candump's syntax")->required();
  cmd->callback([args, status, cmd] {
    args->formatGiven = cmd->count("--format") > 0;
    *status = RunSend(*args);
  });
}
