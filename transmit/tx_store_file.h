// The per-user file that holds the stored transmit table where there is no
// registry: the keys kept in memory, read from the file once and written
// back whole by an atomic replace, so a failed save leaves the old file.
//
//   ; Zorvan Scanner transmit table
//   [Software\Zorvan_scanner\TX\ID7FF__123]
//   "ID"=dword:000007ff
//   "ex"=dword:00000000
//
// A value of any other form ("name"="text") is kept as data of another type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transmit/tx_store.h"

// Environment variable naming the folder of the store file (tests, benches,
// a second profile); otherwise $XDG_CONFIG_HOME/Zorvan_scanner or
// ~/.config/Zorvan_scanner.
inline constexpr char ConfigDirEnv[] = "ZORVAN_CONFIG_DIR";
inline constexpr char TxStoreFolder[] = "Zorvan_scanner";
inline constexpr char TxStoreFileName[] = "tx_table.reg";
// Appended to the name of a store file that cannot be read when it is moved aside.
inline constexpr char UnreadableSuffix[] = ".unreadable";
// Appended to the name of the copy kept of a store that was not loaded whole.
inline constexpr char KeptSuffix[] = ".kept";
// Appended to the store file's name for the file whose lock says that a
// running copy uses the store (held with flock, so it ends with the process).
inline constexpr char LockSuffix[] = ".lock";

// The per-user folder of what the program keeps between runs, as the
// environment gives it (ConfigDirEnv, XDG_CONFIG_HOME, HOME).
std::string UserConfigFolder();
// The store file's full path in that folder.
std::string TxStoreFilePath();

// The file's text for a store, and back; Parse gives false on a line that is
// neither blank, a comment, a key nor a value of a key, with the line's
// number in *badLine. With cutLine, such a line at the very end of a text
// that does not end in a line break (a file cut off while written) is left
// out instead, and its number given there (0: none).
std::string FormatKeyStore(const TMemoryKeyStore& store);
bool ParseKeyStore(std::string_view text, TMemoryKeyStore& store, int* badLine,
                   int* cutLine = nullptr);

class TFileKeyStore final : public ITxUserStore {
 public:
  explicit TFileKeyStore(std::string path) : path_(std::move(path)), target_(path_) {}
  ~TFileKeyStore() override;
  TFileKeyStore(const TFileKeyStore&) = delete;
  TFileKeyStore& operator=(const TFileKeyStore&) = delete;

  bool OpenKeyCreate(std::string_view path) override { return keys_.OpenKeyCreate(path); }
  bool OpenKeyExisting(std::string_view path) override { return keys_.OpenKeyExisting(path); }
  bool DeleteKeyTree(std::string_view path) override { return keys_.DeleteKeyTree(path); }
  std::vector<std::string> SubkeyNames() override { return keys_.SubkeyNames(); }
  bool ValueExists(std::string_view name) override { return keys_.ValueExists(name); }
  bool ValuePresent(std::string_view name) override { return keys_.ValuePresent(name); }
  uint32_t ReadInt(std::string_view name) override { return keys_.ReadInt(name); }
  bool WriteInt(std::string_view name, uint32_t value) override {
    return keys_.WriteInt(name, value);
  }

  // A missing file is an empty store. A file that cannot be read is moved
  // aside (name + UnreadableSuffix) and the store starts empty.
  bool Load() override;
  // Writes a new file beside the old one and renames it over it.
  bool Commit() override;
  const std::string& Notice() const override { return notice_; }
  const std::string& Error() const override { return error_; }
  std::string Location() const override { return target_; }

  // An exclusive flock on name + LockSuffix, kept while the store lives.
  bool Claim() override;
  std::vector<std::string> LeftOut() const override { return leftOut_; }
  // The text Load read, written to name + KeptSuffix (".2" and on when
  // taken; a copy there with the same text is used again).
  std::string KeepCopy(std::string* error) override;
  bool KeepsOld(std::string* why) const override {
    if (why) *why = keepOldWhy_;
    return keepOld_;
  }
  // Compares the file's text now with the text Load read.
  bool ChangedSinceLoad() override;
  // "tx_table-2.reg", "tx_table-3.reg", ...: the first name not taken.
  std::string FreeBesideLocation() override;
  void SaveBeside(const std::string& location) override { target_ = location; }

 private:
  std::string path_;
  // Where Commit writes: path_, or a file beside it.
  std::string target_;
  TMemoryKeyStore keys_;
  std::string notice_;
  std::string error_;
  std::vector<std::string> leftOut_;
  // The file as Load found it (absent, or its text).
  bool loadedExists_ = false;
  std::string loadedText_;
  // The file must not be replaced: it could not be read and could not be
  // moved aside, or what loading left out could not be copied.
  bool keepOld_ = false;
  std::string keepOldWhy_;
  int lockFd_ = -1;

  // After a successful Commit.
  void Saved(const std::string& text);
};
