#include "dbc/dbc_model.h"

#include <algorithm>

#include "dbc/j1939.h"

std::string_view TDbcSignal::LabelOf(int64_t raw) const {
  const auto it = std::lower_bound(labels.begin(), labels.end(), raw,
                                   [](const TValueLabel& l, int64_t v) { return l.value < v; });
  if (it == labels.end() || it->value != raw) return {};
  return it->label;
}

const TDbcSignal* TDbcMessage::FindSignal(std::string_view signalName) const {
  for (const auto& s : signals) {
    if (s.name == signalName) return &s;
  }
  return nullptr;
}

const TDbcMessage* TDbcDatabase::FindMessage(uint32_t id, bool extended) const {
  // The flag bit inside an identifier would otherwise alias an extended one.
  if (id > (extended ? DbcExtendedIdMask : DbcStandardIdMax)) return nullptr;
  const auto it = byId_.find(DbcIdOf(id, extended));
  if (it != byId_.end()) return &messages[it->second];
  // The exact identifier wins: a file may give one group number from two
  // senders different signals.
  return extended ? FindPgn(J1939PgnOf(id)) : nullptr;
}

const TDbcMessage* TDbcDatabase::FindPgn(uint32_t pgn) const {
  if (byPgn_.empty()) return nullptr;
  const auto it = byPgn_.find(pgn);
  return it == byPgn_.end() ? nullptr : &messages[it->second];
}

const TDbcMessage* TDbcDatabase::FindMessage(std::string_view messageName) const {
  for (const auto& m : messages) {
    if (m.name == messageName) return &m;
  }
  return nullptr;
}

size_t TDbcDatabase::SignalCount() const {
  size_t n = 0;
  for (const auto& m : messages) n += m.signals.size();
  return n;
}

void TDbcDatabase::IndexMessages() {
  byId_.clear();
  byId_.reserve(messages.size());
  byPgn_.clear();
  for (uint32_t i = 0; i < messages.size(); ++i) {
    byId_.emplace(DbcIdOf(messages[i].id, messages[i].extended), i);
    if (messages[i].j1939 && messages[i].extended) byPgn_.emplace(J1939PgnOf(messages[i].id), i);
  }
}
