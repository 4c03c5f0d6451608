// The per-user file that holds the stored transmit table on systems without
// the registry: the key store kept in memory, read from the file once and
// written back whole by an atomic replace.
#pragma once

#include <string>

#include "transmit/tx_store.h"

// Environment variable naming the folder of the store file (tests, benches,
// a second profile); otherwise $XDG_CONFIG_HOME/Zorvan_scanner or
// ~/.config/Zorvan_scanner.
inline constexpr char ConfigDirEnv[] = "ZORVAN_CONFIG_DIR";
inline constexpr char TxStoreFileName[] = "tx_table.reg";
// Appended to the name of a store file that cannot be read, when it is moved aside.
inline constexpr char UnreadableSuffix[] = ".unreadable";

// The store file's full path as the environment gives it.
std::string TxStoreFilePath();

class TFileKeyStore : public TMemoryKeyStore {
 public:
  explicit TFileKeyStore(std::string path) : path_(std::move(path)) {}

  // Reads the file. A missing file is an empty store. A file that cannot
  // be read is moved aside and the store starts empty; Notice() then says
  // where it went. Returns false only when that happened.
  bool Load();
  // Writes the whole store to a new file beside the old one and replaces
  // it; false with the reason in Error() (file name and system text).
  bool Commit();

  const std::string& Path() const { return path_; }
  // For the user, once: where an unreadable file was moved; empty if none.
  const std::string& Notice() const { return notice_; }
  const std::string& Error() const { return error_; }

 private:
  std::string path_;
  std::string notice_;
  std::string error_;
};
