// zorvan send: sends frames given in candump's syntax, once or cyclically
// through the transmit table's scheduler, and checks the adapter's answer
// to every frame.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/connection.h"
#include "can/line_codec.h"
#include "cli/adapter_answers.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "dbc/dbc_compose.h"
#include "dbc/dbc_reader.h"
#include "trace/trace_frame.h"
#include "transmit/tx_cyclic.h"
#include "transmit/tx_table.h"

namespace {

// Exit statuses this command adds to the shared ones; kSendHelp gives their numbers in words, so a
// change here must be made there too.
enum : int {
  ExitRefused = 1,
  ExitNoAnswer = 8,
};

// Shown as the subcommand's footer by AddSendCommand. The static_assert below pins the 500 ms, 5
// ms and 256-line figures in this text to their constants, so changing a constant stops the build
// until the text is brought in line.
constexpr char kSendHelp[] =
    R"(Connects to the adapter on PATH as the window's "Connect" does and sends
each FRAME, written as can-utils writes frames:
  123#0102            standard identifier 123, data 01 02
  12345678#11223344   extended identifier (eight digits)
  123#R   123#R3      remote request (length 0 or 3)
  123#01.02           dots between bytes are allowed
  123##1AABBCC        CAN FD: "##", a flag digit (1 = bit-rate switch,
                      2 = error-state indicator, 3 = both, 0 = none), then
                      0..8, 12, 16, 20, 24, 32, 48 or 64 bytes; needs an
                      adapter that speaks FD (else exit 3, nothing sent)
--channel 2 sends them on CAN2 (the two-channel format is then chosen by
itself unless --format is given).

With --dbc FILE.dbc a FRAME may name a message of the DBC and give its
signals' values instead:
  EngineData:EngineSpeed=1500,ThrottlePosition=20
  GearBrake:Gear=Second        a label of the signal's value table
  Heartbeat_05                 the message with every signal 0
The identifier, its frame type (standard or extended) and the length come
from the DBC. VALUE is the physical value (rounded to the nearest raw
value; a whole number is taken exactly, every 64-bit value too, where
factor and offset are whole) or, when it is no number, a label of the
signal's value table
(quoted for the shell when it holds blanks; a comma in a label stays in it
when what follows is not SIGNAL=). It must lie within what the signal's
bits hold; the DBC's minimum and maximum are not enforced, so values
outside them can be sent on purpose. Signals not given are sent as raw 0.
A multiplexed signal needs its multiplexer set: when the multiplexer is not
given it takes the lowest value that selects the signal (through every
level of extended multiplexing); given with a value that does not select a
signal also given, the frame is refused. Such frames mix with frames in
can-utils' form, and --period and --count apply to them alike. A message
longer than 8 bytes, or one the DBC marks as CAN FD (VFrameFormat), is
composed as a CAN FD frame with the bit-rate switch.

Without --period every frame is sent once (--count N times the whole list),
in order, each after the adapter answered the one before; while the adapter
has signalled XOFF (its queue is full) the next frame waits for its XON, at
most 2 s. With --period MS they are sent cyclically by the window's cyclic
sender (same scheduler and phase rule: each frame keeps its phase to the
millisecond; one found more than two periods late starts again 5 ms ahead)
until --count sends of each frame or Ctrl-C; the transmit table takes at
most 256 frames. Remote requests are sent once only.

The adapter's answer to every frame is checked: a refusal is reported (with
"XOFF was in force" when the adapter had signalled XOFF), and the summary on
standard error gives the frames sent, taken and refused, and why the run
ended early if it did.

Exit status:
  0  every frame was sent and taken by the adapter (with --period and no
     --count: until Ctrl-C, SIGTERM or a hang-up)
  1  the adapter refused one or more frames
  2  the --dbc file could not be read or is malformed (FILE:LINE: what was
     expected)
  3  the port could not be opened (the reason on stderr), or a FRAME is a
     CAN FD frame and the adapter speaks classic CAN only
  6  the adapter stayed busy (XOFF) for 2 s; the rest was not sent
  7  the adapter was lost during the run (unplugged)
  8  the adapter did not answer a frame within 500 ms
 64  wrong command line or a malformed FRAME (named on stderr: with --dbc
     also a message or signal the DBC does not know, a value out of the
     signal's range, a label not in its table), or more than 256 frames
     with --period
130  stopped by Ctrl-C, SIGTERM or a hang-up before every frame was sent
     (with --period: before the --count sends were made))";
// The help states these in words.
static_assert(AnswerWaitMs == 500 && TxRestartMs == 5 && TxTableLines == 256, "update kSendHelp");

// Filled by the CLI11 options of AddSendCommand. periodMs 0 means no --period (each frame sent
// once per round), count 0 means no --count, and channel is the user's 1 or 2, turned into the
// frame's 0-based chan in RunSend.
struct SendArgs {
  AdapterArgs adapter;
  std::vector<std::string> frames;
  int channel = 1;
  int periodMs = 0;
  int64_t count = 0;
  bool formatGiven = false;
  std::string dbc;
};

// The adapter's text line for f. twoChannels must match the format the session was connected with,
// which is why every caller passes settings.twoChannels.
std::string LineOf(const CanFrame& f, bool twoChannels) {
  return EncodeFrameLine(f, twoChannels);
}

// A FRAME given as MESSAGE:SIGNAL=VALUE,... composed with the DBC; nullopt
// with *why naming what is wrong.
std::optional<CanFrame> ComposedFrame(const TDbcDatabase& db, const std::string& text,
                                      std::string* why) {
  // A DBC can declare a message longer than any frame carries, so the composed length is checked
  // before it becomes a frame; such a FRAME is reported like a malformed one (exit 64).
  const auto c = ComposeFrame(db, text, why);
  if (!c) return std::nullopt;
  if (c->length > MaxFdLen) {
    *why = "message " + c->message->name + " has " + std::to_string(c->length) +
           " data bytes; a CAN FD frame holds at most " + std::to_string(MaxFdLen);
    return std::nullopt;
  }
  return FrameOfComposed(*c);
}

// Everything that can be refused (DBC, each FRAME, the table's size, --channel against --format)
// is checked before the port opens, so a usage error sends nothing. Then the run connects, checks
// the dialect and FD support, and sends once per round or cyclically. The exit status is settled
// at the end from status, completeness and refusals.
int RunSend(const SendArgs& a) {
  std::optional<TDbcDatabase> db;
  if (!a.dbc.empty()) {
    std::string why;
    db = ReadDbcFile(a.dbc, &why);
    if (!db) {
      std::fprintf(stderr, "zorvan send: %s\n", why.c_str());
      return ExitDbcUnreadable;
    }
  }
  std::vector<CanFrame> frames;
  for (size_t i = 0; i < a.frames.size(); ++i) {
    std::string why;
    // Signal-form text without --dbc still goes to ParseFrameText; when that fails, the hint about
    // --dbc is added to its reason.
    const bool bySignals = IsSignalFrameText(a.frames[i]);
    auto f =
        db && bySignals ? ComposedFrame(*db, a.frames[i], &why) : ParseFrameText(a.frames[i], &why);
    if (!f) {
      if (!db && bySignals) why += " (MESSAGE:SIGNAL=VALUE needs --dbc)";
      std::fprintf(stderr, "zorvan send: FRAME %zu \"%s\": %s\n", i + 1, a.frames[i].c_str(),
                   why.c_str());
      return ExitUsage;
    }
    // A remote request cannot be a cyclic line, so it is refused with --period rather than sent
    // once among cyclic frames.
    if (a.periodMs > 0 && f->remote) {
      std::fprintf(stderr,
                   "zorvan send: FRAME %zu \"%s\": a remote request is sent once only, not with "
                   "--period\n",
                   i + 1, a.frames[i].c_str());
      return ExitUsage;
    }
    // The user's channel 1 or 2 becomes the frame's chan 0 or 1.
    f->chan = static_cast<uint8_t>(a.channel - 1);
    frames.push_back(*f);
  }
  // With --period the frames become lines of the window's transmit table,
  // which has room for TxTableLines: a longer list is refused before the
  // port is opened.
  auto table = std::make_unique<T_CANTBL>();
  // With --period every frame becomes an enabled line of the same period. Append fails once the
  // table holds TxTableLines, so for example 257 frames end here with exit 64 before any port is
  // touched.
  if (a.periodMs > 0) {
    for (const CanFrame& f : frames) {
      T_CANMSG m;
      FillRow(f, 0, m);
      m.Period = a.periodMs;
      m.TxOn = 1;
      if (!table->Append(m)) {
        std::fprintf(stderr,
                     "zorvan send: --period sends at most %d frames (the transmit table's "
                     "lines); %zu given\n",
                     TxTableLines, frames.size());
        return ExitUsage;
      }
    }
  }
  AdapterSettings settings = a.adapter.Settings();
  // Channel 2 switches to the two-channel format by itself only when --format was not given; an
  // explicit one-channel --format with --channel 2 is a usage error.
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
  // A non-zero result is the exit status CheckDialect chose, returned as it is.
  if (const int refused = CheckDialect(session, a.adapter.dialect, "send")) return refused;
  // The answers to the connection's own set-up lines are awaited first, and the counter is then
  // restarted. The summary's "taken" and "refused" therefore count only the frames this command
  // sends.
  TAnswerCounter answers(session.Rx());
  AwaitAnswers(session.Rx(), answers, session.Port(), session.ConnectLines());
  answers.Restart();
  // FD support is known only once connected. An FD frame on a classic adapter disconnects and
  // returns exit 3 before anything is sent, naming the first such FRAME.
  if (!session.SpeaksFd()) {
    for (size_t i = 0; i < frames.size(); ++i) {
      if (!frames[i].fd) continue;
      session.Disconnect();
      std::fprintf(stderr,
                   "zorvan send: FRAME %zu \"%s\": a CAN FD frame, and the adapter on %s speaks "
                   "classic CAN only; nothing was sent\n",
                   i + 1, a.frames[i].c_str(), a.adapter.port.c_str());
      return ExitPortUnopenable;
    }
  }

  int64_t sent = 0;
  int status = ExitOk;
  // Why the run ended before its end, for the summary ("" when it did not).
  std::string endedEarly;
  auto adapterLost = [&] {
    status = ExitAdapterLost;
    endedEarly = AdapterLostText(session.Port());
  };
  // Every frame sent so far has its answer; false, with why in status and
  // endedEarly, when one did not come.
  auto answered = [&] {
    if (AwaitAnswers(session.Rx(), answers, session.Port(), sent)) return true;
    if (session.Port().DeviceGone()) {
      adapterLost();
    } else {
      status = ExitNoAnswer;
      endedEarly = NoAnswerText;
    }
    return false;
  };
  // Every frame was sent (and, with --count, every cyclic send made).
  bool complete = false;
  // Single-shot mode walks the list --count times in order; for example, 3 frames with --count 2
  // give total 6 and i = 0, 1, 2, 0, 1, 2.
  if (a.periodMs <= 0) {
    const int64_t rounds = a.count > 0 ? a.count : 1;
    const int64_t total = rounds * static_cast<int64_t>(frames.size());
    for (int64_t n = 0; n < total && status == ExitOk; ++n) {
      const size_t i = static_cast<size_t>(n) % frames.size();
      // Each frame first waits out an XOFF. Stopped means Ctrl-C, which ends the loop with
      // complete false and later exit 130.
      const XoffWait ready = AwaitReady(session.Rx(), answers, session.Port());
      if (ready == XoffWait::Stopped) break;
      if (ready == XoffWait::Lost) {
        adapterLost();
        break;
      }
      if (ready == XoffWait::StayedBusy) {
        status = ExitAdapterBusy;
        endedEarly = AdapterStayedBusyText;
        std::fprintf(stderr, "zorvan send: FRAME %zu \"%s\": not sent: %s\n", i + 1,
                     a.frames[i].c_str(), AdapterStayedBusyText);
        break;
      }
      // Counters are read before the send. Because the next frame waits for this one's answer, any
      // rise in them belongs to this frame alone.
      const int64_t refusedBefore = answers.Refused();
      const int64_t refusedBusyBefore = answers.RefusedWhileBusy();
      session.Port().SendLine(LineOf(frames[i], settings.twoChannels));
      ++sent;
      if (!answered()) {
        std::fprintf(stderr, "zorvan send: FRAME %zu \"%s\": %s\n", i + 1, a.frames[i].c_str(),
                     endedEarly.c_str());
        break;
      }
      if (answers.Refused() > refusedBefore) {
        std::fprintf(stderr, "zorvan send: FRAME %zu \"%s\": refused by the adapter%s\n", i + 1,
                     a.frames[i].c_str(),
                     answers.RefusedWhileBusy() > refusedBusyBefore ? " (XOFF was in force)" : "");
      }
    }
    // Any break leaves sent below total, so complete is true only when every round finished.
    complete = sent == total;
  } else {
    // The window's transmit table and cyclic sender, run pass by pass here
    // so that --count stops each line after exactly that many sends.
    std::atomic<bool> twoChannels{settings.twoChannels};
    std::atomic<bool> txEnabled{true};
    auto tx = std::make_unique<TTransmit>(session.Port(), session.Clock(), twoChannels);
    {
      TxLockGuard lock(tx->TxLock);
      const Tick first = TickAdd(session.Clock().Now(), StoreDelayMs);
      for (int k = 0; k < table->L; ++k) table->Lines[k].Time = first;
      tx->TxTable = *table;
      tx->TxTable.cuLine = 0;
    }
    // The worker's own pass loop, on this thread. It stops when Ctrl-C
    // comes, the adapter is lost or stays busy for XoffLimitMs (the passes
    // hold back while XOFF is in force, as for single frames), or every
    // line has had its --count.
    TTxPasses passes(*tx, session.Clock(), session.Rx().AdapterBusy, txEnabled);
    // The table's lines hold classic frames; with an FD frame among them
    // the same passes (TxDuePass: phase and restart rules) run here over the
    // table as a schedule, each due line sending its frame as given.
    const bool anyFd =
        std::any_of(frames.begin(), frames.end(), [](const CanFrame& f) { return f.fd; });
    // live is the table whose Count fields afterPass reads. With FD frames the local table is the
    // one TxDuePass advances; otherwise the transmit's own copy is, and it is read under its lock.
    T_CANTBL& live = anyFd ? *table : tx->TxTable;
    if (anyFd) {
      const Tick first = TickAdd(session.Clock().Now(), StoreDelayMs);
      for (int k = 0; k < table->L; ++k) table->Lines[k].Time = first;
    }
    int64_t refusedSeen = 0, refusedBusySeen = 0;
    bool active = true;  // a line still has sends to make
    TXoffHold xoffHold;
    // Returning false ends the pass loop. An interrupt or a vanished device ends it with status
    // untouched; XOFF held for XoffLimitMs sets exit 6.
    auto beforePass = [&] {
      if (Interrupted() || session.Port().DeviceGone()) return false;
      if (xoffHold.At(session.Rx().AdapterBusy.load(), SteadyNowUs()) ==
          TXoffHold::Look::StayedBusy) {
        status = ExitAdapterBusy;
        endedEarly = AdapterStayedBusyText;
        return false;
      }
      return true;
    };
    // sent is recomputed each pass as the sum of the lines' counts, not incremented. A line that
    // reached --count is switched off, and the loop ends once no line is on. For example, with
    // --count 3 and two lines, both end at Count 3, sent = 6 and active becomes false.
    auto afterPass = [&] {
      active = false;
      sent = 0;
      {
        TxLockGuard lock(tx->TxLock);
        for (int k = 0; k < live.L; ++k) {
          T_CANMSG& line = live.Lines[k];
          if (a.count > 0 && line.Count >= a.count) line.TxOn = 0;
          active = active || line.TxOn;
          sent += line.Count;
        }
      }
      DrainAnswers(session.Rx(), answers);
      // Only the refusals new since the previous pass are reported, with how many of them came
      // while XOFF was in force; refusedSeen and refusedBusySeen then move up to the current
      // totals.
      if (answers.Refused() > refusedSeen) {
        const int64_t busy = answers.RefusedWhileBusy() - refusedBusySeen;
        const std::string xoff =
            busy > 0 ? " (" + std::to_string(busy) + " while XOFF was in force)" : "";
        std::fprintf(stderr, "zorvan send: the adapter refused %" PRId64 " frame(s)%s\n",
                     answers.Refused() - refusedSeen, xoff.c_str());
        refusedSeen = answers.Refused();
        refusedBusySeen = answers.RefusedWhileBusy();
      }
      return active;
    };
    if (!anyFd) {
      passes.Run(beforePass, afterPass);
    } else {
      for (;;) {
        if (!beforePass()) break;
        bool behind = false;
        // No line is sent while the adapter signals XOFF; the pass still runs afterPass so counts,
        // answers and --count stay current.
        if (!session.Rx().AdapterBusy.load(std::memory_order_acquire)) {
          behind = TxDuePass(*table, session.Clock().Now(), [&](T_TXLINE& m) {
            // The line's index in table->Lines is the index of its frame, because the table was
            // appended in the order of frames.
            const auto k = static_cast<size_t>(&m - table->Lines);
            session.Port().SendLine(LineOf(frames[k], settings.twoChannels));
            ++m.Count;
          });
        }
        if (!afterPass()) break;
        // When TxDuePass reports lines still overdue, the next pass runs at once instead of
        // sleeping to the next tick.
        if (!behind) session.Clock().SleepPastNextTick();
      }
    }
    // Without --count the run has no end but Ctrl-C.
    complete = a.count == 0 || !active;
    // A vanished device also ends the pass loop through beforePass; this turns that end into exit
    // 7.
    if (session.Port().DeviceGone()) adapterLost();
    // The last sends' answers; after Ctrl-C one that does not come is no
    // fault of the adapter.
    if (status == ExitOk) {
      // After Ctrl-C the last answers are still collected for the summary, but a missing one does
      // not change the status.
      if (Interrupted()) {
        AwaitAnswers(session.Rx(), answers, session.Port(), sent);
      } else {
        answered();
      }
    }
  }
  // The summary is printed after disconnecting, from counters that no longer change.
  session.Disconnect();

  std::string summary = "zorvan send: " + std::to_string(sent) + " frames sent, " +
                        std::to_string(answers.Accepted()) + " taken, " +
                        std::to_string(answers.Refused()) + " refused by the adapter";
  if (answers.RefusedWhileBusy() > 0) {
    summary += " (" + std::to_string(answers.RefusedWhileBusy()) + " while XOFF was in force)";
  }
  if (Interrupted()) summary += "; stopped by " + InterruptText();
  if (!endedEarly.empty()) summary += "; ended early: " + endedEarly;
  std::fprintf(stderr, "%s\n", summary.c_str());
  // Ctrl-C after every frame and count was done keeps exit 0. Any earlier failure status outranks
  // 130, and 130 outranks the refusal status 1.
  if (status == ExitOk && Interrupted() && !complete) status = ExitInterrupted;
  if (status == ExitOk && answers.Refused() > 0) status = ExitRefused;
  return status;
}

}  // namespace

// The arguments live in a shared_ptr held by the callback, so they outlast this function until
// CLI11 parses and runs the subcommand.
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
      ->check(GreaterThanZero());
  cmd->add_option("--dbc", args->dbc, "Compose MESSAGE:SIGNAL=VALUE frames with FILE.dbc")
      ->option_text("FILE.dbc");
  cmd->add_option("FRAME", args->frames,
                  "Frames in candump's syntax, or MESSAGE:SIGNAL=VALUE,... with --dbc")
      ->required();
  // count("--format") tells RunSend whether the user chose the format, which decides whether
  // --channel 2 may switch it.
  cmd->callback([args, status, cmd] {
    args->formatGiven = cmd->count("--format") > 0;
    *status = RunSend(*args);
  });
}
