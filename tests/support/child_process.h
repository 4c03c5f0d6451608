// TChild: a program run as a child process with its standard input, output
// and error on pipes, for tests of the command-line programs. Reads wait on a
// condition with a time limit; the child is killed if still running at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

class TChild {
 public:
  explicit TChild(const std::vector<std::string>& argv) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~TChild() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  bool Started() const { return pid_ > 0; }
  void Write(const std::string& s) { (void)!::write(in_, s.data(), s.size()); }

  // Reads both outputs until done() or the time is up; true when done().
  bool ReadUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      if (!Pump(static_cast<int>(left)) && outEof_ && errEof_) return done();
    }
    return true;
  }
  bool OutContains(const std::string& s, int timeoutMs) {
    return ReadUntil([&] { return Out.find(s) != std::string::npos; }, timeoutMs);
  }
  bool ErrContains(const std::string& s, int timeoutMs) {
    return ReadUntil([&] { return Err.find(s) != std::string::npos; }, timeoutMs);
  }

  // Reads everything until the child ends; its exit status, or -1 when it
  // had to be killed after timeoutMs.
  int Wait(int timeoutMs) {
    if (!ReadUntil([&] { return outEof_ && errEof_; }, timeoutMs)) {
      ::kill(pid_, SIGKILL);
    }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    exited_ = true;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }

  std::string Out, Err;

 private:
  // One poll over the open outputs; false when nothing could be read.
  bool Pump(int timeoutMs) {
    pollfd p[2];
    int n = 0;
    if (!outEof_) p[n++] = {out_, POLLIN, 0};
    if (!errEof_) p[n++] = {err_, POLLIN, 0};
    if (n == 0) return false;
    if (::poll(p, static_cast<nfds_t>(n), timeoutMs) <= 0) return false;
    for (int i = 0; i < n; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t got = ::read(p[i].fd, buf, sizeof buf);
      const bool isOut = p[i].fd == out_;
      if (got <= 0) {
        (isOut ? outEof_ : errEof_) = true;
      } else {
        (isOut ? Out : Err).append(buf, static_cast<size_t>(got));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool outEof_ = false, errEof_ = false;
  bool exited_ = false;
};
