// The simulated adapter's core as a serial port, on the test's fake clock:
// what the program writes goes to the core at the clock's time, what the
// core sends is read back. No thread, no terminal; every byte written is
// kept for the test to compare.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "link/clock.h"
#include "link/serial_backend.h"
#include "sim/adapter_core.h"

class SimSerial final : public ISerialBackend {
 public:
  SimSerial(SimConfig config, const IClock& clock) : core(std::move(config)), clock_(clock) {}

  bool Open(std::string_view) override {
    open_ = true;
    return true;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  WriteResult Write(const void* data, size_t n) override {
    written.append(static_cast<const char*>(data), n);
    core.Feed(std::string_view(static_cast<const char*>(data), n), NowNs());
    return WriteResult::Written;
  }
  size_t BytesWaiting() override {
    core.Advance(NowNs());
    return core.Output().size();
  }
  size_t Read(void* data, size_t n) override {
    core.Advance(NowNs());
    n = std::min(n, core.Output().size());
    std::memcpy(data, core.Output().data(), n);
    core.Consume(n);
    return n;
  }
  bool WaitInput(int64_t) override { return BytesWaiting() > 0; }
  int LastError() const override { return 0; }
  std::string LastErrorText() const override { return ""; }
  bool DeviceGone() const override { return false; }
  intptr_t Handle() const override { return open_ ? 1 : PortInvalid; }

  TAdapterCore core;
  std::string written;

 private:
  int64_t NowNs() const { return int64_t{clock_.Now()} * 1'000'000; }
  const IClock& clock_;
  bool open_ = false;
};
