// An in-memory serial port for tests: bytes fed by the test wait in the
// input queue until the port reads them; writes are kept in order.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "link/serial_backend.h"

class MemorySerial final : public ISerialBackend {
 public:
  bool Open(std::string_view name) override {
    if (failOpen) return false;
    open_ = true;
    openedName = std::string(name);
    return true;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  WriteResult Write(const void* data, size_t n) override {
    written.append(static_cast<const char*>(data), n);
    return WriteResult::Written;
  }
  size_t BytesWaiting() override { return input.size(); }
  size_t Read(void* data, size_t n) override {
    n = std::min(n, input.size());
    std::copy_n(input.begin(), n, static_cast<char*>(data));
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  int LastError() const override { return failOpen ? 2 : 0; }
  std::string LastErrorText() const override { return failOpen ? "No such file or directory" : ""; }
  bool DeviceGone() const override { return false; }
  intptr_t Handle() const override { return open_ ? 1 : PortInvalid; }

  // What the adapter sends next.
  void Feed(std::string_view bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

  std::deque<char> input;
  std::string written;
  std::string openedName;
  bool failOpen = false;

 private:
  bool open_ = false;
};
