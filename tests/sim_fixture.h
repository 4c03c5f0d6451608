// A host on the simulator's slave path, built from the project's own line
// path: the system serial backend, TComPort and the t_RXCOM assembler.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "can/line_codec.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "link/serial_backend.h"
#include "sim/adapter_sim.h"

inline SimConfig QuietConfig() {
  SimConfig c;
  c.profile = SimProfile::Quiet;
  return c;
}

// Polls cond every millisecond until it holds or timeoutMs passed; the
// result of the last poll.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class SimHost {
 public:
  explicit SimHost(SimConfig config) : sim(std::move(config)) {
    std::string error;
    started = sim.Start(&error);
    EXPECT_TRUE(started) << error;
    rx.Attach(&port);
    if (started) Open(sim.SlavePath());
  }

  void Open(const std::string& path) {
    port.OpenPort(path);
    EXPECT_TRUE(port.IsOpen()) << path << ": " << port.OpenErrorText();
  }

  void Send(std::string_view line) { port.SendLine(line); }

  // Raw bytes from the adapter until done(bytes) or the time is up.
  std::string RawUntil(const std::function<bool(const std::string&)>& done, int timeoutMs = 1000) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(got) && std::chrono::steady_clock::now() < end) {
      char buf[512];
      const size_t n = port.Read(buf, sizeof buf);
      if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      got.append(buf, n);
    }
    return got;
  }
  std::string RawBytes(size_t count, int timeoutMs = 1000) {
    return RawUntil([count](const std::string& s) { return s.size() >= count; }, timeoutMs);
  }

  // Sends a command and returns the raw reply up to its CR or BEL. Only for
  // a quiet line: bytes read past the reply are lost to the assembler.
  std::string Command(std::string_view line) {
    Send(line);
    std::string got =
        RawUntil([](const std::string& s) { return s.find_first_of("\r\a") != std::string::npos; });
    const size_t end = got.find_first_of("\r\a");
    return end == std::string::npos ? got : got.substr(0, end + 1);
  }

  // Silence: drains the raw bytes until none came for quietMs.
  void Drain(int quietMs = 30) {
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(quietMs)) {
      char buf[4096];
      if (port.Read(buf, sizeof buf) > 0) {
        last = std::chrono::steady_clock::now();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  // Lines through the assembler until want lines came or the time is up.
  std::vector<std::string> Lines(size_t want, int timeoutMs = 1000) {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (lines.size() < want && std::chrono::steady_clock::now() < end) {
      const std::string_view l = rx.GetStr();
      if (l.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        lines.emplace_back(l);
      }
    }
    return lines;
  }

  // Lines for as long as they keep coming (quietMs without one ends it).
  std::vector<std::string> LinesUntilQuiet(int quietMs = 50) {
    std::vector<std::string> lines;
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(quietMs)) {
      const std::string_view l = rx.GetStr();
      if (l.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        lines.emplace_back(l);
        last = std::chrono::steady_clock::now();
      }
    }
    return lines;
  }

  // "C", "S<index>", "O" and any further setup lines, replies drained.
  void OpenChannel(int bitRateIndex = 8, std::vector<std::string> extra = {}) {
    for (const std::string& l : extra) EXPECT_EQ(Command(l), "\r") << l;
    EXPECT_EQ(Command("C"), "\r");
    EXPECT_EQ(Command("S" + std::to_string(bitRateIndex)), "\r");
    // Traffic starts right behind the reply to "O", so the assembler reads it.
    Send("O");
    EXPECT_TRUE(WaitFor([this] { return sim.State().open; }));
  }

  AdapterSim sim;
  bool started = false;
  SteadyClock clock;
  std::unique_ptr<ISerialBackend> backend = MakeSystemSerialBackend();
  TComPort port{*backend, clock};
  t_RXCOM rx;
};

inline T_CANMSG Decoded(std::string_view line, bool timeStamps) {
  T_CANMSG m;
  m.Time = -1;
  DecodeLine(line, m, timeStamps);
  return m;
}

// A bootloader command line: t7FF, DLC 4 or 8, block, command, sequence,
// argument, then the payload.
inline std::string BootLine(uint8_t block, uint8_t cmd, uint8_t seq, uint8_t arg,
                            const uint8_t* payload = nullptr) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "t7FF%c%02X%02X%02X%02X", payload ? '8' : '4', block, cmd,
                        seq, arg);
  if (payload) {
    std::snprintf(buf + n, sizeof buf - n, "%02X%02X%02X%02X", payload[0], payload[1], payload[2],
                  payload[3]);
  }
  return buf;
}
