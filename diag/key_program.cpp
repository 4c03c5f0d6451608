#include "diag/key_program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "diag/uds_text.h"

#ifdef _WIN32
#include <windows.h>

#include "link/win32_text.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

// A key program prints a few bytes; more than this is no key.
constexpr size_t OutputMax = 4096;

using Clock = std::chrono::steady_clock;

std::string HexRun(const std::vector<uint8_t>& bytes) {
  std::string s = HexBytes(bytes);
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

#ifndef _WIN32
// What is left of the time limit, for one poll: at most a second.
int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}
#endif

std::string TimedOut(const std::string& program, int timeoutMs) {
  return "key program " + program + " gave no key within " + std::to_string(timeoutMs) +
         " ms (stopped)";
}

// The key in what the program printed; the same on every system.
bool ParseKey(const std::string& program, std::string out, std::vector<uint8_t>* key,
              std::string* why) {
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

}  // namespace

std::string QuoteWindowsArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are plain unless a quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
  return out;
}

#ifndef _WIN32

bool RunKeyProgram(const std::string& program, uint8_t level, const std::vector<uint8_t>& seed,
                   std::vector<uint8_t>* key, std::string* why, int timeoutMs) {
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
  // Read until the program closes its output, within the time limit.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string out;
  bool late = false;
  char buf[256];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (Clock::now() < deadline) continue;
      late = true;
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < OutputMax) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (late) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (late) {
    *why = TimedOut(program, timeoutMs);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "key program " + program + " failed (" +
           (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                              : std::string("ended by a signal")) +
           ")";
    return false;
  }
  return ParseKey(program, std::move(out), key, why);
}

#else

namespace {

struct HandleCloser {
  HANDLE h = nullptr;
  ~HandleCloser() {
    if (h) ::CloseHandle(h);
  }
};

}  // namespace

bool RunKeyProgram(const std::string& program, uint8_t level, const std::vector<uint8_t>& seed,
                   std::vector<uint8_t>* key, std::string* why, int timeoutMs) {
  // The program's name as given: with a directory it is the file to start;
  // a bare name is looked for by the system (the program's folder, the
  // current one, the system's, PATH; ".exe" added), as posix_spawnp does.
  const bool hasDirectory = program.find_first_of("/\\:") != std::string::npos;
  std::wstring application = Widen(program);
  std::wstring commandLine =
      Widen(QuoteWindowsArgument(program) + ' ' + HexRun({level}) + ' ' + HexRun(seed));

  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  HandleCloser readEnd, writeEnd;
  if (!::CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0) ||
      !::SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0)) {
    *why = "key program: " + Win32ErrorText(::GetLastError());
    return false;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = writeEnd.h;
  si.hStdError = nullptr;
  PROCESS_INFORMATION pi{};
  // No console window of its own when the window (a GUI program) runs it.
  if (!::CreateProcessW(hasDirectory ? application.c_str() : nullptr, commandLine.data(), nullptr,
                        nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    *why = "key program " + program + ": " + Win32ErrorText(::GetLastError());
    return false;
  }
  HandleCloser process{pi.hProcess}, thread{pi.hThread};
  ::CloseHandle(writeEnd.h);
  writeEnd.h = nullptr;

  // The pipe is looked into, never read blindly: a program that neither
  // prints nor ends is stopped at the deadline.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string out;
  char buf[256];
  auto drain = [&] {
    for (;;) {
      DWORD waiting = 0;
      if (!::PeekNamedPipe(readEnd.h, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)
        return;
      DWORD n = 0;
      if (!::ReadFile(readEnd.h, buf, std::min<DWORD>(waiting, sizeof buf), &n, nullptr) || n == 0)
        return;
      if (out.size() < OutputMax) out.append(buf, n);
    }
  };
  for (;;) {
    drain();
    const DWORD w = ::WaitForSingleObject(process.h, 10);
    if (w == WAIT_OBJECT_0) break;
    if (Clock::now() >= deadline) {
      ::TerminateProcess(process.h, 1);
      ::WaitForSingleObject(process.h, 1000);
      *why = TimedOut(program, timeoutMs);
      return false;
    }
  }
  drain();
  DWORD code = 0;
  ::GetExitCodeProcess(process.h, &code);
  if (code != 0) {
    *why = "key program " + program + " failed (exit status " + std::to_string(code) + ")";
    return false;
  }
  return ParseKey(program, std::move(out), key, why);
}

#endif
