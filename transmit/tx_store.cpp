#include "transmit/tx_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "can/cell_text.h"
#include "transmit/tx_editor_keys.h"

namespace {

// Defaults of values missing at load.
constexpr uint32_t DefaultEx = 1;
constexpr uint32_t DefaultDlc = 8;
constexpr uint32_t DefaultData = 0;
constexpr uint32_t DefaultTime = 100;
// A draw that keeps hitting used suffixes gives way to the first free one.
constexpr int MaxDraws = 1000;
// An FD line's values beside the classic ones (which hold its first eight
// bytes): its flags, its length and its bytes four to a value, as dataL and
// dataH hold theirs. A classic line writes none of them, so its stored form
// is what it always was, and a line without them reads as classic.
constexpr char FdValue[] = "fd";
constexpr char FdLenValue[] = "fdLen";
constexpr int FdWords = MaxFdLen / 4;
std::string FdWordName(int w) {
  return "fdData" + std::to_string(w);
}

// Upper case, as the registry compares its names: "_" then sorts after the
// letters, as it does there.
char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool SameName(std::string_view a, std::string_view b) {
  return !CaseLess{}(a, b) && !CaseLess{}(b, a);
}

std::string Join(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '\\';
  s.append(b);
  return s;
}

// Whether path lies below parent (case aside); the rest in *rest.
bool Below(std::string_view path, std::string_view parent, std::string_view* rest) {
  if (path.size() <= parent.size() + 1 || path[parent.size()] != '\\') return false;
  if (!SameName(path.substr(0, parent.size()), parent)) return false;
  *rest = path.substr(parent.size() + 1);
  return true;
}

uint32_t ReadOr(ITxKeyStore& store, std::string_view name, uint32_t fallback) {
  return store.ValueExists(name) ? store.ReadInt(name) : fallback;
}

uint32_t DefaultOf(std::string_view value) {
  if (value == "ex") return DefaultEx;
  if (value == "DLC") return DefaultDlc;
  if (value == "time") return DefaultTime;
  return DefaultData;
}

// Identifiers as the store's own texts show them: upper-case hex.
std::string Hex(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}

uint32_t Pack(const uint8_t* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
void Unpack(uint32_t v, uint8_t* b) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The FD part of line m from the open key, each value brought into range
// (the fixes for the user in *fixes, what cannot be read in *leftOut).
// Without an "fd" value, or with its FD bit clear, the line is classic.
void LoadFdPart(ITxKeyStore& store, const std::string& name, T_TXLINE& m,
                std::vector<std::string>* fixes, std::vector<std::string>* leftOut) {
  if (!store.ValueExists(FdValue)) return;
  const uint32_t flags = store.ReadInt(FdValue);
  const bool fd = (flags & TxFdOn) != 0;
  const uint32_t kept = fd ? flags & (TxFdOn | TxFdBrs) : 0;
  if (kept != flags) {
    fixes->push_back("FD flags " + std::to_string(flags) + " read as " + std::to_string(kept) +
                     (fd ? "" : " (classic)"));
  }
  if (!fd) return;
  // Without its length the line takes the classic one (which its first
  // eight bytes are stored with).
  uint32_t len = m.DLC;
  if (store.ValueExists(FdLenValue)) {
    len = store.ReadInt(FdLenValue);
  } else if (store.ValuePresent(FdLenValue)) {
    leftOut->push_back(name + ": \"" + FdLenValue + "\" cannot be read; " + std::to_string(len) +
                       " taken");
  } else {
    fixes->push_back("no FD length, " + std::to_string(len) + " taken");
  }
  const int n = static_cast<int>(std::min<uint32_t>(len, MaxFdLen));
  if (len > static_cast<uint32_t>(MaxFdLen) || !IsFdLen(n)) {
    fixes->push_back("FD length " + std::to_string(len) + " read as " +
                     std::to_string(FdLenFor(n)));
  }
  uint8_t bytes[MaxFdLen] = {};
  for (int w = 0; w < FdWords; ++w) {
    const std::string word = FdWordName(w);
    if (!store.ValueExists(word) && store.ValuePresent(word))
      leftOut->push_back(name + ": \"" + word + "\" cannot be read; 0 taken");
    Unpack(ReadOr(store, word, DefaultData), bytes + 4 * w);
  }
  // A length raised to the next FD length sends zeros there, as the FD box
  // would.
  SetFdData(m, bytes, n);
  m.Fd = static_cast<uint8_t>(kept);
}

}  // namespace

bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Upper(x) < Upper(y); });
}

std::string TxLineKeyName(const T_CANMSG& line, int suffix) {
  std::string id = IdText(line);
  id.erase(0, id.find_first_not_of(' '));
  return "ID" + id + "__" + std::to_string(suffix);
}

TxLoadReport LoadTxTable(TTransmit& tx, ITxKeyStore& store) {
  TxLoadReport report;
  if (!store.OpenKeyCreate(TxKeyPath)) return report;
  int pastTheTable = 0;
  for (const std::string& name : store.SubkeyNames()) {
    if (!store.OpenKeyExisting(Join(TxKeyPath, name))) continue;
    if (!store.ValueExists("ID")) {
      report.leftOut.push_back(name + ": no \"ID\" that can be read; not a line");
      continue;
    }
    if (tx.TxTable.L >= TxTableLines) {  // the rest does not fit
      ++pastTheTable;
      continue;
    }
    // A value of another type reads as absent: its default is taken and the
    // value itself would be gone after the next save.
    for (const char* value : {"ex", "DLC", "dataL", "dataH", "time", FdValue}) {
      if (!store.ValueExists(value) && store.ValuePresent(value)) {
        report.leftOut.push_back(name + ": \"" + value + "\" cannot be read; " +
                                 std::to_string(DefaultOf(value)) + " taken");
      }
    }
    const uint32_t id = store.ReadInt("ID");
    const uint32_t ex = ReadOr(store, "ex", DefaultEx);
    const uint32_t dlc = ReadOr(store, "DLC", DefaultDlc);
    const int32_t period = static_cast<int32_t>(ReadOr(store, "time", DefaultTime));
    T_TXLINE m;
    std::vector<std::string> fixes;
    // Only 0 and 1 are ever written; anything else is taken as extended.
    m.Ext = ex != 0 ? ExtExtended : ExtStandard;
    if (ex > ExtExtended) fixes.push_back("frame type " + std::to_string(ex) + " read as 1");
    const uint32_t mask = m.Ext == ExtExtended ? ExtIdMask : StdIdMask;
    m.ID = id & mask;
    if (m.ID != id) fixes.push_back("identifier " + Hex(id) + " read as " + Hex(m.ID));
    m.DLC = static_cast<uint8_t>(std::min<uint32_t>(dlc, MaxDlc));
    if (m.DLC != dlc) fixes.push_back("length " + std::to_string(dlc) + " read as 8");
    Unpack(ReadOr(store, "dataL", DefaultData), m.Data);
    Unpack(ReadOr(store, "dataH", DefaultData), m.Data + 4);
    // As the period box would show it; a period of 0 or less would make
    // the cyclic sender send the line on every pass.
    m.Period = PeriodBound(period, PeriodMinimumFor(period));
    if (m.Period != period) {
      fixes.push_back("period " + std::to_string(period) + " read as " + std::to_string(m.Period));
    }
    LoadFdPart(store, name, m, &fixes, &report.leftOut);
    TxLockGuard lock(tx.TxLock);
    tx.TxTable.Append(m);
    if (!fixes.empty()) {
      std::string line = "line " + std::to_string(tx.TxTable.L) + " (" + name + "): " + fixes[0];
      for (size_t i = 1; i < fixes.size(); ++i) line += ", " + fixes[i];
      report.corrected.push_back(std::move(line));
    }
  }
  if (pastTheTable > 0) {
    report.leftOut.insert(report.leftOut.begin(),
                          std::to_string(pastTheTable) + " stored line(s) past the " +
                              std::to_string(TxTableLines) + "th (the table holds " +
                              std::to_string(TxTableLines) + ")");
  }
  return report;
}

bool SaveTxTable(TTransmit& tx, ITxKeyStore& store, const std::function<int()>& draw) {
  static T_TXLINE lines[TxTableLines];  // user-interface thread only
  int n;
  {
    TxLockGuard lock(tx.TxLock);
    n = tx.TxTable.L;
    std::copy_n(tx.TxTable.Lines, n, lines);
  }
  if (!store.DeleteKeyTree(TxKeyPath)) return false;
  std::set<std::string> used;
  for (int k = 0; k < n; ++k) {
    const T_TXLINE& m = lines[k];
    // Two lines of the same identifier must not share a subkey.
    std::string name = TxLineKeyName(m, draw());
    for (int tries = 1; used.count(name) != 0; ++tries) {
      name = TxLineKeyName(m, tries < MaxDraws ? draw() : tries - MaxDraws);
    }
    used.insert(name);
    if (!store.OpenKeyCreate(Join(TxKeyPath, name))) return false;
    bool written = store.WriteInt("ID", m.ID) && store.WriteInt("ex", m.Ext) &&
                   store.WriteInt("DLC", m.DLC) && store.WriteInt("dataL", Pack(m.Data)) &&
                   store.WriteInt("dataH", Pack(m.Data + 4)) &&
                   store.WriteInt("time", static_cast<uint32_t>(m.Period));
    if (written && m.IsFd()) {
      written = store.WriteInt(FdValue, m.Fd) && store.WriteInt(FdLenValue, m.FdLen);
      for (int w = 0; written && w < (m.FdLen + 3) / 4; ++w)
        written = store.WriteInt(FdWordName(w), Pack(m.FdData + 4 * w));
    }
    if (!written) return false;
  }
  return true;
}

bool TMemoryKeyStore::OpenKeyCreate(std::string_view path) {
  if (refuseWrites) return false;
  // The keys above it come into being too.
  for (size_t cut = path.find('\\'); cut != std::string_view::npos;
       cut = path.find('\\', cut + 1)) {
    keys_.try_emplace(std::string(path.substr(0, cut)));
  }
  auto it = keys_.try_emplace(std::string(path)).first;
  open_ = it->first;
  return true;
}

bool TMemoryKeyStore::OpenKeyExisting(std::string_view path) {
  auto it = keys_.find(path);
  if (it == keys_.end()) {
    open_.reset();
    return false;
  }
  open_ = it->first;
  return true;
}

bool TMemoryKeyStore::DeleteKeyTree(std::string_view path) {
  if (refuseWrites) return false;
  std::string_view rest;
  for (auto it = keys_.begin(); it != keys_.end();) {
    const bool inside = SameName(it->first, path) || Below(it->first, path, &rest);
    it = inside ? keys_.erase(it) : std::next(it);
  }
  if (open_ && keys_.find(*open_) == keys_.end()) open_.reset();
  return true;
}

std::vector<std::string> TMemoryKeyStore::SubkeyNames() {
  std::vector<std::string> names;
  if (!open_) return names;
  std::string_view rest;
  for (const auto& [path, values] : keys_) {
    if (Below(path, *open_, &rest) && rest.find('\\') == std::string_view::npos) {
      names.emplace_back(rest);
    }
  }
  // The map is ordered the same way already; kept explicit, as callers rely on it.
  std::stable_sort(names.begin(), names.end(), CaseLess{});
  return names;
}

bool TMemoryKeyStore::ValueExists(std::string_view name) {
  if (!open_) return false;
  const Values& values = keys_[*open_];
  auto it = values.find(name);
  return it != values.end() && it->second.isInt;
}

bool TMemoryKeyStore::ValuePresent(std::string_view name) {
  return open_ && keys_[*open_].count(name) != 0;
}

uint32_t TMemoryKeyStore::ReadInt(std::string_view name) {
  if (!ValueExists(name)) return 0;
  return keys_[*open_].find(name)->second.number;
}

bool TMemoryKeyStore::WriteInt(std::string_view name, uint32_t value) {
  if (refuseWrites || !open_) return false;
  Values& values = keys_[*open_];
  auto it = values.find(name);
  if (it == values.end()) it = values.emplace(std::string(name), Value{}).first;
  it->second = Value{true, value, {}};
  return true;
}
