// The cyclic rule without a thread: what the phase rule does to one line at a
// tick, and the pass loop's order of passes, sleeps and stops. (The timing of
// whole schedules is walked in tx_thread_test.)
#include "transmit/tx_cyclic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/com_port.h"
#include "tests/support/fake_serial.h"

namespace {

TEST(TxPhaseStep, DueLinesKeepThePhaseOrRestart) {
  const struct {
    const char* what;
    Tick due;
    int32_t period;
    Tick now;
    TxDue result;
    Tick next;
  } cases[] = {
      {"not yet due", 100, 10, 99, TxDue::NotDue, 100},
      {"due only once its tick has passed", 100, 10, 100, TxDue::NotDue, 100},
      {"just due", 100, 10, 101, TxDue::OnPhase, 110},
      {"two periods late", 100, 10, 120, TxDue::OnPhase, 110},
      {"more than two periods late", 100, 10, 121, TxDue::Restarted, 121 + TxRestartMs},
      {"period 0", 100, 0, 101, TxDue::Restarted, 101 + TxRestartMs},
      {"across the wrap", TickAdd(INT32_MAX, -2), 10, TickAdd(INT32_MAX, 3), TxDue::OnPhase,
       TickAdd(INT32_MAX, 8)},
  };
  for (const auto& c : cases) {
    T_CANMSG line;
    line.Time = c.due;
    line.Period = c.period;
    EXPECT_EQ(TxPhaseStep(line, c.now), c.result) << c.what;
    EXPECT_EQ(line.Time, c.next) << c.what;
  }
}

// A clock that counts the loop's sleeps between passes.
class CountingClock final : public IClock {
 public:
  Tick Now() const override { return now; }
  void SleepMs(int ms) override { now = TickAdd(now, ms); }
  void SleepPastNextTick() override {
    ++sleeps;
    now = TickAdd(now, 1);
  }
  Tick now = 100;
  int sleeps = 0;
};

TEST(TxPasses, ALineBehindIsFollowedAtOnceAndTheLoopStopsWhenToldTo) {
  FakeSerial serial;
  CountingClock clock;
  std::atomic<bool> two{false}, busy{false}, enabled{true};
  TComPort port(serial, clock);
  port.SetWake([] {});
  port.OpenPort("pty");
  TTransmit tx(port, clock, two);
  T_CANMSG line;
  line.ID = 0x10;
  line.TxOn = 1;
  line.Period = 1;
  line.Time = 98;  // two periods late at tick 100: sent twice before a sleep
  tx.TxTable.Lines[0] = line;
  tx.TxTable.L = 1;
  TTxPasses passes(tx, clock, busy, enabled);

  std::vector<std::string> events;
  int before = 0;
  passes.Run(
      [&] {
        events.push_back("pass " + std::to_string(serial.Writes().size()) + " sleeps " +
                         std::to_string(clock.sleeps));
        return ++before <= 4;
      },
      [&] { return tx.TxTable.Lines[0].Count < 3; });
  // Passes 1 and 2 at tick 100 without a sleep between; pass 3 after one;
  // it sends the third and the after-pass check ends the loop.
  EXPECT_EQ(events,
            (std::vector<std::string>{"pass 0 sleeps 0", "pass 1 sleeps 0", "pass 2 sleeps 1"}));
  EXPECT_EQ(tx.TxTable.Lines[0].Count, 3);

  // A stop before the pass sends nothing more; so does a busy adapter or an
  // unticked "Enable Tx", though the passes go on.
  int n = 0;
  busy = true;
  passes.Run([&] { return n++ < 3; }, [] { return true; });
  busy = false;
  enabled = false;
  n = 0;
  passes.Run([&] { return n++ < 3; }, [] { return true; });
  EXPECT_EQ(tx.TxTable.Lines[0].Count, 3);
}

}  // namespace
