#include "trace/scratch_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "trace/trace_io.h"

#ifdef _WIN32
#include <windows.h>

#include "link/win32_text.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace {

// Writes go to the file in pieces this large.
constexpr size_t BufferBytes = 1 << 20;

uint64_t PageBytes() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  const long n = sysconf(_SC_PAGESIZE);
  return n > 0 ? static_cast<uint64_t>(n) : 4096;
#endif
}

}  // namespace

TScratchFile::TScratchFile() = default;

TScratchFile::~TScratchFile() {
  Close();
}

bool TScratchFile::Fail(const std::string& what, int error) {
  if (why_.empty()) {
#ifdef _WIN32
    why_ = what + ": " + Win32ErrorText(static_cast<unsigned long>(error));
#else
    why_ = what + ": " + SystemReason(error);
#endif
  }
  return false;
}

bool TScratchFile::Create(const std::string& folder, std::string* why) {
  Close();
  folder_ = folder;
  why_.clear();
  size_ = 0;
  used_ = 0;
#ifdef _WIN32
  // A name of our own: the process and a count, so two views of one
  // program never meet.
  static std::atomic<unsigned> made{0};
  const std::string name = folder + "\\zorvan-trace-" + std::to_string(GetCurrentProcessId()) +
                           "-" + std::to_string(made.fetch_add(1)) + ".tmp";
  HANDLE h =
      CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail(folder, static_cast<int>(GetLastError()));
    if (why) *why = why_;
    return false;
  }
  file_ = h;
#else
  std::string name = folder + "/zorvan-trace-XXXXXX";
  // Close-on-exec: a program the window starts never holds it open.
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    Fail(folder, errno);
    if (why) *why = why_;
    return false;
  }
  // Nameless from here on: the space comes back when the descriptor
  // closes, however the program ends.
  unlink(name.c_str());
#endif
  buf_.reset(new char[BufferBytes]);
  return true;
}

bool TScratchFile::Spill() {
  if (!why_.empty()) return false;
  const char* p = buf_.get();
  size_t left = used_;
  while (left > 0) {
#ifdef _WIN32
    DWORD wrote = 0;
    if (!WriteFile(static_cast<HANDLE>(file_), p, static_cast<DWORD>(left), &wrote, nullptr))
      return Fail(folder_, static_cast<int>(GetLastError()));
    const size_t n = wrote;
#else
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Fail(folder_, w < 0 ? errno : ENOSPC);
    const auto n = static_cast<size_t>(w);
#endif
    p += n;
    left -= n;
  }
  used_ = 0;
  return true;
}

bool TScratchFile::Append(const void* data, size_t n) {
  if (!why_.empty() || !buf_) return false;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    if (used_ == BufferBytes && !Spill()) return false;
    const size_t take = std::min(n, BufferBytes - used_);
    std::memcpy(buf_.get() + used_, p, take);
    used_ += take;
    size_ += take;
    p += take;
    n -= take;
  }
  return true;
}

bool TScratchFile::Map(std::string* why) {
  auto fail = [&] {
    if (why) *why = why_;
    return false;
  };
  if (!buf_ || !Spill()) return fail();
  buf_.reset();
  if (size_ == 0) return true;
#ifdef _WIN32
  HANDLE m = CreateFileMappingW(static_cast<HANDLE>(file_), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!m) {
    Fail(folder_, static_cast<int>(GetLastError()));
    return fail();
  }
  mapping_ = m;
  void* at = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  if (!at) {
    Fail(folder_, static_cast<int>(GetLastError()));
    return fail();
  }
  data_ = static_cast<const uint8_t*>(at);
#else
  void* at = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
  if (at == MAP_FAILED) {
    Fail(folder_, errno);
    return fail();
  }
  data_ = static_cast<const uint8_t*>(at);
#endif
  return true;
}

void TScratchFile::Release(uint64_t offset, uint64_t n) const {
  if (!data_ || offset >= size_) return;
  static const uint64_t page = PageBytes();
  // Whole pages inside the range only: a page shared with bytes still in
  // use is left alone.
  const uint64_t from = (offset + page - 1) / page * page;
  const uint64_t to = std::min(offset + n, size_) / page * page;
  if (to <= from) return;
  void* at = const_cast<uint8_t*>(data_ + from);
#ifdef _WIN32
  // On pages that were never locked this takes them out of the working set.
  VirtualUnlock(at, static_cast<SIZE_T>(to - from));
#else
  // A read-only file mapping: the pages are read again from the file cache.
  madvise(at, to - from, MADV_DONTNEED);
#endif
}

void TScratchFile::Close() {
#ifdef _WIN32
  if (data_) UnmapViewOfFile(data_);
  if (mapping_) CloseHandle(static_cast<HANDLE>(mapping_));
  if (file_) CloseHandle(static_cast<HANDLE>(file_));
  mapping_ = nullptr;
  file_ = nullptr;
#else
  if (data_) munmap(const_cast<uint8_t*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
#endif
  data_ = nullptr;
  buf_.reset();
  used_ = 0;
}
