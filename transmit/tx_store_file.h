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

#include "transmit/tx_store.h"

// Environment variable naming the folder of the store file (tests, benches,
// a second profile); otherwise $XDG_CONFIG_HOME/Zorvan_scanner or
// ~/.config/Zorvan_scanner.
inline constexpr char ConfigDirEnv[] = "ZORVAN_CONFIG_DIR";
inline constexpr char TxStoreFolder[] = "Zorvan_scanner";
inline constexpr char TxStoreFileName[] = "tx_table.reg";
// Appended to the name of a store file that cannot be read when it is moved aside.
inline constexpr char UnreadableSuffix[] = ".unreadable";

// The store file's full path as the environment gives it.
std::string TxStoreFilePath();

// The file's text for a store, and back; Parse gives false on a line that is
// neither blank, a comment, a key nor a value of a key, with the line's
// number in *badLine.
std::string FormatKeyStore(const TMemoryKeyStore& store);
bool ParseKeyStore(std::string_view text, TMemoryKeyStore& store, int* badLine);

class TFileKeyStore final : public ITxUserStore {
 public:
  explicit TFileKeyStore(std::string path) : path_(std::move(path)) {}

  bool OpenKeyCreate(std::string_view path) override { return keys_.OpenKeyCreate(path); }
  bool OpenKeyExisting(std::string_view path) override { return keys_.OpenKeyExisting(path); }
  bool DeleteKeyTree(std::string_view path) override { return keys_.DeleteKeyTree(path); }
  std::vector<std::string> SubkeyNames() override { return keys_.SubkeyNames(); }
  bool ValueExists(std::string_view name) override { return keys_.ValueExists(name); }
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
  std::string Location() const override { return path_; }

 private:
  std::string path_;
  TMemoryKeyStore keys_;
  std::string notice_;
  std::string error_;
  // The unreadable file could not be moved aside: it is not overwritten.
  bool keepOld_ = false;
};
