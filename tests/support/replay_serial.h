// ReplaySerial: the serial fake of the benchmarks and the fuzzer, with no
// lock and no allocation per read. The driver's input queue is a byte string
// read from a position: a benchmark Rewind()s the same bytes every round, the
// fuzzer Feed()s bursts and may cut reads short. Writes are only counted (the
// port serialises them). Tests that check what was written, or run threads
// against the port, use FakeSerial.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "link/serial_backend.h"

class ReplaySerial final : public ISerialBackend {
 public:
  ReplaySerial() = default;
  explicit ReplaySerial(std::string bytes) : bytes_(std::move(bytes)) {}

  // Serves the same bytes again from the start.
  void Rewind() { pos_ = 0; }
  // More bytes behind those still queued.
  void Feed(std::string_view more) {
    bytes_.erase(0, pos_);
    pos_ = 0;
    bytes_ += more;
  }
  // A read hands out at most this many bytes (a short read).
  void LimitRead(size_t n) { maxRead_ = n; }
  // What is still queued.
  std::string_view Queued() const { return std::string_view(bytes_).substr(pos_); }
  size_t BytesWritten() const { return written_; }

  bool Open(std::string_view) override { return open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  WriteResult Write(const void*, size_t n) override {
    written_ += n;
    return WriteResult::Written;
  }
  size_t BytesWaiting() override { return bytes_.size() - pos_; }
  size_t Read(void* data, size_t n) override {
    n = std::min({n, maxRead_, bytes_.size() - pos_});
    std::memcpy(data, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  int LastError() const override { return 0; }
  std::string LastErrorText() const override { return {}; }
  bool DeviceGone() const override { return false; }
  intptr_t Handle() const override { return open_ ? 1 : PortInvalid; }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  size_t maxRead_ = SIZE_MAX;
  size_t written_ = 0;
  bool open_ = false;
};
