#include "diag/key_program.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "diag/uds_text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

// A key program prints a few bytes; more than this is no key.
constexpr size_t OutputMax = 4096;

#ifndef _WIN32
std::string HexRun(const std::vector<uint8_t>& bytes) {
  std::string s = HexBytes(bytes);
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}
#endif

}  // namespace

#ifndef _WIN32

bool RunKeyProgram(const std::string& program, uint8_t level, const std::vector<uint8_t>& seed,
                   std::vector<uint8_t>* key, std::string* why) {
  const std::string levelText = HexRun({level});
  const std::string seedText = HexRun(seed);
  int fds[2];
  if (::pipe(fds) != 0) {
    *why = std::string("key program: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(levelText.c_str()),
                          const_cast<char*>(seedText.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    *why = "key program " + program + ": " + std::strerror(rc);
    return false;
  }
  std::string out;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < OutputMax) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "key program " + program + " failed (" +
           (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                              : std::string("ended by a signal")) +
           ")";
    return false;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  std::vector<uint8_t> bytes;
  if (out.empty() || !ParseHexBytes(out, &bytes) || bytes.empty()) {
    *why = "key program " + program + " printed no key in hex (\"" + out.substr(0, 80) + "\")";
    return false;
  }
  *key = std::move(bytes);
  return true;
}

#else

bool RunKeyProgram(const std::string& program, uint8_t, const std::vector<uint8_t>&,
                   std::vector<uint8_t>*, std::string* why) {
  *why = "key program " + program + ": not available in the Windows build yet";
  return false;
}

#endif
