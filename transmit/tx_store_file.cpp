/*
 * Keeps the transmit table in a text file in the user's configuration folder. FormatKeyStore
 * writes each key of a TMemoryKeyStore as a bracketed path followed by "name"=dword: lines, and
 * ParseKeyStore reads that text back, keeping values of any other form as text.
 * TFileKeyStore::Load fills its memory store from the file, or moves an unreadable file aside, and
 * remembers the text it read. Commit writes the store back, and Saved updates that remembered
 * text, which ChangedSinceLoad and KeepCopy compare against. Claim guards the file with an
 * exclusive lock, and FreeBesideLocation names a separate file for a save that must not replace
 * it.
 */
#include "transmit/tx_store_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "can/hex_text.h"

namespace {

// It starts with ';', so ParseKeyStore skips it like any comment line.
constexpr char FileHeader[] = "; Zorvan Scanner transmit table\n";
constexpr char DwordTag[] = "dword:";
constexpr int DwordDigits = MaxHexDigits;
// Tries at a free name for an unreadable file before the plain one is reused.
constexpr int MaxAsideNames = 100;

// Dropping a trailing '\r' lets files with CRLF line ends parse like LF ones.
std::string Trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

// Exactly the eight digits the store writes.
bool ParseDword(std::string_view s, uint32_t* v) {
  // Anything but the full digit count fails here, for example "7ff", so such a value is kept as
  // text and reads as absent.
  if (s.size() != DwordDigits) return false;
  const auto n = StrictHex(s);
  if (n) *v = *n;
  return n.has_value();
}

std::string SystemText(int err) {
  return std::strerror(err);
}

}  // namespace

// Order of choice: the program's own variable, used as the folder itself; an absolute
// XDG_CONFIG_HOME plus TxStoreFolder; HOME/.config plus TxStoreFolder; otherwise TxStoreFolder
// relative to the working directory.
std::string UserConfigFolder() {
  namespace fs = std::filesystem;
  fs::path dir;
  const char* own = std::getenv(ConfigDirEnv);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (own && *own) {
    dir = own;
  } else if (xdg && *xdg == '/') {  // a relative XDG_CONFIG_HOME is to be ignored
    dir = fs::path(xdg) / TxStoreFolder;
  } else if (home && *home) {
    dir = fs::path(home) / ".config" / TxStoreFolder;
  } else {
    dir = TxStoreFolder;
  }
  return dir.string();
}

std::string TxStoreFilePath() {
  return (std::filesystem::path(UserConfigFolder()) / TxStoreFileName).string();
}

// Keys and values come out in the maps' case-insensitive order, so the same store always formats
// to the same text.
std::string FormatKeyStore(const TMemoryKeyStore& store) {
  std::string text = FileHeader;
  char digits[DwordDigits + 1];
  for (const auto& [path, values] : store.AllKeys()) {
    text += '[' + path + "]\n";
    for (const auto& [name, value] : values) {
      text += '"' + name + "\"=";
      if (value.isInt) {
        // Zero-padded lower-case hex, for example 2047 gives dword:000007ff.
        std::snprintf(digits, sizeof digits, "%08x", value.number);
        text += DwordTag;
        text += digits;
      } else {
        // Text values are written back exactly as ParseKeyStore kept them.
        text += value.text;
      }
      text += '\n';
    }
  }
  return text;
}

// *badLine follows each line read: it keeps the failing line's number on false and is 0 on
// success. A malformed last line with no line break is tolerated only when cutLine is given:
// parsing stops there and its number goes to *cutLine.
bool ParseKeyStore(std::string_view text, TMemoryKeyStore& store, int* badLine, int* cutLine) {
  TMemoryKeyStore::Values* key = nullptr;
  int number = 0;
  if (cutLine) *cutLine = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string line = Trim(text.substr(0, end));
    // The last line of a file that stops without a line break.
    const bool unended = end == std::string_view::npos;
    text = unended ? std::string_view() : text.substr(end + 1);
    ++number;
    *badLine = number;
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      // The size check rejects "[]", so a key needs a non-empty path.
      if (line.back() != ']' || line.size() < 3) {
        if (unended && cutLine) {
          *cutLine = number;
          break;
        }
        return false;
      }
      // A repeated section reopens the same key, and a later value of the same name replaces the
      // earlier one.
      key = &store.AllKeys()[line.substr(1, line.size() - 2)];
      continue;
    }
    // "name"=value, inside a key
    const size_t close = line.find('"', 1);
    // A value line needs an open key, a quoted name and '=' right after the closing quote. For
    // example, "ID"=dword:000007ff gives the name ID and the value dword:000007ff. A name cannot
    // contain a quote.
    if (!key || line[0] != '"' || close == std::string::npos || close + 1 >= line.size() ||
        line[close + 1] != '=') {
      if (unended && cutLine) {
        *cutLine = number;
        break;
      }
      return false;
    }
    const std::string name = line.substr(1, close - 1);
    const std::string value = line.substr(close + 2);
    TMemoryKeyStore::Value v;
    const std::string_view tag = DwordTag;
    if (value.compare(0, tag.size(), tag) == 0 &&
        ParseDword(std::string_view(value).substr(tag.size()), &v.number)) {
      v.isInt = true;
    } else {
      v.isInt = false;  // data of another type: kept, read as absent
      v.text = value;
    }
    (*key)[name] = v;
  }
  *badLine = 0;
  return true;
}

TFileKeyStore::~TFileKeyStore() {
#ifndef _WIN32
  // Closing the descriptor releases the flock taken in Claim.
  if (lockFd_ >= 0) close(lockFd_);  // the lock goes with it
#endif
}

// Every piece of state is reset first, so a repeated Load never mixes with an earlier one. Load
// returns true both for a missing file and for a parsed one, even when the last line was cut off.
bool TFileKeyStore::Load() {
  namespace fs = std::filesystem;
  keys_ = TMemoryKeyStore{};
  notice_.clear();
  leftOut_.clear();
  loadedExists_ = false;
  loadedText_.clear();
  keepOld_ = false;
  keepOldWhy_.clear();
  std::string why;
  std::error_code dirEc;
  if (fs::is_directory(path_, dirEc)) {
    why = SystemText(EISDIR);
  } else {
    // The stream need not set errno, so it is cleared first. An open failure with no errno or
    // ENOENT counts as "nothing stored" only if the file really is absent.
    errno = 0;
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
      if (errno == ENOENT || errno == 0) {
        std::error_code ec;
        if (!fs::exists(path_, ec)) return true;  // nothing stored yet
      }
      why = SystemText(errno ? errno : EIO);
    } else {
      std::ostringstream text;
      text << in.rdbuf();
      int bad = 0, cut = 0;
      if (in.bad()) {
        why = SystemText(errno ? errno : EIO);
      } else if (!ParseKeyStore(text.str(), keys_, &bad, &cut)) {
        why = "line " + std::to_string(bad) + " is not understood";
      } else {
        loadedExists_ = true;
        // Kept so that ChangedSinceLoad and KeepCopy can compare against it byte for byte.
        loadedText_ = text.str();
        if (cut != 0) {
          leftOut_.push_back("line " + std::to_string(cut) +
                             ", the last of the file, is cut off and not understood");
        }
        return true;
      }
    }
  }
  // Kept for the user under another name; the table starts afresh.
  keys_ = TMemoryKeyStore{};
  std::string aside = path_ + UnreadableSuffix;
  std::error_code ec;
  // The names tried are the suffixed name, then ".2" up to ".100" after it. If all are taken, the
  // last one tried is used.
  for (int i = 2; i <= MaxAsideNames && fs::exists(aside, ec); ++i) {
    aside = path_ + UnreadableSuffix + "." + std::to_string(i);
  }
  fs::rename(path_, aside, ec);
  if (ec) {
    // keepOld_ makes Commit refuse to write to this path.
    keepOld_ = true;
    keepOldWhy_ = "the unreadable file there could not be moved aside.";
    notice_ = "The stored transmit table " + path_ + " could not be read (" + why +
              ") nor moved aside (" + ec.message() + "); it will not be overwritten.";
  } else {
    notice_ = "The stored transmit table " + path_ + " could not be read (" + why +
              "). It was moved to " + aside + "; the table starts with the default line.";
  }
  // Load returns false even after a successful move, so the caller shows notice_.
  return false;
}

bool TFileKeyStore::Commit() {
  namespace fs = std::filesystem;
  error_.clear();
  const std::string failed = "The transmit table could not be saved to " + target_ + ": ";
  // Only saving over the original file is refused. After SaveBeside points target_ elsewhere,
  // Commit goes ahead.
  if (keepOld_ && target_ == path_) {
    error_ = failed + keepOldWhy_;
    return false;
  }
  const std::string text = FormatKeyStore(keys_);
  const fs::path target(target_);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) {
    error_ = failed + ec.message() + ".";
    return false;
  }
#ifndef _WIN32
  // A new file beside the old one, flushed to the disk and then renamed over
  // it: a crash or a full disk leaves either the old table or the new one.
  std::string temp = target_ + ".XXXXXX";
  // mkstemp fills in the X's with a unique name and creates the file for this process alone.
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error_ = failed + SystemText(errno) + ".";
    return false;
  }
  size_t done = 0;
  int err = 0;
  // write may write only part of the text, so the loop continues from done. EINTR is retried.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Syncing before the rename means the name never points at data that has not reached the disk.
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(temp.c_str(), target_.c_str()) != 0) err = errno;
  if (err) {
    // On any failure the temporary file is removed, and the old table stays as it was.
    unlink(temp.c_str());
    error_ = failed + SystemText(err) + ".";
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  // Syncing the folder is best effort: the new table is already in place, so failures here are
  // ignored.
  const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  Saved(text);
  return true;
#else
  const std::string temp = target_ + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      error_ = failed + SystemText(errno ? errno : EIO) + ".";
      return false;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    error_ = failed + ec.message() + ".";
    return false;
  }
  Saved(text);
  return true;
#endif
}

// A save to a location beside the store leaves loadedText_ alone, so ChangedSinceLoad still
// compares the main file with what Load found.
void TFileKeyStore::Saved(const std::string& text) {
  // What this store wrote is what a later save compares with.
  if (target_ != path_) return;
  loadedExists_ = true;
  loadedText_ = text;
}

bool TFileKeyStore::Claim() {
#ifndef _WIN32
  namespace fs = std::filesystem;
  const fs::path file(path_);
  std::error_code ec;
  // The folder comes first, so that a copy started second always finds the
  // first one's lock.
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  if (lockFd_ < 0) {
    // O_CLOEXEC keeps child processes from inheriting the lock. The descriptor stays open, so the
    // lock lasts until the store is destroyed or the process ends.
    lockFd_ = open((path_ + LockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return true;  // nothing to tell by
  }
  if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return true;
  // Only EWOULDBLOCK means another process holds the lock. Any other flock error closes the
  // descriptor and still returns true.
  const bool held = errno == EWOULDBLOCK;
  close(lockFd_);
  lockFd_ = -1;
  return !held;
#else
  return true;  // on Windows the registry store claims its key
#endif
}

namespace {

bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  *text = s.str();
  return true;
}

}  // namespace

// The names tried are the kept-suffix name, then ".2" up to ".100". An existing file whose text
// equals loadedText_ is reused, so repeated calls do not pile up copies. Names that differ or
// cannot be checked are skipped.
std::string TFileKeyStore::KeepCopy(std::string* error) {
  namespace fs = std::filesystem;
  std::string why = "nothing was loaded";
  if (loadedExists_) {
    for (int i = 1; i <= MaxAsideNames; ++i) {
      std::string name = path_ + KeptSuffix;
      if (i > 1) name += "." + std::to_string(i);
      std::error_code ec;
      if (fs::exists(name, ec) || ec) {
        std::string there;
        if (!ec && ReadWhole(name, &there) && there == loadedText_) return name;
        continue;
      }
      errno = 0;
      std::ofstream out(name, std::ios::binary | std::ios::trunc);
      if (!out.is_open()) {
        why = name + ": " + SystemText(errno ? errno : EIO);
        break;
      }
      out << loadedText_;
      out.flush();
      if (out) return name;
      why = name + ": " + SystemText(errno ? errno : EIO);
      out.close();
      // Removes the partly written copy before reporting the failure.
      fs::remove(name, ec);  // the part written
      break;
    }
  }
  // Any failure, including nothing having been loaded, blocks later commits to the original file.
  keepOld_ = true;
  keepOldWhy_ = "what loading left out could not be kept in a copy (" + why +
                "), so the file is not replaced.";
  if (error) *error = why;
  return {};
}

bool TFileKeyStore::ChangedSinceLoad() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // For example, a file absent at Load and still absent is unchanged, while one created since then
  // counts as changed.
  const bool exists = fs::exists(path_, ec);
  if (ec) return true;  // cannot tell: ask rather than overwrite
  if (exists != loadedExists_) return true;
  if (!exists) return false;
  std::string now;
  return !ReadWhole(path_, &now) || now != loadedText_;
}

// For a store named table.cfg this tries table-2.cfg, table-3.cfg and so on. If every name is
// taken, the last candidate is returned.
std::string TFileKeyStore::FreeBesideLocation() {
  namespace fs = std::filesystem;
  const fs::path file(path_);
  const std::string stem = file.stem().string();
  const std::string ext = file.extension().string();
  fs::path candidate;
  for (int n = 2; n <= MaxAsideNames + 1; ++n) {
    candidate = file.parent_path() / (stem + "-" + std::to_string(n) + ext);
    std::error_code ec;
    if (!fs::exists(candidate, ec) && !ec) break;
  }
  return candidate.string();
}

#ifndef _WIN32
std::unique_ptr<ITxUserStore> MakeUserTxStore() {
  return std::make_unique<TFileKeyStore>(TxStoreFilePath());
}
#endif
