#include "dbc/dbc_compose.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "dbc/dbc_codec.h"

namespace {

constexpr char MessageEnd = ':';
constexpr char SettingSeparator = ',';
constexpr char ValueSign = '=';

// A DBC name: letters, digits and '_', and not a number ("2017_5" and
// "0_COUNTER" are names real files use; "123" alone is no name).
bool IsName(std::string_view s) {
  return std::all_of(s.begin(), s.end(), DbcIsNameChar) &&
         s.find_first_not_of("0123456789") != std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "SIGNAL=..." : the text before '=' is a name.
bool StartsSetting(std::string_view piece) {
  const size_t eq = piece.find(ValueSign);
  return eq != std::string_view::npos && IsName(Trim(piece.substr(0, eq)));
}

// The whole text as a finite number ("1500", "-12.5", "+3", "1e3").
std::optional<double> NumberOf(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The settings after "MESSAGE:", split at commas that start a new setting.
std::vector<std::string_view> SplitSettings(std::string_view list) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t at = 0;; ++at) {
    if (at == list.size()) {
      out.push_back(list.substr(start));
      return out;
    }
    if (list[at] == SettingSeparator && StartsSetting(list.substr(at + 1))) {
      out.push_back(list.substr(start, at - start));
      start = at + 1;
    }
  }
}

std::string RangesText(const TDbcSignal& s) {
  std::string t;
  for (const auto& r : s.muxRanges) {
    if (!t.empty()) t += ", ";
    t += std::to_string(r.lo);
    if (r.hi != r.lo) t += "-" + std::to_string(r.hi);
  }
  return t;
}

bool Selects(const TDbcSignal& s, int64_t switchValue) {
  return std::any_of(s.muxRanges.begin(), s.muxRanges.end(), [&](const TMuxRange& r) {
    return switchValue >= r.lo && switchValue <= r.hi;
  });
}

int64_t LowestSelecting(const TDbcSignal& s) {
  int64_t lo = s.muxRanges.front().lo;
  for (const auto& r : s.muxRanges) lo = std::min(lo, r.lo);
  return lo;
}

bool Fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

// A switch set here rather than by the user: its raw value and the signal
// that needed it.
struct TAutoSwitch {
  size_t index;
  int64_t raw;
  const TDbcSignal* neededBy;
};

// Sets, along the chain above signal, every switch the user did not give to
// a value that selects the signal below it.
bool PlanSwitches(const TDbcMessage& msg, const TDbcSignal& signal, const std::vector<bool>& given,
                  std::vector<TAutoSwitch>& plan, std::string* why) {
  const TDbcSignal* below = &signal;
  // A chain is never longer than the message's switches (the reader refuses loops).
  for (size_t depth = 0; below->muxSwitch >= 0 && depth <= msg.switches.size(); ++depth) {
    const auto index = static_cast<size_t>(below->muxSwitch);
    const TDbcSignal& sw = msg.signals[index];
    if (!given[index]) {
      const auto it = std::find_if(plan.begin(), plan.end(),
                                   [&](const TAutoSwitch& a) { return a.index == index; });
      if (it == plan.end()) {
        plan.push_back({index, LowestSelecting(*below), below});
      } else if (!Selects(*below, it->raw)) {
        return Fail(why, "signals " + it->neededBy->name + " and " + below->name +
                             " need different values of the multiplexer " + sw.name + "; give " +
                             sw.name + " to choose");
      }
    }
    below = &sw;
  }
  return true;
}

// Why multiplexed signal s is absent from decoded: the link of its chain
// whose switch does not select the signal below it.
std::string BrokenChainText(const TDbcMessage& msg, const TDbcSignal& s,
                            const TDecodedFrame& decoded) {
  const TDbcSignal* below = &s;
  for (size_t depth = 0; below->muxSwitch >= 0 && depth <= msg.switches.size(); ++depth) {
    const TDbcSignal& sw = msg.signals[static_cast<size_t>(below->muxSwitch)];
    const auto slot = static_cast<size_t>(sw.switchSlot);
    if (decoded.switchPresent[slot] && !Selects(*below, decoded.switchRaw[slot])) {
      const std::string rule =
          "sent only when the multiplexer " + sw.name + " is " + RangesText(*below) + " (raw)";
      if (below == &s) return "signal " + s.name + " is " + rule;
      return "signal " + s.name + " needs " + below->name + ", which is " + rule;
    }
    below = &sw;
  }
  return "signal " + s.name + " is not selected by its multiplexers";
}

}  // namespace

bool IsSignalFrameText(std::string_view text) {
  const size_t end = text.find(MessageEnd);
  return IsName(text.substr(0, end));
}

std::optional<TComposedFrame> ComposeFrame(const TDbcDatabase& db, std::string_view text,
                                           std::string* why) {
  const size_t colon = text.find(MessageEnd);
  const std::string name(Trim(text.substr(0, colon)));
  const TDbcMessage* msg = db.FindMessage(name);
  if (!msg) {
    Fail(why, "the DBC has no message " + name);
    return std::nullopt;
  }

  std::vector<TSignalSetting> settings;
  std::vector<bool> given(msg->signals.size(), false);
  if (colon != std::string_view::npos) {
    for (const std::string_view piece : SplitSettings(text.substr(colon + 1))) {
      const size_t eq = piece.find(ValueSign);
      const std::string_view signalName = Trim(piece.substr(0, std::min(eq, piece.size())));
      if (eq == std::string_view::npos || !IsName(signalName)) {
        Fail(why, "message " + msg->name + ": \"" + std::string(piece) + "\" is not SIGNAL=VALUE");
        return std::nullopt;
      }
      const TDbcSignal* s = msg->FindSignal(signalName);
      if (!s) {
        Fail(why, "message " + msg->name + " has no signal " + std::string(signalName));
        return std::nullopt;
      }
      const auto index = static_cast<size_t>(s - msg->signals.data());
      if (given[index]) {
        Fail(why, "signal " + s->name + " is given twice");
        return std::nullopt;
      }
      given[index] = true;
      const std::string_view valueText = Trim(piece.substr(eq + 1));
      TSignalSetting& set = settings.emplace_back();
      set.name = s->name;
      if (valueText.empty()) {
        Fail(why, "signal " + s->name + ": no value given");
        return std::nullopt;
      }
      if (const auto number = NumberOf(valueText)) {
        set.value = *number;
        set.number = valueText;
      } else if (s->labels.empty()) {
        Fail(why, "signal " + s->name + ": \"" + std::string(valueText) +
                      "\" is not a number, and the signal has no value table");
        return std::nullopt;
      } else {
        set.label = valueText;
      }
    }
  }

  TComposedFrame out;
  out.message = msg;
  out.id = msg->id;
  out.extended = msg->extended;
  out.length = msg->length;
  const std::span<uint8_t> data(out.data.data(), static_cast<size_t>(msg->length));
  if (!EncodeSignals(*msg, settings, data, why)) return std::nullopt;

  std::vector<TAutoSwitch> plan;
  for (size_t i = 0; i < msg->signals.size(); ++i) {
    if (given[i] && !PlanSwitches(*msg, msg->signals[i], given, plan, why)) return std::nullopt;
  }
  for (const TAutoSwitch& a : plan) {
    const TDbcSignal& sw = msg->signals[a.index];
    const bool fits =
        sw.length >= DbcMaxSignalBits ||
        (sw.kind == TValueKind::Signed
             ? a.raw >= -(int64_t{1} << (sw.length - 1)) && a.raw < (int64_t{1} << (sw.length - 1))
             : a.raw >= 0 && static_cast<uint64_t>(a.raw) <= sw.mask);
    if (!fits) {
      Fail(why, "signal " + a.neededBy->name + " needs the multiplexer " + sw.name + " at " +
                    std::to_string(a.raw) + ", which its " + std::to_string(sw.length) +
                    " bits cannot hold");
      return std::nullopt;
    }
    TRawValue raw;
    raw.bits = a.raw;
    InsertRaw(sw, raw, data);
  }

  // What a receiver will see: every signal given must be there.
  TDecodedFrame decoded;
  DecodeMessage(*msg, data, decoded);
  for (size_t i = 0; i < msg->signals.size(); ++i) {
    if (!given[i]) continue;
    const TDbcSignal& s = msg->signals[i];
    const bool present = std::any_of(decoded.signals.begin(), decoded.signals.end(),
                                     [&](const TDecodedSignal& d) { return d.signal == &s; });
    if (present) continue;
    if (s.muxSwitch < 0) {
      Fail(why, "signal " + s.name + " does not fit the message's " + std::to_string(msg->length) +
                    " data bytes");
      return std::nullopt;
    }
    Fail(why, BrokenChainText(*msg, s, decoded));
    return std::nullopt;
  }
  return out;
}

CanFrame FrameOfComposed(const TComposedFrame& c) {
  CanFrame f;
  f.id = c.id;
  f.extended = c.extended;
  const int length = std::clamp(c.length, 0, MaxFdLen);
  f.fd = length > MaxDlc || (c.message && IsFdFrameFormat(c.message->frameFormat));
  f.brs = f.fd;
  f.len = static_cast<uint8_t>(f.fd ? FdLenOfCode[FdCodeOfLen(length)] : length);
  std::copy_n(c.data.begin(), length, f.data);
  return f;
}
