// The wait for the adapter's XON, walked on a made-up clock: how long it
// holds back, the limit, XON at the limit, a stop or a lost device during
// the wait, and the per-pass form the cyclic sender uses.
#include "link/xoff_wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int64_t Ms = 1000;
constexpr int64_t Never = INT64_MAX;
constexpr int64_t LimitUs = int64_t{XoffLimitMs} * Ms;

// XOFF in force until xonAt; stop and loss from their times on. Each wait
// moves the clock on by step (at most to its deadline, or past it when
// oversleeping).
struct FakeWatch final : IXoffWatch {
  int64_t now = 0;
  int64_t xonAt = 0;
  int64_t stopAt = Never;
  int64_t lostAt = Never;
  int64_t step = 1 * Ms;
  bool overslept = false;  // a wait may end after its deadline
  int waits = 0;

  int64_t NowUs() override { return now; }
  bool Busy() override { return now < xonAt; }
  bool Stopped() override { return now >= stopAt; }
  bool Lost() override { return now >= lostAt; }
  void WaitUntil(int64_t untilUs) override {
    ++waits;
    EXPECT_GT(untilUs, now) << "a wait with its deadline passed";
    now = overslept ? now + step : std::min(untilUs, now + step);
  }
};

TEST(XoffWait, HoldsBackUntilXonTheLimitAStopOrALoss) {
  const struct {
    const char* name;
    int64_t xonAt, stopAt, lostAt, step;
    bool overslept;
    XoffWait want;
    int64_t wantHeldUs;
  } cases[] = {
      {"no XOFF", 0, Never, Never, Ms, false, XoffWait::Ready, 0},
      {"XON after 30 ms", 30 * Ms, Never, Never, Ms, false, XoffWait::Ready, 30 * Ms},
      {"XON between two looks", 30 * Ms + 400, Never, Never, 5 * Ms, false, XoffWait::Ready,
       35 * Ms},
      {"no XON", Never, Never, Never, Ms, false, XoffWait::StayedBusy, LimitUs},
      {"no XON, coarse waits", Never, Never, Never, 7 * Ms, false, XoffWait::StayedBusy, LimitUs},
      {"no XON, one long oversleep", Never, Never, Never, 3 * LimitUs, true, XoffWait::StayedBusy,
       3 * LimitUs},
      // XON seen with the limit: the flag is looked at before the time.
      {"XON at the limit", LimitUs, Never, Never, Ms, false, XoffWait::Ready, LimitUs},
      {"XON just after the limit", LimitUs + 1, Never, Never, Ms, false, XoffWait::StayedBusy,
       LimitUs},
      {"stopped while held", Never, 500 * Ms, Never, Ms, false, XoffWait::Stopped, 500 * Ms},
      {"lost while held", Never, Never, 700 * Ms, Ms, false, XoffWait::Lost, 700 * Ms},
      {"stop and loss together: the stop", Never, 9 * Ms, 9 * Ms, Ms, false, XoffWait::Stopped,
       9 * Ms},
      // A stop or a loss without XOFF is not the wait's to tell.
      {"stopped, no XOFF", 0, 0, 0, Ms, false, XoffWait::Ready, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWatch w;
    w.xonAt = c.xonAt;
    w.stopAt = c.stopAt;
    w.lostAt = c.lostAt;
    w.step = c.step;
    w.overslept = c.overslept;
    int64_t held = -1;
    EXPECT_EQ(AwaitXon(w, &held), c.want);
    EXPECT_EQ(held, c.wantHeldUs);
    if (c.want == XoffWait::Ready && c.wantHeldUs == 0) {
      EXPECT_EQ(w.waits, 0);
    }
  }
}

TEST(XoffWait, PerPassHoldCountsFromTheFirstBusyLook) {
  const struct {
    bool busy;
    int64_t atUs;
    TXoffHold::Look want;
  } looks[] = {
      {false, 0, TXoffHold::Look::Ready},
      {true, 10, TXoffHold::Look::Held},  // the hold begins here
      {true, 10 + LimitUs - 1, TXoffHold::Look::Held},
      {true, 10 + LimitUs, TXoffHold::Look::StayedBusy},
      {true, 10 + 2 * LimitUs, TXoffHold::Look::StayedBusy},
      {false, 10 + 2 * LimitUs + 1, TXoffHold::Look::Ready},
      // A new XOFF starts a new hold.
      {true, 5 * LimitUs, TXoffHold::Look::Held},
      {true, 6 * LimitUs - 1, TXoffHold::Look::Held},
      {true, 6 * LimitUs, TXoffHold::Look::StayedBusy},
  };
  TXoffHold hold;
  for (const auto& l : looks) {
    SCOPED_TRACE(l.atUs);
    EXPECT_EQ(hold.At(l.busy, l.atUs), l.want);
  }
}

}  // namespace
