// FakeSerial: an in-memory ISerialBackend. Bytes fed by the test wait in an
// input queue as in a driver's; every Write is recorded as one string. Safe
// to use from several threads.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "link/serial_backend.h"

class FakeSerial final : public ISerialBackend {
 public:
  // --- test side ---
  void Feed(std::string_view bytes) {
    std::lock_guard lock(mu_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  }
  size_t Queued() const {
    std::lock_guard lock(mu_);
    return input_.size();
  }
  std::vector<std::string> Writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  std::vector<std::string> OpenedNames() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  // Sizes asked for by each Read call.
  std::vector<size_t> ReadRequests() const {
    std::lock_guard lock(mu_);
    return readRequests_;
  }
  // Make the next opens fail with this error (0: they succeed).
  void RefuseOpen(int err) {
    std::lock_guard lock(mu_);
    refuseOpen_ = err;
  }
  // A read hands out at most this many bytes (a short read).
  void LimitRead(size_t n) {
    std::lock_guard lock(mu_);
    maxRead_ = n;
  }
  // While stalled, writes are dropped as by an adapter that takes no data.
  void Stall(bool on) {
    std::lock_guard lock(mu_);
    stalled_ = on;
  }
  // Writes and reads from now on fail as with an unplugged device.
  void Unplug() {
    std::lock_guard lock(mu_);
    unplugged_ = true;
  }

  // --- ISerialBackend ---
  bool Open(std::string_view name) override {
    std::lock_guard lock(mu_);
    opened_.emplace_back(name);
    if (refuseOpen_ != 0) {
      lastError_ = refuseOpen_;
      return false;
    }
    open_ = true;
    gone_ = false;
    unplugged_ = false;
    lastError_ = 0;
    input_.clear();  // the purge of both queues
    return true;
  }
  void Close() override {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  bool IsOpen() const override {
    std::lock_guard lock(mu_);
    return open_;
  }
  WriteResult Write(const void* data, size_t n) override {
    std::lock_guard lock(mu_);
    if (!open_) return WriteResult::Failed;
    if (unplugged_) {
      Fail(EIO);
      return WriteResult::Failed;
    }
    if (stalled_) return WriteResult::Dropped;
    writes_.emplace_back(static_cast<const char*>(data), n);
    return WriteResult::Written;
  }
  size_t BytesWaiting() override {
    std::lock_guard lock(mu_);
    if (!open_) return 0;
    if (unplugged_) {
      Fail(EIO);
      return 0;
    }
    return input_.size();
  }
  size_t Read(void* data, size_t n) override {
    std::lock_guard lock(mu_);
    readRequests_.push_back(n);
    if (!open_) return 0;
    if (unplugged_) {
      Fail(EIO);
      return 0;
    }
    const size_t got = std::min({n, maxRead_, input_.size()});
    std::copy_n(input_.begin(), got, static_cast<char*>(data));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(got));
    return got;
  }
  int LastError() const override {
    std::lock_guard lock(mu_);
    return lastError_;
  }
  std::string LastErrorText() const override {
    std::lock_guard lock(mu_);
    return lastError_ ? std::strerror(lastError_) : "";
  }
  bool DeviceGone() const override {
    std::lock_guard lock(mu_);
    return gone_;
  }
  intptr_t Handle() const override {
    std::lock_guard lock(mu_);
    return open_ ? 3 : PortInvalid;
  }

 private:
  void Fail(int err) {
    lastError_ = err;
    gone_ = true;
  }

  mutable std::mutex mu_;
  std::deque<char> input_;
  std::vector<std::string> writes_;
  std::vector<std::string> opened_;
  std::vector<size_t> readRequests_;
  size_t maxRead_ = SIZE_MAX;
  int refuseOpen_ = 0;
  int lastError_ = 0;
  bool open_ = false;
  bool gone_ = false;
  bool unplugged_ = false;
  bool stalled_ = false;
};
