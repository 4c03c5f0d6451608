#include "cli/adapter_answers.h"

#include <chrono>

#include "cli/cli_common.h"
#include "link/com_port.h"
#include "loader/boot_proto.h"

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

static_assert(AdapterBusyLimitMs == 2000, "AdapterStayedBusyText names the bound");
static_assert(AnswerWaitMs == 500, "NoAnswerText names the wait");

std::string AdapterLostText(const TComPort& port) {
  return "the adapter was lost (" + port.DeviceGoneText() + ")";
}

TReadyResult AwaitReady(t_RXCOM& rx, TAnswerCounter& answers, TComPort& port) {
  using Clock = std::chrono::steady_clock;
  DrainAnswers(rx, answers);
  if (!rx.AdapterBusy.load()) return TReadyResult::Ready;
  const auto limit = Clock::now() + std::chrono::milliseconds(AdapterBusyLimitMs);
  for (;;) {
    if (Interrupted()) return TReadyResult::Stopped;
    if (port.DeviceGone()) return TReadyResult::AdapterLost;
    if (Clock::now() >= limit) return TReadyResult::AdapterBusy;
    WaitForInput(port, WaitSliceMs);
    DrainAnswers(rx, answers);
    if (!rx.AdapterBusy.load()) return TReadyResult::Ready;
  }
}
