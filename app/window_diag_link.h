// The Diagnostics tab's link in the window: frames go out as the adapter's
// lines on the connection's port (held back while it signals XOFF), and the
// waits run the window's pump, so the tick files the answers and the window
// stays live while a request waits.
#pragma once

#include <algorithm>
#include <string>

#include "app/app_state.h"
#include "can/line_codec.h"
#include "diag/uds_client.h"
#include "link/xoff_wait.h"
#include "loader/event_pump.h"

class TWindowDiagLink final : public IDiagLink {
 public:
  TWindowDiagLink(TAppState& state, IEventPump& pump) : state_(state), pump_(pump) {}

  int64_t NowUs() override { return SteadyNowUs(); }

  bool SendFrame(const CanFrame& frame, std::string* why) override {
    const int64_t giveUpUs = NowUs() + int64_t{XoffLimitMs} * 1000;
    while (state_.rx.AdapterBusy.load()) {
      if (Stopped()) {
        *why = "stopped";
        return false;
      }
      if (NowUs() >= giveUpUs) {
        *why = "the adapter stayed busy (XOFF) for " + std::to_string(XoffLimitMs) + " ms";
        return false;
      }
      pump_.SleepUnless(5, [this] { return !state_.rx.AdapterBusy.load(); });
      pump_.EventPass();
    }
    if (!state_.port.SendLine(EncodeFrameLine(frame, state_.TwoChannels.load()))) {
      *why = "the adapter took no data";
      return false;
    }
    return true;
  }

  void WaitUntil(int64_t untilUs, const std::function<bool()>& done) override {
    const int64_t leftUs = untilUs - NowUs();
    if (leftUs > 0) {
      // Short slices: a click on "Stop" or "Disconnect" is seen soon.
      const int ms = static_cast<int>(std::min<int64_t>((leftUs + 999) / 1000, 10));
      pump_.SleepUnless(ms, done);
    }
    pump_.EventPass();
  }

  bool Stopped() override { return !state_.conn.Connected() || state_.conn.AdapterLost(); }

 private:
  TAppState& state_;
  IEventPump& pump_;
};
