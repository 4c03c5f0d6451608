#include "sim/adapter_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// While the host has the slave closed, look for it coming back this often.
constexpr int64_t AbsentRecheckNs = 20'000'000;
// The longest sleep with nothing to do; Stop and the injections wake it sooner.
constexpr int64_t IdleWaitNs = 1'000'000'000;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Replaces path with a symbolic link to target, but never a regular file.
bool MakeLink(const std::string& path, const std::string& target, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      if (error) *error = path + ": exists and is not a symbolic link";
      return false;
    }
    ::unlink(path.c_str());
  }
  if (::symlink(target.c_str(), path.c_str()) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void CloseBoth(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

AdapterSim::AdapterSim(SimConfig config) : config_(std::move(config)) {}

AdapterSim::~AdapterSim() {
  Stop();
}

int64_t AdapterSim::NowNs() const {
  return SteadyNs() - t0Ns_;
}

bool AdapterSim::OpenPty(std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) return fail("posix_openpt");
  char name[128];
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return fail("pseudo-terminal setup");
  }
  // Raw on the slave side (termios calls on the master act on it): no echo,
  // no CR/LF translation, XON/XOFF passed through as data.
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (!config_.linkPath.empty() && !MakeLink(config_.linkPath, name, error)) {
    ::close(fd);
    return false;
  }
  masterFd_ = fd;
  slavePath_ = name;
  return true;
}

bool AdapterSim::Start(std::string* error) {
  if (running_.load()) return true;
  if (config_.profile == SimProfile::Flood && config_.floodIds <= 0) {
    if (error) *error = "the flood needs at least one identifier";
    return false;
  }
  std::lock_guard lock(mu_);
  if (::pipe(wakeFds_) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  for (int fd : wakeFds_) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  FILE* log = nullptr;
  if (!config_.hostLogPath.empty()) {
    log = std::fopen(config_.hostLogPath.c_str(), "w");
    if (!log) {
      if (error) *error = config_.hostLogPath + ": " + std::strerror(errno);
      CloseBoth(wakeFds_);
      return false;
    }
    std::setvbuf(log, nullptr, _IOLBF, 0);
  }
  if (!OpenPty(error)) {
    if (log) std::fclose(log);
    CloseBoth(wakeFds_);
    return false;
  }
  log_ = log;
  core_ = std::make_unique<TAdapterCore>(config_);
  t0Ns_ = SteadyNs();
  if (log_) {
    const int64_t wallStartNs = WallNs();
    core_->onHostFrame = [this, wallStartNs](const SimHostFrame& f) {
      std::fprintf(log_, "%s\n", CandumpLine(f, wallStartNs + f.timeNs).c_str());
    };
  }
  stop_.store(false);
  running_.store(true);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void AdapterSim::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  Wake();
  thread_.join();
  running_.store(false);
  std::lock_guard lock(mu_);
  // Frames whose time on the bus is over by now went out: log them too,
  // though the serving thread stopped before it came round to them.
  core_->Advance(NowNs());
  hangupDone_.notify_all();
  if (masterFd_ >= 0) ::close(masterFd_);
  masterFd_ = -1;
  CloseBoth(wakeFds_);
  if (!config_.linkPath.empty()) {
    char target[256];
    const ssize_t n = ::readlink(config_.linkPath.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == slavePath_) {
      ::unlink(config_.linkPath.c_str());
    }
  }
  if (log_) {
    core_->onHostFrame = nullptr;
    std::fclose(log_);
    log_ = nullptr;
  }
}

void AdapterSim::Wake() {
  if (wakeFds_[1] < 0) return;
  const char b = 1;
  // A full pipe already means "wake up".
  [[maybe_unused]] const ssize_t w = ::write(wakeFds_[1], &b, 1);
}

// The adapter vanishes: the host's port dies, a new one appears. Caller
// holds mu_; false when no new pseudo-terminal could be made.
bool AdapterSim::HangUp() {
  ::close(masterFd_);
  masterFd_ = -1;
  std::string err;
  const bool ok = OpenPty(&err);
  if (ok) {
    core_->Replug();
  } else {
    std::fprintf(stderr, "zorvan-adapter-sim: cannot reopen: %s\n", err.c_str());
  }
  ++hangups_;
  hangupDone_.notify_all();
  return ok;
}

void AdapterSim::Serve() {
  char in[4096];
  int64_t absentSince = 0;
  while (!stop_.load()) {
    pollfd fds[2];
    nfds_t nfds = 1;
    fds[0] = {wakeFds_[0], POLLIN, 0};
    int64_t waitNs;
    {
      std::lock_guard lock(mu_);
      TAdapterCore& c = *core_;
      if (c.TakeHangUp() && !HangUp()) {
        stop_.store(true);
        break;
      }
      const int64_t t = NowNs();
      c.Advance(t);
      if (!c.HostPresent() && t - absentSince >= AbsentRecheckNs) {
        // Is the slave open again? A poll without POLLHUP tells; so do bytes
        // waiting, from a host that opened, wrote and closed in between.
        pollfd p{masterFd_, POLLIN, 0};
        if (::poll(&p, 1, 0) >= 0 && (!(p.revents & POLLHUP) || (p.revents & POLLIN))) {
          c.HostBack();
        } else {
          absentSince = t;
        }
      }
      waitNs = std::clamp<int64_t>(c.NextEventNs(t) - t, 0, IdleWaitNs);
      if (c.HostPresent()) {
        const short out = c.Output().empty() ? 0 : POLLOUT;
        fds[1] = {masterFd_, static_cast<short>(POLLIN | out), 0};
        nfds = 2;
      } else {
        waitNs = std::min(waitNs, AbsentRecheckNs);
      }
    }
    timespec ts{static_cast<time_t>(waitNs / 1'000'000'000),
                static_cast<long>(waitNs % 1'000'000'000)};
    const int r = ::ppoll(fds, nfds, &ts, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "zorvan-adapter-sim: poll: %s\n", std::strerror(errno));
      break;
    }
    if (fds[0].revents & POLLIN) {
      while (::read(wakeFds_[0], in, sizeof in) > 0) {
      }
    }
    if (nfds < 2) continue;
    const short ev = fds[1].revents;
    bool gone = false;
    if (ev & (POLLIN | POLLHUP | POLLERR)) {
      // After a hang-up every byte the host wrote before its close is read:
      // the read says EIO only once its input is empty. (A slave opened
      // again meanwhile answers EAGAIN instead: the host is back.)
      const bool hungUp = (ev & (POLLHUP | POLLERR)) != 0;
      for (;;) {
        const ssize_t n = ::read(masterFd_, in, sizeof in);
        if (n > 0) {
          std::lock_guard lock(mu_);
          core_->Feed(std::string_view(in, static_cast<size_t>(n)), NowNs());
          if (static_cast<size_t>(n) < sizeof in && !hungUp) break;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        gone = true;  // EIO: the host closed the slave
        break;
      }
    }
    std::lock_guard lock(mu_);
    TAdapterCore& c = *core_;
    if (!gone && (ev & POLLOUT) && !c.Output().empty()) {
      const std::string_view out = c.Output();
      const ssize_t w = ::write(masterFd_, out.data(), out.size());
      if (w > 0) {
        c.Consume(static_cast<size_t>(w));
      } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        gone = true;
      }
    }
    if (gone) {
      c.HostGone();
      absentSince = NowNs();
    }
  }
  running_.store(false);
}

std::string AdapterSim::SlavePath() const {
  std::lock_guard lock(mu_);
  return slavePath_;
}

SimAdapterState AdapterSim::State() const {
  std::lock_guard lock(mu_);
  return core_ ? core_->State() : SimAdapterState{};
}

SimCounters AdapterSim::Counters() const {
  std::lock_guard lock(mu_);
  return core_ ? core_->Counters() : SimCounters{};
}

uint64_t AdapterSim::FramesToHost(uint32_t id, bool ext) const {
  std::lock_guard lock(mu_);
  return core_ ? core_->FramesToHost(id, ext) : 0;
}

std::vector<SimHostFrame> AdapterSim::HostFrames() const {
  std::lock_guard lock(mu_);
  return core_ ? core_->HostFrames() : std::vector<SimHostFrame>{};
}

void AdapterSim::ClearHostFrames() {
  std::lock_guard lock(mu_);
  if (core_) core_->ClearHostFrames();
}

SimMode AdapterSim::BlockMode(uint8_t number) const {
  std::lock_guard lock(mu_);
  const TSimBlock* b = core_ ? core_->Block(number) : nullptr;
  return b ? b->Mode() : SimMode::Off;
}

uint8_t AdapterSim::BlockExpectedSeq(uint8_t number) const {
  std::lock_guard lock(mu_);
  const TSimBlock* b = core_ ? core_->Block(number) : nullptr;
  return b ? b->ExpectedSeq() : 0;
}

std::vector<uint8_t> AdapterSim::BlockMemory(uint8_t number) const {
  std::lock_guard lock(mu_);
  const TSimBlock* b = core_ ? core_->Block(number) : nullptr;
  if (!b) return {};
  return std::vector<uint8_t>(b->Memory().begin(), b->Memory().end());
}

std::vector<uint8_t> AdapterSim::EcuMemory() const {
  std::lock_guard lock(mu_);
  return core_ ? core_->Ecu().Memory() : std::vector<uint8_t>{};
}

void AdapterSim::PowerCycle(uint8_t number, int offMs) {
  {
    std::lock_guard lock(mu_);
    if (core_) core_->PowerCycle(number, NowNs(), offMs);
  }
  Wake();
}

void AdapterSim::InjectFault(SimFault fault) {
  std::unique_lock lock(mu_);
  if (!core_ || !running_.load()) return;
  core_->InjectFault(fault);
  if (fault != SimFault::HangUp) return;
  const uint64_t before = hangups_;
  Wake();
  hangupDone_.wait(lock, [&] { return hangups_ != before || !running_.load(); });
}

void AdapterSim::InjectRaw(std::string_view bytes) {
  {
    std::lock_guard lock(mu_);
    if (core_) core_->InjectRaw(bytes);
  }
  Wake();
}

void AdapterSim::InjectFrame(const T_CANMSG& msg) {
  {
    std::lock_guard lock(mu_);
    if (core_) core_->InjectFrame(msg, NowNs());
  }
  Wake();
}

void AdapterSim::SetTraffic(bool on) {
  {
    std::lock_guard lock(mu_);
    if (core_) core_->SetTraffic(on);
  }
  Wake();
}
