// Two threads sending at once over a pseudo-terminal: every line arrives
// whole, and the Tx console lines reach the owner thread in write order. An
// adapter that stops reading holds no sender, nor the close, for long.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/clock.h"
#include "link/com_port.h"
#include "tests/support/pty_pair.h"

namespace {

struct OwnerSink final : ITxSink {
  void TxIndicator(IndicatorColour) override {
    if (std::this_thread::get_id() != owner) ++offThread;
    ++flashes;
  }
  void TxConsoleLine(std::string_view text) override {
    if (std::this_thread::get_id() != owner) ++offThread;
    lines.emplace_back(text);
  }
  void TxStall(bool stalled) override {
    if (std::this_thread::get_id() != owner) ++offThread;
    stalls.push_back(stalled);
  }
  std::thread::id owner = std::this_thread::get_id();
  int offThread = 0;
  int flashes = 0;
  std::vector<std::string> lines;
  std::vector<bool> stalls;
};

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t cr = bytes.find('\r'); cr != std::string::npos; cr = bytes.find('\r', start)) {
    out.push_back(bytes.substr(start, cr + 1 - start));
    start = cr + 1;
  }
  if (start < bytes.size()) out.push_back(bytes.substr(start));  // a tail without CR
  return out;
}

TEST(ComPortThreads, LinesNeverInterleaveAndNotesKeepWriteOrder) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  auto backend = MakeSystemSerialBackend();
  SteadyClock clock;
  TComPort port(*backend, clock);
  OwnerSink sink;
  port.SetSink(&sink);
  port.SetTxLogging(true);
  std::atomic<int> wakes{0};
  port.SetWake([&] { wakes.fetch_add(1); });
  port.OpenPort(pty.SlavePath());
  ASSERT_TRUE(port.IsOpen()) << port.OpenErrorText();

  constexpr int PerThread = 3000;
  // Long enough lines that a torn write would show.
  auto lineOf = [](char who, int i) {
    return std::string(1, who) + std::to_string(100000 + i) + std::string(40, who);
  };

  std::string wire;
  std::atomic<bool> sending{true};
  std::thread reader([&] {
    // Drain the adapter side so the writers never stall on a full queue.
    for (;;) {
      const std::string got = pty.Receive(65536, 20);
      wire += got;
      if (got.empty() && !sending.load()) break;
    }
  });
  auto sender = [&](char who) {
    for (int i = 0; i < PerThread; ++i) port.SendLine(lineOf(who, i));
  };
  std::thread a(sender, 'A'), b(sender, 'B');

  // The owner thread delivers as a window's queued calls would.
  std::atomic<bool> done{false};
  std::thread joiner([&] {
    a.join();
    b.join();
    done.store(true);
  });
  while (!done.load()) {
    port.DeliverTxNotes();
    std::this_thread::yield();
  }
  joiner.join();
  port.DeliverTxNotes();
  sending.store(false);
  reader.join();

  const std::vector<std::string> onWire = SplitLines(wire);
  ASSERT_EQ(onWire.size(), 2u * PerThread);
  int nextA = 0, nextB = 0;
  for (const std::string& line : onWire) {
    ASSERT_TRUE(line == lineOf('A', nextA) + "\r" || line == lineOf('B', nextB) + "\r") << line;
    (line[0] == 'A' ? nextA : nextB)++;
  }
  EXPECT_EQ(sink.lines, onWire);  // the console shows what was written, in that order
  EXPECT_EQ(sink.offThread, 0);
  EXPECT_GE(sink.flashes, 1);
  EXPECT_GE(wakes.load(), 1);
  EXPECT_FALSE(port.DeviceGone());
  port.ClosePort();
}

// Far above the write bound, far below "for ever": a send or close that
// took longer waited for the adapter instead of giving up.
constexpr long long HeldTooLongMs = 4 * WriteTimeoutMs;

long long MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0)
      .count();
}

TEST(ComPortThreads, AnAdapterThatStopsReadingHoldsNoSenderLong) {
  PtyPair pty;  // the adapter side is never read
  ASSERT_TRUE(pty.Ok());
  auto backend = MakeSystemSerialBackend();
  SteadyClock clock;
  TComPort port(*backend, clock);
  OwnerSink sink;
  port.SetSink(&sink);
  port.OpenPort(pty.SlavePath());
  ASSERT_TRUE(port.IsOpen()) << port.OpenErrorText();

  // The worker sends until the full queue makes it drop a line.
  const std::string line(254, 'w');
  std::atomic<bool> dropped{false}, done{false};
  std::atomic<long long> longest{0};
  std::thread worker([&] {
    for (int i = 0; i < 5000 && !dropped.load(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const bool sent = port.SendLine(line);
      longest.store(std::max(longest.load(), MsSince(t0)));
      if (!sent) dropped.store(true);
    }
    done.store(true);
  });
  // The owner thread meanwhile goes on with its own work.
  const auto start = std::chrono::steady_clock::now();
  while (!done.load() && MsSince(start) < 20 * WriteTimeoutMs) {
    port.DeliverTxNotes();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!done.load()) pty.CloseMaster();  // a write waiting for ever is woken by the hang-up
  worker.join();
  port.DeliverTxNotes();
  ASSERT_TRUE(dropped.load()) << "no send gave up on the stalled adapter";
  EXPECT_LT(longest.load(), HeldTooLongMs);
  EXPECT_GE(port.UnsentLines(), 1u);
  ASSERT_FALSE(sink.stalls.empty());
  EXPECT_TRUE(sink.stalls.front());
  EXPECT_EQ(sink.offThread, 0);

  // The close returns as well, with the queue still full.
  const auto t0 = std::chrono::steady_clock::now();
  port.ClosePort();
  EXPECT_LT(MsSince(t0), HeldTooLongMs);
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace
