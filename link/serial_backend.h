// The platform seam under the serial port: open by name, exclusive; write
// within a time bound; count and read the bytes the driver has queued. The
// port's own settings are given back as found when it closes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

// A write the port would not take within this time is dropped: a wedged
// adapter must never hold the sending thread (and with it the send lock or
// the window) for longer.
inline constexpr int WriteTimeoutMs = 500;

enum class WriteResult {
  Written,  // the driver took all bytes
  Failed,   // the system refused the write (LastError, DeviceGone)
  Dropped,  // not taken within WriteTimeoutMs; none of the bytes stays queued
};

class ISerialBackend {
 public:
  virtual ~ISerialBackend() = default;

  // Opens the port exclusively for reading and writing and drops whatever
  // both queues hold. On failure returns false and leaves the reason in
  // LastError().
  virtual bool Open(std::string_view name) = 0;
  // Lets what was accepted for sending leave first, waiting at most
  // WriteTimeoutMs; drops it only when the adapter was already given up on
  // (Stalled) or took nothing in that time.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Writes all bytes, waiting at most WriteTimeoutMs for the driver to take
  // them. A failure is recorded (LastError, DeviceGone). Once a write was
  // dropped, later ones may be dropped at once until the port takes data again.
  virtual WriteResult Write(const void* data, size_t n) = 0;
  // Bytes waiting in the driver's input queue; 0 when the query fails.
  virtual size_t BytesWaiting() = 0;
  // Reads at most n bytes that are already queued; never blocks.
  virtual size_t Read(void* data, size_t n) = 0;
  // Waits until bytes are waiting in the input queue (true) or timeoutUs has
  // passed (false; a device that has gone sends nothing more). Reads
  // nothing. This default asks BytesWaiting every millisecond; a backend
  // that can wait on its handle does better.
  virtual bool WaitInput(int64_t timeoutUs) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + microseconds(timeoutUs);
    for (;;) {
      if (BytesWaiting() > 0) return true;
      const auto now = steady_clock::now();
      if (now >= until) return false;
      std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, milliseconds(1)));
    }
  }

  // The system's error code of the last failed operation (errno on POSIX,
  // GetLastError on Windows), 0 when none.
  virtual int LastError() const = 0;
  // The system's text for LastError().
  virtual std::string LastErrorText() const = 0;
  // True once a read or write said the device has gone (unplugged).
  virtual bool DeviceGone() const = 0;
  // True from a dropped write until the port is seen taking data again; a
  // line may be written meanwhile. Asked under the send lock. A backend that
  // cannot tell says false.
  virtual bool Stalled() const { return false; }
  // An integer standing for the open handle, PortInvalid when closed.
  virtual intptr_t Handle() const = 0;
};

inline constexpr intptr_t PortInvalid = -1;

// The name the Win32 backend opens for a port name: names of 5 or more
// characters get the device-namespace prefix ("COM12" -> "\\.\COM12"),
// shorter ones ("COM3") stay as they are.
inline std::string Win32DeviceName(std::string_view name) {
  std::string s;
  if (name.size() >= 5) s = "\\\\.\\";
  s.append(name);
  return s;
}

// The backend of this platform: termios on POSIX, Win32 on Windows.
std::unique_ptr<ISerialBackend> MakeSystemSerialBackend();
