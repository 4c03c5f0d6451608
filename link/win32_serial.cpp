// Win32 backend: the port is opened exclusively with no overlapped I/O; the
// driver queues are sized 10000 bytes each way and purged on open. No line
// settings are made (speed, framing and handshake stay as the driver holds
// them); only a write time-out bounds every write, and the time-outs found
// are given back at close. The bytes waiting come from ClearCommError, which
// also clears the port's error state.
#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <string>

#include "link/serial_backend.h"
#include "link/win32_text.h"

namespace {

constexpr DWORD DriverQueueBytes = 10000;

// Errors a port gives once its device has been unplugged.
bool SaysDeviceGone(DWORD err) {
  return err == ERROR_BAD_COMMAND || err == ERROR_ACCESS_DENIED || err == ERROR_OPERATION_ABORTED ||
         err == ERROR_DEVICE_NOT_CONNECTED || err == ERROR_GEN_FAILURE ||
         err == ERROR_DEV_NOT_EXIST;
}

class Win32SerialBackend final : public ISerialBackend {
 public:
  ~Win32SerialBackend() override { Close(); }

  bool Open(std::string_view name) override {
    Close();
    gone_.store(false);
    const std::wstring path = Widen(Win32DeviceName(name));
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      lastError_.store(GetLastError());
      return false;
    }
    SetupComm(h, DriverQueueBytes, DriverQueueBytes);
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    // A wedged adapter must not hold a write for ever; the read time-outs
    // stay as found (reads ask only for bytes already queued).
    haveSaved_ = GetCommTimeouts(h, &saved_) != 0;
    if (haveSaved_) {
      COMMTIMEOUTS t = saved_;
      t.WriteTotalTimeoutMultiplier = 0;
      t.WriteTotalTimeoutConstant = WriteTimeoutMs;
      SetCommTimeouts(h, &t);
    }
    lastError_.store(0);
    handle_.store(h);
    return true;
  }

  void Close() override {
    const HANDLE h = handle_.exchange(INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) return;
    // What was accepted for sending leaves before the handle goes. Every
    // write here is synchronous and bounded by the write time-out, so the
    // flush waits for nothing longer; only an adapter already given up on
    // has its queue dropped instead.
    if (stalled_) {
      PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
    } else {
      FlushFileBuffers(h);
    }
    stalled_ = false;
    if (haveSaved_) SetCommTimeouts(h, &saved_);
    CloseHandle(h);
  }

  bool IsOpen() const override { return handle_.load() != INVALID_HANDLE_VALUE; }

  WriteResult Write(const void* data, size_t n) override {
    const HANDLE h = handle_.load();
    if (h == INVALID_HANDLE_VALUE) return WriteResult::Failed;
    const auto* p = static_cast<const char*>(data);
    // One call takes everything unless the write time-out ends it first.
    DWORD written = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(n), &written, nullptr)) {
      Record(GetLastError());
      return WriteResult::Failed;
    }
    if (written < n) {
      // Not taken in time: the line goes whole, no half of it stays queued.
      PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
      stalled_ = true;
      return WriteResult::Dropped;
    }
    stalled_ = false;
    return WriteResult::Written;
  }

  size_t BytesWaiting() override {
    const HANDLE h = handle_.load();
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD errors = 0;  // line errors: cleared by the call, otherwise ignored
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat)) {
      Record(GetLastError());
      return 0;
    }
    return stat.cbInQue;
  }

  size_t Read(void* data, size_t n) override {
    const HANDLE h = handle_.load();
    if (h == INVALID_HANDLE_VALUE || n == 0) return 0;
    // Only bytes already queued are asked for, so this returns at once.
    DWORD got = 0;
    if (!ReadFile(h, data, static_cast<DWORD>(n), &got, nullptr)) {
      Record(GetLastError());
      return 0;
    }
    return got;
  }

  int LastError() const override { return static_cast<int>(lastError_.load()); }

  std::string LastErrorText() const override {
    const DWORD err = lastError_.load();
    if (err == 0) return {};
    return Win32ErrorText(err);
  }

  bool DeviceGone() const override { return gone_.load(); }
  bool Stalled() const override { return stalled_; }

  intptr_t Handle() const override {
    const HANDLE h = handle_.load();
    return h == INVALID_HANDLE_VALUE ? PortInvalid : reinterpret_cast<intptr_t>(h);
  }

 private:
  void Record(DWORD err) {
    lastError_.store(err);
    if (SaysDeviceGone(err)) gone_.store(true);
  }

  std::atomic<HANDLE> handle_{INVALID_HANDLE_VALUE};
  // Under the send lock, as writes and the close are.
  COMMTIMEOUTS saved_{};
  bool haveSaved_ = false;
  bool stalled_ = false;  // the last write was dropped: the adapter takes nothing
  std::atomic<DWORD> lastError_{0};
  std::atomic<bool> gone_{false};
};

}  // namespace

std::unique_ptr<ISerialBackend> MakeSystemSerialBackend() {
  return std::make_unique<Win32SerialBackend>();
}

#endif  // _WIN32
