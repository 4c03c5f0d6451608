// The cyclic sender: the timing rule pass by pass with given ticks, and the
// worker thread against the window thread (run under ThreadSanitizer too).
#include "transmit/tx_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "can/line_codec.h"
#include "link/com_port.h"
#include "tests/support/fake_serial.h"

namespace {

using namespace std::chrono_literals;

T_CANMSG Cyclic(uint32_t id, Tick due, int32_t period, uint8_t txOn = 1) {
  T_CANMSG m;
  m.ID = id;
  m.DLC = 1;
  m.Data[0] = static_cast<uint8_t>(id);
  m.Time = due;
  m.Period = period;
  m.TxOn = txOn;
  return m;
}

// A thread that never runs a pass of its own: the tests call TxScan.
class ScanFixture : public ::testing::Test {
 protected:
  ScanFixture()
      : port(serial, clock), tx(port, clock, twoChannels), worker(tx, clock, busy, enabled) {
    port.OpenPort("pty");
  }
  void Add(const T_CANMSG& m) { tx.TxTable.Lines[tx.TxTable.L++] = m; }
  std::vector<std::string> Sent() const { return serial.Writes(); }

  FakeSerial serial;
  FakeClock clock{0};
  std::atomic<bool> twoChannels{false}, busy{false}, enabled{true};
  TComPort port;
  TTransmit tx;
  TRxThread worker;
};

struct TimingCase {
  const char* what;
  T_CANMSG line;
  std::vector<Tick> passes;
  std::vector<Tick> sends;  // the passes that sent the line
  Tick finalDue;
};

TEST_F(ScanFixture, PassesFollowThePhaseRule) {
  const Tick nearWrap = INT_MAX - 5;
  const TimingCase cases[] = {
      {"stored at 1000, irregular passes: no drift",
       Cyclic(0x10, 1010, 100),
       {1005, 1010, 1011, 1050, 1111, 1112, 1209, 1210, 1211, 1310, 1330},
       {1011, 1111, 1211, 1330},
       1410},
      {"missed until due + 150: twice, then back on phase",
       Cyclic(0x10, 2000, 100),
       {2150, 2151, 2199, 2200, 2201},
       {2150, 2151, 2201},
       2300},
      {"missed until due + 250: restart 5 ms ahead",
       Cyclic(0x10, 2000, 100),
       {2250, 2255, 2256, 2355, 2356},
       {2250, 2256, 2356},
       2455},
      {"period 0: restarted at every send",
       Cyclic(0x10, 0, 0),
       {100, 105, 106, 111, 112},
       {100, 106, 112},
       117},
      {"restored line (due 0) at a late tick",
       Cyclic(0x10, 0, 50),
       {1000000, 1000006},
       {1000000, 1000006},
       1000055},
      {"not cyclic", Cyclic(0x10, 0, 10, 0), {100, 200, 300}, {}, 0},
      {"across the wrap of the counter",
       Cyclic(0x10, nearWrap, 10),
       {TickAdd(nearWrap, 1), TickAdd(nearWrap, 10), TickAdd(nearWrap, 11)},
       {TickAdd(nearWrap, 1), TickAdd(nearWrap, 11)},
       TickAdd(nearWrap, 20)},
  };
  for (const TimingCase& c : cases) {
    tx.TxTable.Create();
    tx.EditMsg = T_CANMSG{};
    Add(c.line);
    std::vector<Tick> sends;
    for (Tick now : c.passes) {
      const int32_t before = tx.TxTable.Lines[0].Count;
      worker.TxScan(now);
      if (tx.TxTable.Lines[0].Count != before) sends.push_back(now);
    }
    EXPECT_EQ(sends, c.sends) << c.what;
    EXPECT_EQ(tx.TxTable.Lines[0].Time, c.finalDue) << c.what;
    EXPECT_EQ(tx.EditMsg.Count, tx.TxTable.Lines[0].Count) << c.what;
  }
}

// A pass reports a line it sent that is due again already, so that the
// worker's next pass follows at once.
TEST_F(ScanFixture, APassSaysWhenALineItSentIsStillDue) {
  struct Case {
    const char* what;
    T_CANMSG line;
    bool busy;
    Tick now;
    bool behind;
  };
  const Case cases[] = {
      {"1 ms line two periods late", Cyclic(0x10, 98, 1), false, 100, true},
      {"one period late: back on phase", Cyclic(0x10, 90, 10), false, 100, false},
      {"restarted 5 ms ahead", Cyclic(0x10, 50, 10), false, 100, false},
      {"late but the adapter is busy", Cyclic(0x10, 98, 1), true, 100, false},
      {"late but not cyclic", Cyclic(0x10, 98, 1, 0), false, 100, false},
  };
  for (const Case& c : cases) {
    tx.TxTable.Create();
    Add(c.line);
    busy = c.busy;
    EXPECT_EQ(worker.TxScan(c.now), c.behind) << c.what;
    if (c.behind) {
      EXPECT_FALSE(worker.TxScan(c.now)) << c.what << ": the pass at once catches up";
      EXPECT_EQ(tx.TxTable.Lines[0].Time, c.now) << c.what;
    }
  }
}

TEST_F(ScanFixture, BusyAdapterHoldsEverythingThenOverdueLinesGoInTableOrder) {
  Add(Cyclic(0x30, 100, 100));
  Add(Cyclic(0x10, 50, 100));
  Add(Cyclic(0x20, 100, 100));
  busy = true;
  worker.TxScan(150);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(tx.TxTable.Lines[1].Time, 50);  // no due tick moved
  busy = false;
  worker.TxScan(160);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"t030130\r", "t010110\r", "t020120\r"}));
}

TEST_F(ScanFixture, LinesWithTheSameDueTickGoInTableOrderInOnePass) {
  Add(Cyclic(0x20, 100, 10));
  Add(Cyclic(0x10, 100, 10));
  worker.TxScan(100);
  EXPECT_TRUE(Sent().empty());  // due only once its tick has passed
  worker.TxScan(101);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"t020120\r", "t010110\r"}));
  EXPECT_EQ(port.TxLines.load(), 2);
}

TEST_F(ScanFixture, ScanWithoutATickReadsTheClock) {
  Add(Cyclic(0x10, 100, 10));
  clock.Set(100);
  worker.TxScan();
  EXPECT_TRUE(Sent().empty());
  clock.Set(101);
  worker.TxScan();
  EXPECT_EQ(Sent().size(), 1u);
}

// A backend whose writes can be held up, to catch a pass in the middle.
class GateSerial final : public ISerialBackend {
 public:
  bool Open(std::string_view) override { return open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  WriteResult Write(const void*, size_t) override {
    std::unique_lock lock(mu_);
    ++writes_;
    inWrite_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
    inWrite_ = false;
    return WriteResult::Written;
  }
  size_t BytesWaiting() override { return 0; }
  size_t Read(void*, size_t) override { return 0; }
  int LastError() const override { return 0; }
  std::string LastErrorText() const override { return {}; }
  bool DeviceGone() const override { return false; }
  intptr_t Handle() const override { return open_ ? 1 : PortInvalid; }

  void Hold(bool on) {
    std::lock_guard lock(mu_);
    held_ = on;
    cv_.notify_all();
  }
  void WaitInWrite() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return inWrite_; });
  }
  // Waits until at least n writes happened; false after a long time.
  bool WaitWrites(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return writes_ >= n; });
  }
  int Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  std::atomic<bool> open_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool inWrite_ = false;
  int writes_ = 0;
};

// Polls cond until it holds; false after a long time.
template <class Cond>
bool WaitUntil(Cond cond) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class ThreadFixture : public ::testing::Test {
 protected:
  ThreadFixture() : port(serial, clock), tx(port, clock, twoChannels) {
    port.SetWake([] {});
    port.OpenPort("pty");
    tx.EditMsg = Cyclic(0x10, 0, 1);
    tx.btCopyTxClick();
    tx.SelectLine(0);
  }
  GateSerial serial;
  SteadyClock clock;
  std::atomic<bool> twoChannels{false}, busy{false}, enabled{true};
  TComPort port;
  TTransmit tx;
};

TEST_F(ThreadFixture, CreatedSuspendedAndSendsOnlyWhileRunningAndEnabled) {
  TRxThread worker(tx, clock, busy, enabled);
  EXPECT_TRUE(worker.Suspended());
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(serial.Writes(), 0);
  worker.Resume();
  ASSERT_TRUE(serial.WaitWrites(3));
  enabled = false;
  worker.Suspend();  // makes sure the pass that read the old flag is over
  worker.Resume();
  const int before = serial.Writes();
  // Passes go on with "Enable Tx" unticked; three of them send nothing.
  const int64_t passes = worker.PassCount();
  ASSERT_TRUE(WaitUntil([&] { return worker.PassCount() >= passes + 3; }));
  EXPECT_EQ(serial.Writes(), before);
  enabled = true;
  EXPECT_TRUE(serial.WaitWrites(before + 3));
}

TEST_F(ThreadFixture, SuspendWaitsForThePassInProgressAndNothingIsSentAfterIt) {
  TRxThread worker(tx, clock, busy, enabled);
  serial.Hold(true);
  worker.Resume();
  serial.WaitInWrite();  // a pass is stuck in its send
  auto suspended = std::async(std::launch::async, [&] { worker.Suspend(); });
  EXPECT_EQ(suspended.wait_for(50ms), std::future_status::timeout);
  serial.Hold(false);
  suspended.get();
  const int after = serial.Writes();
  port.ClosePort();  // Disconnect
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(serial.Writes(), after);
  EXPECT_TRUE(worker.Suspended());
}

TEST_F(ThreadFixture, WindowEditsWhileTheWorkerSends) {
  TRxThread worker(tx, clock, busy, enabled);
  worker.Resume();
  const auto end = std::chrono::steady_clock::now() + 300ms;
  int k = 0;
  while (std::chrono::steady_clock::now() < end) {
    tx.EditMsg.ID = 0x100 + static_cast<uint32_t>(k % 16);
    tx.EditMsg.Period = 1 + k % 3;
    tx.EditMsg.TxOn = 1;
    if (tx.CanCopy()) tx.btCopyTxClick();
    tx.btUpdClick();
    tx.ToggleTxOn(k % tx.TxTable.L);
    tx.bt_TXClick();
    tx.SelectLine(k % tx.TxTable.L);
    if (k % 3 == 0) tx.btDelTxClick();
    tx.RefreshTxCounts();
    port.DeliverTxNotes();
    ++k;
    std::this_thread::yield();
  }
  worker.Suspend();
  // Every send was counted once, from either thread.
  EXPECT_EQ(port.TxLines.load(), serial.Writes());
  EXPECT_GT(serial.Writes(), 0);
}

// A clock stopped at one tick that notes how many lines had been written
// at each of the worker's sleeps.
class StoppedClock final : public IClock {
 public:
  explicit StoppedClock(const FakeSerial& serial) : serial_(serial) {}
  Tick Now() const override { return 100; }
  void SleepMs(int) override {
    {
      std::lock_guard lock(mu_);
      writesAtSleep_.push_back(serial_.Writes().size());
    }
    std::this_thread::sleep_for(1ms);
  }
  std::vector<size_t> WritesAtSleep() const {
    std::lock_guard lock(mu_);
    return writesAtSleep_;
  }

 private:
  const FakeSerial& serial_;
  mutable std::mutex mu_;
  std::vector<size_t> writesAtSleep_;
};

TEST(TxThreadCatchUp, ALineLeftDueIsSentAgainBeforeTheWorkerSleeps) {
  FakeSerial serial;
  StoppedClock clock(serial);
  std::atomic<bool> twoChannels{false}, busy{false}, enabled{true};
  TComPort port(serial, clock);
  port.SetWake([] {});
  port.OpenPort("pty");
  TTransmit tx(port, clock, twoChannels);
  tx.TxTable.Lines[0] = Cyclic(0x10, 98, 1);  // two periods late at tick 100
  tx.TxTable.L = 1;
  TRxThread worker(tx, clock, busy, enabled);
  worker.Resume();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (clock.WritesAtSleep().size() < 3 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  worker.Suspend();
  const std::vector<size_t> sleeps = clock.WritesAtSleep();
  ASSERT_GE(sleeps.size(), 3u);
  EXPECT_EQ(sleeps.front(), 2u);  // both sends came before the first sleep
  EXPECT_EQ(sleeps.back(), 2u);   // and then nothing, the line being on time
  EXPECT_EQ(tx.TxTable.Lines[0].Time, 100);
}

TEST_F(ThreadFixture, EndsAndJoinsWhileRunning) {
  auto worker = std::make_unique<TRxThread>(tx, clock, busy, enabled);
  worker->Resume();
  ASSERT_TRUE(serial.WaitWrites(1));
  worker.reset();  // returns once the thread has ended and is joined
  EXPECT_GE(serial.Writes(), 1);
}

}  // namespace
