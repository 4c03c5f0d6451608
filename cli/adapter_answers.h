// The adapter answers every command and every frame it is sent: a bare CR
// (or a "z"/"Z" line, on adapters that answer frames that way) when it took
// it, BEL when it refused. The command line counts them to check its sends,
// and holds its frames back while the adapter has signalled XOFF; the
// connect sequence's own answers are TConnection::ConnectLines().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/rx_buffer.h"
#include "link/xoff_wait.h"

class TComPort;

// How long the adapter's answer to a frame, or to the connect sequence, is
// waited for.
inline constexpr int AnswerWaitMs = 500;

class TAnswerCounter {
 public:
  explicit TAnswerCounter(const t_RXCOM& rx) : rx_(rx) { Restart(); }

  // From now on: answers before this point are not counted.
  void Restart() {
    baseAccepted_ = rx_.BareLineEnds;
    baseRefused_ = rx_.Bells;
    baseRefusedBusy_ = rx_.BellsWhileBusy;
    zLines_ = 0;
  }
  // Each line the receive buffer delivered; true when it was an answer.
  bool TakeLine(std::string_view line) {
    if (line == "z" || line == "Z") {
      ++zLines_;
      return true;
    }
    return false;
  }
  int64_t Accepted() const { return rx_.BareLineEnds - baseAccepted_ + zLines_; }
  int64_t Refused() const { return rx_.Bells - baseRefused_; }
  // The refusals that came while XOFF was in force.
  int64_t RefusedWhileBusy() const { return rx_.BellsWhileBusy - baseRefusedBusy_; }
  int64_t Answers() const { return Accepted() + Refused(); }

 private:
  const t_RXCOM& rx_;
  int64_t baseAccepted_ = 0;
  int64_t baseRefused_ = 0;
  int64_t baseRefusedBusy_ = 0;
  int64_t zLines_ = 0;
};

// Reads every line the adapter sent meanwhile, so its answers are counted
// and its frames never back up in the driver.
inline void DrainAnswers(t_RXCOM& rx, TAnswerCounter& answers) {
  for (;;) {
    const std::string_view line = rx.GetStr();
    if (line.empty()) return;
    answers.TakeLine(line);
  }
}

// Reads the adapter's lines until it has given `expected` answers in all
// since the counter's start; false when ms passed first or the device went.
bool AwaitAnswers(t_RXCOM& rx, TAnswerCounter& answers, TComPort& port, int64_t expected,
                  int ms = AnswerWaitMs);

// The XOFF wait's view of the command line's port: the adapter's answers
// are read each time the flag is looked at, a wait ends when bytes come,
// Ctrl-C, SIGTERM and a hang-up stop it.
class TAnswerWatch : public IXoffWatch {
 public:
  TAnswerWatch(t_RXCOM& rx, TAnswerCounter& answers, TComPort& port)
      : rx_(rx), answers_(answers), port_(port) {}
  int64_t NowUs() override { return SteadyNowUs(); }
  bool Busy() override;
  bool Stopped() override;
  bool Lost() override;
  void WaitUntil(int64_t untilUs) override;

 private:
  t_RXCOM& rx_;
  TAnswerCounter& answers_;
  TComPort& port_;
};

// Before each frame: reads the adapter's answers and, while it has
// signalled XOFF, waits for its XON (at most XoffLimitMs, as the loader's
// commands do). Ready, StayedBusy, Stopped (Ctrl-C, SIGTERM or a hang-up) or
// Lost (the device has gone).
XoffWait AwaitReady(t_RXCOM& rx, TAnswerCounter& answers, TComPort& port);

// Why a run ended early, in its summary.
inline constexpr char AdapterStayedBusyText[] = "the adapter stayed busy (XOFF) for 2 s";
static_assert(XoffLimitMs == 2000, "AdapterStayedBusyText names the bound");
inline constexpr char NoAnswerText[] = "no answer from the adapter within 500 ms";
// "the adapter was lost (<the system's reason>)"
std::string AdapterLostText(const TComPort& port);
