// Two threads sending at once over a pseudo-terminal: every line arrives
// whole, and the Tx console lines reach the owner thread in write order.
#include <gtest/gtest.h>

#include <atomic>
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
  std::thread::id owner = std::this_thread::get_id();
  int offThread = 0;
  int flashes = 0;
  std::vector<std::string> lines;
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

}  // namespace
