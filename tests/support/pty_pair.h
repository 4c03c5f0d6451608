// PtyPair: a pseudo-terminal standing in for the adapter's port. The test
// plays the adapter on the master side; the code under test opens SlavePath()
// like a real serial device.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    slave_ = name;
    // Termios set on the master apply to the slave: raw, so nothing the test
    // writes is echoed or translated before the code under test opens it.
    termios tio{};
    if (::tcgetattr(master_, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::tcsetattr(master_, TCSANOW, &tio);
    }
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0 && !slave_.empty(); }
  const std::string& SlavePath() const { return slave_; }
  int MasterFd() const { return master_; }

  // Writes all bytes as the adapter would send them.
  bool Send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      done += static_cast<size_t>(w);
    }
    return true;
  }

  // What the code under test wrote: reads until n bytes have come or
  // timeoutMs has passed without any.
  std::string Receive(size_t n, int timeoutMs = 2000) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, timeoutMs) <= 0 || !(pfd.revents & POLLIN)) break;
      const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }

  // Everything that arrives within ms milliseconds (for "nothing was written").
  std::string ReceiveFor(int ms) {
    std::string out;
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd pfd{master_, POLLIN, 0};
      const int r0 = ::poll(&pfd, 1, static_cast<int>(left));
      if (r0 <= 0) continue;
      if (!(pfd.revents & POLLIN)) {  // no slave open: the master sees a hang-up
        ::usleep(1000);
        continue;
      }
      const ssize_t r = ::read(master_, buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }

  // The adapter vanishes: the slave side sees a hang-up.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};
