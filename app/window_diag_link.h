// The Diagnostics tab's link in the window: frames go out as the adapter's
// lines on the connection's port, a few ahead of its answers (a CR, or a z
// line) and held back while it signals XOFF, as the command line's; the
// waits run the window's pump, so the tick files the answers and the window
// stays live while a request waits. As a frame tap it counts the z lines.
#pragma once

#include <algorithm>
#include <string>

#include "app/app_state.h"
#include "can/line_codec.h"
#include "diag/uds_client.h"
#include "link/poll_hooks.h"
#include "link/xoff_wait.h"
#include "loader/event_pump.h"

// Frames sent and not yet answered by the adapter: enough to keep the bus
// busy, few enough that its queue never fills before its XOFF is read (a
// consecutive frame it drops is a message the ECU never answers).
inline constexpr int64_t DiagFramesInFlight = 32;
// Longest an answer to a frame is waited for while that many are out.
inline constexpr int DiagAnswerWaitMs = 500;

class TWindowDiagLink final : public IDiagLink, public IFrameTap {
 public:
  TWindowDiagLink(TAppState& state, IEventPump& pump) : state_(state), pump_(pump) {}

  int64_t NowUs() override { return SteadyNowUs(); }

  bool SendFrame(const CanFrame& frame, std::string* why) override {
    Rebase();
    const int64_t answerByUs = NowUs() + int64_t{DiagAnswerWaitMs} * 1000;
    const int64_t giveUpUs = NowUs() + int64_t{XoffLimitMs} * 1000;
    for (;;) {
      if (Refused() > 0) {
        *why = "the adapter refused a frame";
        return false;
      }
      if (Stopped()) {
        *why = "stopped";
        return false;
      }
      const bool busy = state_.rx.AdapterBusy.load();
      if (!busy && !Ahead()) break;
      if (busy && NowUs() >= giveUpUs) {
        *why = "the adapter stayed busy (XOFF) for " + std::to_string(XoffLimitMs) + " ms";
        return false;
      }
      if (!busy && NowUs() >= answerByUs) {
        *why = "no answer from the adapter within " + std::to_string(DiagAnswerWaitMs) + " ms";
        return false;
      }
      pump_.SleepUnless(5, [this] { return !state_.rx.AdapterBusy.load() && !Ahead(); });
      EventPassNowAndThen();
    }
    if (!state_.port.SendLine(EncodeFrameLine(frame, state_.TwoChannels.load()))) {
      *why = "the adapter took no data";
      return false;
    }
    ++sent_;
    return true;
  }

  // IFrameTap: only the adapter's z answers matter here.
  void FrameFiled(const CanFrame&, const T_CANMSG&) override {}
  void OtherLine(std::string_view line) override {
    if (line == "z" || line == "Z") ++zLines_;
  }

  void WaitUntil(int64_t untilUs, const std::function<bool()>& done) override {
    const int64_t leftUs = untilUs - NowUs();
    if (leftUs > 0) {
      // Short slices: a click on "Stop" or "Disconnect" is seen soon.
      const int ms = static_cast<int>(std::min<int64_t>((leftUs + 999) / 1000, 10));
      pump_.SleepUnless(ms, done);
    }
    EventPassNowAndThen();
  }

  bool Stopped() override { return !state_.conn.Connected() || state_.conn.AdapterLost(); }

 private:
  // The window's events (a click on "Stop", a repaint) every few
  // milliseconds: a pass after every answer of a long transfer would take
  // more of the time than the frames do.
  void EventPassNowAndThen() {
    const int64_t now = NowUs();
    if (now - lastPassUs_ < EventPassEveryUs) return;
    lastPassUs_ = now;
    pump_.EventPass();
  }
  static constexpr int64_t EventPassEveryUs = 15000;

  int64_t Answers() const { return state_.rx.BareLineEnds - baseAccepted_ + zLines_ + Refused(); }
  int64_t Refused() const { return state_.rx.Bells - baseRefused_; }
  bool Ahead() const { return sent_ - Answers() >= DiagFramesInFlight; }
  // Every frame answered (or none sent yet): start counting afresh, so an
  // answer lost long ago, or a refusal of another sender's line, does not
  // hold this one back for good.
  void Rebase() {
    if (sent_ != 0 && Answers() < sent_) return;
    baseAccepted_ = state_.rx.BareLineEnds;
    baseRefused_ = state_.rx.Bells;
    zLines_ = 0;
    sent_ = 0;
  }

  TAppState& state_;
  IEventPump& pump_;
  int64_t baseAccepted_ = 0;
  int64_t baseRefused_ = 0;
  int64_t zLines_ = 0;
  int64_t sent_ = 0;
  int64_t lastPassUs_ = 0;
};
