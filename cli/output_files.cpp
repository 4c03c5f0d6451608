#include "cli/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr int WriteAccess = 2;
constexpr int OpenFlags = _O_WRONLY | _O_CREAT | _O_BINARY;
constexpr int ExclusiveFlag = _O_EXCL;
constexpr int NewFileMode = _S_IREAD | _S_IWRITE;
int Access(const char* path) {
  return ::_access(path, WriteAccess);
}
int OpenFile(const char* path, int flags) {
  return ::_open(path, flags, NewFileMode);
}
int Truncate(int fd) {
  return ::_chsize_s(fd, 0) == 0 ? 0 : -1;
}
int CloseFd(int fd) {
  return ::_close(fd);
}
std::FILE* Stream(int fd) {
  return ::_fdopen(fd, "wb");
}
#else
constexpr int OpenFlags = O_WRONLY | O_CREAT | O_CLOEXEC;
constexpr int ExclusiveFlag = O_EXCL;
constexpr mode_t NewFileMode = 0666;  // less the user's umask, as any new file
int Access(const char* path) {
  return ::access(path, W_OK);
}
int OpenFile(const char* path, int flags) {
  return ::open(path, flags, NewFileMode);
}
int Truncate(int fd) {
  return ::ftruncate(fd, 0);
}
int CloseFd(int fd) {
  return ::close(fd);
}
std::FILE* Stream(int fd) {
  return ::fdopen(fd, "wb");
}
#endif

std::string Reason(const std::string& path, int err) {
  return path + ": " + std::strerror(err);
}

std::string ExistsText(const std::string& path) {
  return path + ": the file exists; give --overwrite to replace it";
}

}  // namespace

bool CheckOutputFiles(const std::vector<std::string>& paths, bool overwrite, std::string* why) {
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    std::error_code ec;
    const fs::path p(path);
    const fs::path canonical = fs::weakly_canonical(p, ec);
    for (size_t j = 0; j < i; ++j) {
      // Two names of one file would write it twice over.
      std::error_code ecj;
      const fs::path other = fs::weakly_canonical(paths[j], ecj);
      if (paths[j] == path || (!ec && !ecj && other == canonical)) {
        *why = path + ": given twice";
        return false;
      }
    }
    const fs::file_status st = fs::status(p, ec);
    if (fs::exists(st)) {
      if (fs::is_directory(st)) {
        *why = Reason(path, EISDIR);
        return false;
      }
      if (!overwrite) {
        *why = ExistsText(path);
        return false;
      }
      if (Access(path.c_str()) != 0) {
        *why = Reason(path, errno);
        return false;
      }
      continue;
    }
    // A new file: its folder must be there and let us create it.
    const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const fs::file_status dir = fs::status(parent, ec);
    if (!fs::exists(dir)) {
      *why = Reason(path, ENOENT);
      return false;
    }
    if (!fs::is_directory(dir)) {
      *why = Reason(path, ENOTDIR);
      return false;
    }
    if (Access(parent.string().c_str()) != 0) {
      *why = Reason(path, errno);
      return false;
    }
  }
  return true;
}

std::optional<std::vector<std::FILE*>> OpenOutputFiles(const std::vector<std::string>& paths,
                                                       bool overwrite, std::string* why) {
  std::vector<int> fds;
  std::vector<bool> created;
  auto undo = [&] {
    for (size_t i = 0; i < fds.size(); ++i) {
      CloseFd(fds[i]);
      if (created[i]) std::remove(paths[i].c_str());
    }
    return std::nullopt;
  };
  for (const std::string& path : paths) {
    // Tried as a new file first, so a file that appears meanwhile is never
    // taken over without --overwrite.
    int fd = OpenFile(path.c_str(), OpenFlags | ExclusiveFlag);
    bool isNew = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
      if (!overwrite) {
        *why = ExistsText(path);
        return undo();
      }
      fd = OpenFile(path.c_str(), OpenFlags);
    }
    if (fd < 0) {
      *why = Reason(path, errno);
      return undo();
    }
    fds.push_back(fd);
    created.push_back(isNew);
  }
  // Every output is open: only now is an existing one emptied.
  for (size_t i = 0; i < fds.size(); ++i) {
    struct stat st {};
    if (!created[i] && ::fstat(fds[i], &st) == 0 && S_ISREG(st.st_mode) && Truncate(fds[i]) != 0) {
      *why = Reason(paths[i], errno);
      return undo();
    }
  }
  std::vector<std::FILE*> files;
  for (size_t i = 0; i < fds.size(); ++i) {
    std::FILE* f = Stream(fds[i]);
    if (!f) {
      *why = Reason(paths[i], errno);
      for (std::FILE* done : files) std::fclose(done);
      for (size_t j = files.size(); j < fds.size(); ++j) CloseFd(fds[j]);
      return std::nullopt;
    }
    files.push_back(f);
  }
  return files;
}
