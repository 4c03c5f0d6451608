// Keeping the transmit table between runs: LoadTxTable and SaveTxTable over
// a key store with the seven operations they need, and a store held in
// memory. The per-user backends live in tx_store_file / tx_store_win32.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transmit/tx_table.h"

// Under the current user's root.
inline constexpr char TxKeyPath[] = "Software\\Zorvan_scanner\\TX";
// Suffixes of the line subkeys are drawn from 0..TxSuffixMax.
inline constexpr int TxSuffixMax = 999;

// A hierarchical store of keys with 32-bit integer values, like the
// registry. Paths are relative to the user's root, parts joined by '\'.
// A key is opened, then its values are read or written, until the next open.
class ITxKeyStore {
 public:
  virtual ~ITxKeyStore() = default;
  // Opens the key, creating it and the keys above it; false on failure.
  virtual bool OpenKeyCreate(std::string_view path) = 0;
  // Opens the key only if it exists.
  virtual bool OpenKeyExisting(std::string_view path) = 0;
  // Removes the key with all its subkeys; an absent key is no error.
  virtual bool DeleteKeyTree(std::string_view path) = 0;
  // The open key's subkey names, ascending, compared without regard to case.
  virtual std::vector<std::string> SubkeyNames() = 0;
  // Whether the open key holds a 32-bit integer of that name; a value of
  // another type counts as absent.
  virtual bool ValueExists(std::string_view name) = 0;
  // Whether the open key holds a value of that name of any type (one that
  // ValueExists denies cannot be read, and a save would drop it).
  virtual bool ValuePresent(std::string_view name) { return ValueExists(name); }
  virtual uint32_t ReadInt(std::string_view name) = 0;
  virtual bool WriteInt(std::string_view name, uint32_t value) = 0;
};

// The subkey name of a line with the given suffix: "ID7FF__123".
std::string TxLineKeyName(const T_CANMSG& line, int suffix);

// What LoadTxTable made of the store, one entry per finding, for the user:
// the lines it brought into their fields' ranges, and the stored data the
// table does not hold (which the next save would erase).
struct TxLoadReport {
  // "line 3 (ID7FF__12): period 0 read as 10"
  std::vector<std::string> corrected;
  // "ID7FF__12: "time" cannot be read; 100 taken"
  std::vector<std::string> leftOut;
};

// Appends the stored lines to the table (at most TxTableLines), under
// TxLock line by line, each value brought into its field's range: the
// identifier masked to 11 or 29 bits by its frame type, the frame type 0 or
// 1, the length 0..8, the period into the period box's range (1..9990; 0 or
// less reads 10). A line with an "fd" value is an FD line (with "fdLen" and
// "fdData0".. "fdData15"); its length is raised to the next FD length (at
// most 64). Call before the worker exists.
TxLoadReport LoadTxTable(TTransmit& tx, ITxKeyStore& store);

// Replaces the stored table by the present one. draw gives a suffix in
// 0..TxSuffixMax. Returns false at the first failed operation (the rest is
// not written).
bool SaveTxTable(TTransmit& tx, ITxKeyStore& store, const std::function<int()>& draw);

// Names of keys and values compare without regard to case, as in the
// registry.
struct CaseLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// A key store in memory, for tests and as the model of the file backend.
// A value is either a 32-bit integer or, standing for data of another type,
// a text.
class TMemoryKeyStore final : public ITxKeyStore {
 public:
  struct Value {
    bool isInt = true;
    uint32_t number = 0;
    std::string text;
  };
  using Values = std::map<std::string, Value, CaseLess>;
  // Every key by its full path.
  using Keys = std::map<std::string, Values, CaseLess>;

  bool OpenKeyCreate(std::string_view path) override;
  bool OpenKeyExisting(std::string_view path) override;
  bool DeleteKeyTree(std::string_view path) override;
  std::vector<std::string> SubkeyNames() override;
  bool ValueExists(std::string_view name) override;
  bool ValuePresent(std::string_view name) override;
  uint32_t ReadInt(std::string_view name) override;
  bool WriteInt(std::string_view name, uint32_t value) override;

  Keys& AllKeys() { return keys_; }
  const Keys& AllKeys() const { return keys_; }
  // Tests: creating keys and writing values fails from now on.
  bool refuseWrites = false;

 private:
  Keys keys_;
  std::optional<std::string> open_;
};

// The store of the present user: the registry on Windows, a file elsewhere.
// Load before LoadTxTable, Commit after SaveTxTable (OpenTxStore and
// CloseTxStore in tx_store_session.h run the whole sequence).
class ITxUserStore : public ITxKeyStore {
 public:
  // False when the stored table could not be read; Notice() then says so,
  // once, with where the old data went.
  virtual bool Load() = 0;
  // False when the table could not be stored; Error() says where and why.
  virtual bool Commit() = 0;
  virtual const std::string& Notice() const = 0;
  virtual const std::string& Error() const = 0;
  // Where the table is kept, for the user (a file path or a registry key).
  virtual std::string Location() const = 0;

  // Marks the store as in use by this process until the process ends (its
  // death included); false when another running copy already uses it.
  virtual bool Claim() = 0;
  // What Load itself left out (a line cut off at the end of a file), in the
  // words of TxLoadReport::leftOut.
  virtual std::vector<std::string> LeftOut() const { return {}; }
  // Keeps a copy of the stored table as Load found it, beside it, before
  // anything replaces it; returns where. On failure returns empty with the
  // reason in *error, and the store refuses to be replaced (Commit fails).
  virtual std::string KeepCopy(std::string* error) = 0;
  // The stored table must not be replaced (it could not be read nor moved
  // aside, or what loading left out could not be copied); the reason.
  virtual bool KeepsOld(std::string* why) const = 0;
  // Whether the stored table is no longer what Load found: another window
  // (or program) saved since.
  virtual bool ChangedSinceLoad() = 0;
  // A free place beside the store, for a table that must not replace it;
  // SaveBeside(it) sends the following save (and Location) there.
  virtual std::string FreeBesideLocation() = 0;
  virtual void SaveBeside(const std::string& location) = 0;
};

std::unique_ptr<ITxUserStore> MakeUserTxStore();
