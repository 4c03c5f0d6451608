#include "dbc/signal_watch.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "can/hex_text.h"

namespace {

constexpr int BitsPerHexDigit = 4;
constexpr double MicrosPerSecond = 1e6;
// The "changed" column's decimals: tenths of a second.
constexpr int ChangedDecimals = 1;
constexpr int CellNumberMax = 32;

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ContainsFolded(std::string_view text, std::string_view folded) {
  if (folded.empty()) return true;
  if (folded.size() > text.size()) return false;
  for (size_t i = 0; i + folded.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < folded.size() && LowerAscii(text[i + k]) == folded[k]) ++k;
    if (k == folded.size()) return true;
  }
  return false;
}

template <typename T>
void AppendInt(T v, std::string& out) {
  char buf[CellNumberMax];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

std::string SignalCellText(const TSignalRow& row, int column, int64_t nowUs) {
  std::string t;
  switch (column) {
    case SigColMessage:
      t = row.message->name;
      break;
    case SigColSignal:
      t = row.signal->name;
      break;
    case SigColValue:
      AppendDisplayValue(row.decoded.value, t);
      break;
    case SigColUnit:
      t = row.signal->unit;
      break;
    case SigColLabel:
      t = row.decoded.label;
      break;
    case SigColRaw:
      AppendHex(t, row.rawBits, (row.signal->length + BitsPerHexDigit - 1) / BitsPerHexDigit);
      break;
    case SigColCount:
      AppendInt(row.count, t);
      break;
    case SigColPeriod:
      AppendInt(row.period, t);
      t += " ms";
      break;
    case SigColChanged: {
      char buf[CellNumberMax];
      const double ago =
          static_cast<double>(std::max<int64_t>(nowUs - row.changedUs, 0)) / MicrosPerSecond;
      const auto r =
          std::to_chars(buf, buf + sizeof buf, ago, std::chars_format::fixed, ChangedDecimals);
      t.assign(buf, r.ptr);
      t += " s ago";
      break;
    }
    default:
      break;
  }
  return t;
}

std::vector<std::string> TSignalWatch::SetDatabase(std::shared_ptr<const TDbcDatabase> db) {
  db_ = std::move(db);
  slotBase_.clear();
  slotRow_.clear();
  std::vector<std::string> gone;
  if (db_) {
    slotBase_.reserve(db_->messages.size());
    for (const auto& m : db_->messages) {
      slotBase_.push_back(slotRow_.size());
      slotRow_.resize(slotRow_.size() + m.signals.size(), -1);
    }
  }
  // A plotted key stays when the new DBC has that message and signal.
  std::erase_if(plotted_, [&](const std::string& key) {
    const size_t dot = key.find('.');
    const TDbcMessage* m = db_ && dot != std::string::npos
                               ? db_->FindMessage(std::string_view(key).substr(0, dot))
                               : nullptr;
    const bool keep = m && m->FindSignal(std::string_view(key).substr(dot + 1));
    if (!keep) gone.push_back(key);
    return !keep;
  });
  DropRows();
  return gone;
}

void TSignalWatch::Clear() {
  std::fill(slotRow_.begin(), slotRow_.end(), -1);
  DropRows();
}

void TSignalWatch::DropRows() {
  rows_.clear();
  shown_.clear();
  placed_ = 0;
  started_ = false;
  ++revision_;
}

void TSignalWatch::FrameFiled(const CanFrame& frame, const T_CANMSG& row) {
  if (!db_ || frame.error) return;  // an error frame has no identifier
  const TDbcMessage* msg = db_->FindMessage(frame.id, frame.extended);
  if (!msg) return;
  if (!started_) {
    started_ = true;
    startUs_ = frame.timeUs;
  }
  DecodeMessage(*msg, std::span<const uint8_t>(frame.data, frame.len), decoded_);
  const size_t base = slotBase_[static_cast<size_t>(msg - db_->messages.data())];
  for (const TDecodedSignal& d : decoded_.signals) {
    int32_t& slot = slotRow_[base + static_cast<size_t>(d.signal - msg->signals.data())];
    const bool fresh = slot < 0;
    if (fresh) slot = static_cast<int32_t>(NewRow(*msg, *d.signal));
    TSignalRow& r = rows_[static_cast<size_t>(slot)];
    const uint64_t bits = RawBitsOf(d);
    if (fresh || bits != r.rawBits) r.changedUs = frame.hostUs;
    r.decoded = d;
    r.rawBits = bits;
    r.count = row.Count;
    r.period = row.Period;
    if (r.plotted && plot_) plot_->AddSample(r.key, SecondsAt(frame.timeUs), d.value);
  }
  ++revision_;
}

uint32_t TSignalWatch::NewRow(const TDbcMessage& msg, const TDbcSignal& s) {
  TSignalRow& r = rows_.emplace_back();
  r.message = &msg;
  r.signal = &s;
  r.key = msg.name + "." + s.name;
  r.plotted = Plotted(r.key);
  return static_cast<uint32_t>(rows_.size() - 1);
}

bool TSignalWatch::Matches(const TSignalRow& row) const {
  return ContainsFolded(row.key, filter_);
}

bool TSignalWatch::ShownBefore(uint32_t a, uint32_t b) const {
  const TSignalRow& x = rows_[a];
  const TSignalRow& y = rows_[b];
  if (x.message != y.message) {
    if (x.message->name != y.message->name) return x.message->name < y.message->name;
    return x.message < y.message;
  }
  return x.signal < y.signal;
}

void TSignalWatch::ShowNewRows(const std::function<void(size_t)>& inserting,
                               const std::function<void()>& inserted) {
  for (; placed_ < rows_.size(); ++placed_) {
    const auto i = static_cast<uint32_t>(placed_);
    if (!Matches(rows_[i])) continue;
    const auto at = std::lower_bound(shown_.begin(), shown_.end(), i,
                                     [this](uint32_t a, uint32_t b) { return ShownBefore(a, b); });
    const auto position = static_cast<size_t>(at - shown_.begin());
    if (inserting) inserting(position);
    shown_.insert(at, i);
    if (inserted) inserted();
  }
}

void TSignalWatch::SetFilter(std::string_view text) {
  filter_.clear();
  for (const char c : text) filter_ += LowerAscii(c);
  shown_.clear();
  for (uint32_t i = 0; i < rows_.size(); ++i) {
    if (Matches(rows_[i])) shown_.push_back(i);
  }
  std::sort(shown_.begin(), shown_.end(),
            [this](uint32_t a, uint32_t b) { return ShownBefore(a, b); });
  placed_ = rows_.size();
  ++revision_;
}

void TSignalWatch::SetPlotted(std::string_view key, bool on) {
  const auto it = std::find(plotted_.begin(), plotted_.end(), key);
  if (on && it == plotted_.end()) plotted_.emplace_back(key);
  if (!on && it != plotted_.end()) plotted_.erase(it);
  for (TSignalRow& r : rows_) {
    if (r.key == key) r.plotted = on;
  }
}

bool TSignalWatch::Plotted(std::string_view key) const {
  return std::find(plotted_.begin(), plotted_.end(), key) != plotted_.end();
}
