#include "cli/adapter_answers.h"

#include <algorithm>
#include <chrono>

#include "cli/cli_common.h"
#include "link/com_port.h"

namespace {

// Longest single wait for the adapter's bytes, so Ctrl-C and the deadlines
// are looked at in between.
constexpr int WaitSliceMs = 5;

}  // namespace

bool AwaitAnswers(t_RXCOM& rx, TAnswerCounter& answers, TComPort& port, int64_t expected, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    DrainAnswers(rx, answers);
    if (answers.Answers() >= expected) return true;
    if (std::chrono::steady_clock::now() >= deadline || port.DeviceGone()) return false;
    WaitForInput(port, WaitSliceMs);
  }
}

static_assert(AnswerWaitMs == 500, "NoAnswerText names the wait");

std::string AdapterLostText(const TComPort& port) {
  return "the adapter was lost (" + port.DeviceGoneText() + ")";
}

bool TAnswerWatch::Busy() {
  DrainAnswers(rx_, answers_);
  return rx_.AdapterBusy.load();
}

bool TAnswerWatch::Stopped() {
  return Interrupted();
}

bool TAnswerWatch::Lost() {
  return port_.DeviceGone();
}

void TAnswerWatch::WaitUntil(int64_t untilUs) {
  const int64_t leftMs = (untilUs - SteadyNowUs() + 999) / 1000;
  if (leftMs > 0) WaitForInput(port_, static_cast<int>(std::min<int64_t>(leftMs, WaitSliceMs)));
}

XoffWait AwaitReady(t_RXCOM& rx, TAnswerCounter& answers, TComPort& port) {
  TAnswerWatch watch(rx, answers, port);
  return AwaitXon(watch);
}
