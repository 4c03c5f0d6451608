// termios backend: raw 8-bit, no echo, no CR/NL translation, software flow
// control off both ways (XON/XOFF must reach the line assembler), exclusive,
// non-blocking reads, writes bounded in time. The line speed stays as the
// driver holds it, and every setting is given back as found at close.
// Port names are device paths, opened as given; only a terminal is opened.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "link/serial_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a drain of the output queue is looked at.
constexpr int DrainPollMs = 1;
// More than a pseudo-terminal holds: after a first stall, a queue that does
// not show its length counts as read again once this much more went in.
constexpr size_t BlindFillCap = 64 * 1024;

bool SaysDeviceGone(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE;
}

int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Bytes written but not yet sent by the driver; 0 when it cannot say (a
// pseudo-terminal keeps no output queue of its own).
int OutputQueued(int fd) {
  int n = 0;
  return ::ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0 ? n : 0;
}

// Waits until the driver has sent what it holds, or the deadline passes.
bool DrainUntil(int fd, Clock::time_point deadline) {
  while (OutputQueued(fd) > 0) {
    if (MsLeft(deadline) == 0) return false;
    ::poll(nullptr, 0, DrainPollMs);
  }
  return true;
}

class PosixSerialBackend final : public ISerialBackend {
 public:
  ~PosixSerialBackend() override { Close(); }

  bool Open(std::string_view name) override {
    Close();
    gone_.store(false);
    stalled_ = blind_ = false;
    sinceFlush_ = fillMark_ = 0;
    const std::string path(name);
    // Only a terminal is a serial port. A file, a FIFO or a directory is
    // refused before it is opened, so not a byte can land in it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Fail(errno);
    if (!S_ISCHR(st.st_mode)) return Fail(ENOTTY);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    // A device that keeps no terminal settings (/dev/null, say) is no port
    // either; the path may also have changed since the stat.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::tcgetattr(fd, &saved_) != 0) {
      ::close(fd);
      return Fail(ENOTTY);
    }
    // A second opener is refused while we hold the port. TIOCEXCL keeps out
    // other programs but not a privileged one; the lock also covers that
    // case between programs that take it (as serial tools commonly do).
    if (::ioctl(fd, TIOCEXCL) != 0) {
      const int err = errno;
      ::close(fd);
      return Fail(err);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno == EWOULDBLOCK ? EBUSY : errno;
      ::ioctl(fd, TIOCNXCL);
      ::close(fd);
      return Fail(err);
    }
    termios tio = saved_;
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
      ::ioctl(fd, TIOCNXCL);
      ::close(fd);
      return Fail(err);
    }
    // What the adapter sent before belongs to an earlier session. The output
    // side is left alone: a terminal's own queue is empty at open (the last
    // close drained or dropped it), and on a pseudo-terminal a flush would
    // discard the last session's lines from the other side's input.
    ::tcflush(fd, TCIFLUSH);
    fd_ = fd;
    lastError_ = 0;
    return true;
  }

  void Close() override {
    const int fd = fd_.exchange(-1);
    if (fd < 0) return;
    // What was accepted for sending is never thrown away on a normal close:
    // lines on their way get the write time-out to leave the driver. Only an
    // adapter the stall rule has given up on, or one that took nothing for
    // that long, has its queue dropped, as the close would otherwise wait
    // for it. A pseudo-terminal keeps no queue of its own (TIOCOUTQ says 0):
    // its lines already sit in the other side's input and stay readable
    // there after the close, but a flush here would discard them.
    const bool drained =
        !stalled_ && DrainUntil(fd, Clock::now() + std::chrono::milliseconds(WriteTimeoutMs));
    if (!drained) ::tcflush(fd, TCOFLUSH);
    // The port is given back as it was found.
    ::tcsetattr(fd, TCSANOW, &saved_);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);  // also drops the lock
  }

  bool IsOpen() const override { return fd_.load() >= 0; }

  WriteResult Write(const void* data, size_t n) override {
    const int fd = fd_.load();
    if (fd < 0) return WriteResult::Failed;
    const auto* p = static_cast<const uint8_t*>(data);
    if (n == 0) {
      // A write of nothing still tells a vanished device.
      if (::write(fd, p, 0) < 0) return Record(errno);
      return WriteResult::Written;
    }
    // While the adapter takes nothing, a line is tried only when the port has
    // room and, where the driver shows its queue, what went before has left;
    // otherwise it is dropped without a wait.
    if (stalled_ && (!Writable(fd) || (!blind_ && OutputQueued(fd) > 0)))
      return WriteResult::Dropped;
    const auto deadline = Clock::now() + std::chrono::milliseconds(WriteTimeoutMs);
    size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd, p + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The descriptor is non-blocking for reads; a write waits here for
        // the driver to take the bytes, as a blocking write would, but only
        // until the deadline.
        const int left = MsLeft(deadline);
        if (left == 0) return Drop(fd, done);
        pollfd pfd{fd, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, left);
        if (r < 0 && errno != EINTR) return Record(errno);
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLOUT))
          return Record(EIO);
        continue;
      }
      return Record(w < 0 ? errno : EIO);
    }
    sinceFlush_ += n;
    // After a stall the adapter reads again only once a line has left the
    // queue: a flushed queue takes lines even while the adapter reads none.
    // A queue that does not show its length must have taken more than it
    // held when it filled.
    if (stalled_) {
      if (blind_) {
        stalled_ = sinceFlush_ <= fillMark_;
      } else if (DrainUntil(fd, deadline)) {
        stalled_ = false;
      } else {
        return Drop(fd, n);
      }
    }
    return WriteResult::Written;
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

  bool WaitInput(int64_t timeoutUs) override {
    const auto until = Clock::now() + std::chrono::microseconds(timeoutUs);
    for (;;) {
      const int fd = fd_.load();
      if (fd < 0) break;
      const auto ns = std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count());
      const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
      pollfd pfd{fd, POLLIN, 0};
      const int r = ::ppoll(&pfd, 1, &ts, nullptr);
      if (r == 0) return false;
      if (r < 0 && errno == EINTR) continue;
      if (r > 0 && !(pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
      // A hang-up shows at once and for good: only bytes still queued count
      // as input (and asking notes the loss). Sleep the rest rather than
      // spin on it, so too when the poll itself fails.
      if (r > 0 && BytesWaiting() > 0) return true;
      break;
    }
    std::this_thread::sleep_until(until);
    return false;
  }

  int LastError() const override { return lastError_; }
  std::string LastErrorText() const override {
    return lastError_ ? std::string(std::strerror(lastError_)) : std::string();
  }
  bool DeviceGone() const override { return gone_.load(); }
  bool Stalled() const override { return stalled_; }
  intptr_t Handle() const override {
    const int fd = fd_.load();
    return fd >= 0 ? fd : PortInvalid;
  }

 private:
  bool Fail(int err) {
    lastError_ = err;
    return false;
  }
  WriteResult Record(int err) {
    lastError_ = err;
    if (SaysDeviceGone(err)) gone_.store(true);
    return WriteResult::Failed;
  }
  // A line not taken in time goes whole: the part the driver holds is
  // flushed, so no half line reaches the adapter when it reads again.
  // taken: the bytes of this line the driver holds.
  WriteResult Drop(int fd, size_t taken) {
    // Full, yet nothing queued: this driver cannot show its queue (a
    // pseudo-terminal's is the other side's input).
    blind_ = OutputQueued(fd) == 0;
    fillMark_ = std::min(sinceFlush_ + taken, BlindFillCap);
    ::tcflush(fd, TCOFLUSH);
    sinceFlush_ = 0;
    stalled_ = true;
    return WriteResult::Dropped;
  }
  static bool Writable(int fd) {
    pollfd pfd{fd, POLLOUT, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLOUT);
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
  // Under the send lock, as writes and the close are.
  bool stalled_ = false;   // a line was dropped; the adapter has not read since
  bool blind_ = false;     // the driver shows no output queue
  size_t sinceFlush_ = 0;  // bytes taken since the output queue was last emptied
  size_t fillMark_ = 0;    // bytes it took before it was full the last time
  termios saved_{};        // the settings found at open
};

}  // namespace

std::unique_ptr<ISerialBackend> MakeSystemSerialBackend() {
  return std::make_unique<PosixSerialBackend>();
}

#endif  // !_WIN32
