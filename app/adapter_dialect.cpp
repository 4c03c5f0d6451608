#include "app/adapter_dialect.h"

#include "link/com_port.h"
#include "link/rx_buffer.h"

std::optional<char> DataBitRateDigit(int kbit) {
  for (const DataBitRate& r : DataBitRates)
    if (r.kbit == kbit) return r.digit;
  return std::nullopt;
}

bool VersionSaysFd(std::string_view line) {
  return !line.empty() && line[0] == 'V' && line.find("FD") != std::string_view::npos;
}

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<uint8_t> ParseStatusLine(std::string_view line) {
  if (line.size() != 3 || line[0] != 'F') return std::nullopt;
  const int hi = Hex(line[1]), lo = Hex(line[2]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<uint8_t>(hi * 16 + lo);
}

void TBusStatus::Take(uint8_t answer) {
  for (size_t i = 0; i < StatusFlagNames.size(); ++i) {
    const uint8_t bit = StatusFlagNames[i].bit;
    // The first answer counts as a change only for a raised flag: the bus
    // starts out without errors.
    if ((answer & bit) != (flags & bit)) ++changes[i];
  }
  flags = answer;
  known = true;
}

bool TBusStatus::AnyRaised() const {
  for (const StatusFlagName& f : StatusFlagNames)
    if (flags & f.bit) return true;
  return false;
}

std::string TBusStatus::Text() const {
  if (!known) return "not known";
  std::string s;
  for (size_t i = 0; i < StatusFlagNames.size(); ++i) {
    if (i) s += ", ";
    s += StatusFlagNames[i].name;
    s += flags & StatusFlagNames[i].bit ? " on" : " off";
    if (changes[i]) {
      s += " (" + std::to_string(changes[i]) + (changes[i] == 1 ? " change)" : " changes)");
    }
  }
  return s;
}

void TStatusPoll::Start(bool on) {
  on_ = on;
  refused_ = false;
  waiting_ = false;
  status_ = TBusStatus{};
  nextAsk_ = clock_.Now();
}

void TStatusPoll::TickEnd() {
  if (!on_ || refused_) return;
  const Tick now = clock_.Now();
  if (TickBefore(now, nextAsk_)) return;
  // A whole second without a status answer, and a refusal came: the
  // adapter has no status request. (A BEL alone may answer a frame.)
  if (waiting_ && rx_.Bells > bellsAtAsk_) {
    refused_ = true;
    return;
  }
  bellsAtAsk_ = rx_.Bells;
  waiting_ = true;
  port_.SendLine("F");
  nextAsk_ = TickAdd(now, StatusPollMs);
}

void TStatusPoll::OtherLine(std::string_view line) {
  if (!on_) return;
  if (const auto flags = ParseStatusLine(line)) {
    waiting_ = false;
    status_.Take(*flags);
  }
}
