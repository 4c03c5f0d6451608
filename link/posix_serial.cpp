// termios backend: raw 8-bit, no echo, no CR/NL translation, software flow
// control off both ways (XON/XOFF must reach the line assembler), exclusive,
// non-blocking reads. The line speed stays as the driver holds it.
// Port names are device paths, opened as given.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "link/serial_backend.h"

namespace {

bool SaysDeviceGone(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE;
}

class PosixSerialBackend final : public ISerialBackend {
 public:
  ~PosixSerialBackend() override { Close(); }

  bool Open(std::string_view name) override {
    Close();
    gone_.store(false);
    const std::string path(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    // A second opener is refused while we hold the port. TIOCEXCL keeps out
    // other programs but not a privileged one; the lock also covers that
    // case between programs that take it (as serial tools commonly do).
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
      const int err = errno;
      ::close(fd);
      return Fail(err);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno == EWOULDBLOCK ? EBUSY : errno;
      ::close(fd);
      return Fail(err);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
      const speed_t ispeed = ::cfgetispeed(&tio), ospeed = ::cfgetospeed(&tio);
      ::cfmakeraw(&tio);
      tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
      tio.c_cflag |= CREAD | CLOCAL;
      tio.c_cc[VMIN] = 0;
      tio.c_cc[VTIME] = 0;
      ::cfsetispeed(&tio, ispeed);
      ::cfsetospeed(&tio, ospeed);
      if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int err = errno;
        ::close(fd);
        return Fail(err);
      }
    } else if (errno != ENOTTY) {
      const int err = errno;
      ::close(fd);
      return Fail(err);
    }
    // Whatever either queue held belongs to an earlier session.
    ::tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    lastError_ = 0;
    return true;
  }

  void Close() override {
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
      ::ioctl(fd, TIOCNXCL);
      ::close(fd);  // also drops the lock
    }
  }

  bool IsOpen() const override { return fd_.load() >= 0; }

  void Write(const void* data, size_t n) override {
    const int fd = fd_.load();
    if (fd < 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    if (n == 0) {
      // A write of nothing still tells a vanished device.
      if (::write(fd, p, 0) < 0) Record(errno);
      return;
    }
    while (done < n) {
      const ssize_t w = ::write(fd, p + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The descriptor is non-blocking for reads; a write waits here until
        // the driver takes the bytes, as a blocking write would.
        pollfd pfd{fd, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, -1);
        if (r < 0 && errno != EINTR) return Record(errno);
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLOUT))
          return Record(EIO);
        continue;
      }
      return Record(w < 0 ? errno : EIO);
    }
  }

  size_t BytesWaiting() override {
    const int fd = fd_.load();
    if (fd < 0) return 0;
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) {
      Record(errno);
      return 0;
    }
    if (n == 0) CheckHangup(fd);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  size_t Read(void* data, size_t n) override {
    const int fd = fd_.load();
    if (fd < 0 || n == 0) return 0;
    for (;;) {
      const ssize_t r = ::read(fd, data, n);
      if (r > 0) return static_cast<size_t>(r);
      if (r < 0 && errno == EINTR) continue;
      // With VMIN = VTIME = 0 a tty answers 0 when nothing is there; that is
      // no sign of a vanished device (a hang-up shows as EIO or in the poll).
      if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      Record(errno);
      return 0;
    }
  }

  int LastError() const override { return lastError_; }
  std::string LastErrorText() const override {
    return lastError_ ? std::string(std::strerror(lastError_)) : std::string();
  }
  bool DeviceGone() const override { return gone_.load(); }
  intptr_t Handle() const override {
    const int fd = fd_.load();
    return fd >= 0 ? fd : PortInvalid;
  }

 private:
  bool Fail(int err) {
    lastError_ = err;
    return false;
  }
  void Record(int err) {
    lastError_ = err;
    if (SaysDeviceGone(err)) gone_.store(true);
  }
  // FIONREAD says 0 both when idle and when the other end has gone; a poll
  // tells the two apart without reading.
  void CheckHangup(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) Record(EIO);
  }

  // Atomic so that IsOpen and Handle may be asked from any thread; writes and
  // the close are serialised by the port's send lock.
  std::atomic<int> fd_{-1};
  std::atomic<int> lastError_{0};
  std::atomic<bool> gone_{false};
};

}  // namespace

std::unique_ptr<ISerialBackend> MakeSystemSerialBackend() {
  return std::make_unique<PosixSerialBackend>();
}

#endif  // !_WIN32
