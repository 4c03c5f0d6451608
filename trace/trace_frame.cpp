#include "trace/trace_frame.h"

#include <cstdio>

#include "can/hex_text.h"
#include "can/line_codec.h"

namespace {

// Digits are read strictly (StrictHexDigit): unlike the adapter's HexChar, a
// recording or an argument with a stray character is an error to report,
// not a value to guess.

bool Fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

}  // namespace

std::optional<TraceFrame> ParseFrameText(std::string_view text, std::string* why) {
  const size_t hash = text.find('#');
  if (hash == std::string_view::npos) {
    Fail(why, "no '#' between identifier and data");
    return std::nullopt;
  }
  const std::string_view idText = text.substr(0, hash);
  TraceFrame f;
  if (idText.size() == TraceStdIdDigits) {
    f.extended = false;
  } else if (idText.size() == TraceExtIdDigits) {
    f.extended = true;
  } else {
    Fail(why, "identifier must have 3 (standard) or 8 (extended) hex digits");
    return std::nullopt;
  }
  for (char c : idText) {
    const auto v = StrictHexDigit(c);
    if (!v) {
      Fail(why, std::string("'") + c + "' in the identifier is not a hex digit");
      return std::nullopt;
    }
    f.id = f.id << 4 | *v;
  }
  if (f.id > (f.extended ? ExtIdMax : StdIdMax)) {
    Fail(why, f.extended ? "extended identifier above 1FFFFFFF" : "standard identifier above 7FF");
    return std::nullopt;
  }

  std::string_view rest = text.substr(hash + 1);
  if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) {
    f.remote = true;
    if (rest.size() == 2 && rest[1] >= '0' && rest[1] <= '8') {
      f.len = static_cast<uint8_t>(rest[1] - '0');
    } else if (rest.size() != 1) {
      Fail(why, "a remote request takes at most one length digit 0..8 after 'R'");
      return std::nullopt;
    }
    return f;
  }
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == '.') {
      ++i;
      continue;
    }
    if (i + 1 >= rest.size()) {
      Fail(why, "odd number of data digits");
      return std::nullopt;
    }
    const auto hi = StrictHexDigit(rest[i]);
    const auto lo = StrictHexDigit(rest[i + 1]);
    if (!hi || !lo) {
      Fail(why,
           std::string("'") + (hi ? rest[i + 1] : rest[i]) + "' in the data is not a hex digit");
      return std::nullopt;
    }
    if (f.len == MaxDlc) {
      Fail(why, "more than 8 data bytes");
      return std::nullopt;
    }
    f.data[f.len++] = static_cast<uint8_t>(*hi << 4 | *lo);
    i += 2;
  }
  return f;
}

std::string FormatFrameText(const TraceFrame& f) {
  std::string out;
  out.reserve(TraceExtIdDigits + 2 + 2 * MaxDlc);
  AppendHex(out, f.id, f.extended ? TraceExtIdDigits : TraceStdIdDigits);
  out.push_back('#');
  if (f.remote) {
    out.push_back('R');
    if (f.len > 0) out.push_back(static_cast<char>('0' + f.len));
    return out;
  }
  for (int i = 0; i < f.len; ++i) AppendHex(out, f.data[i], 2);
  return out;
}

std::string_view ChannelName(uint8_t chan) {
  return chan == 0 ? "can0" : "can1";
}

std::optional<uint8_t> ChannelFromName(std::string_view name) {
  if (name == "can0") return 0;
  if (name == "can1") return 1;
  return std::nullopt;
}

std::string CandumpScreenLine(const TraceFrame& f) {
  std::string out;
  AppendCandumpScreenLine(f, out);
  return out;
}

void AppendCandumpScreenLine(const TraceFrame& f, std::string& out) {
  out += "  ";
  out += ChannelName(f.chan);
  out += "  ";
  AppendHex(out, f.id, f.extended ? TraceExtIdDigits : TraceStdIdDigits);
  out += "   [";
  out.push_back(static_cast<char>('0' + f.len));
  out += "]  ";
  if (f.remote) {
    out += "remote request";
    return;
  }
  for (int i = 0; i < f.len; ++i) {
    if (i) out.push_back(' ');
    AppendHex(out, f.data[i], 2);
  }
}

TraceFrame TraceFromMsg(const T_CANMSG& m) {
  TraceFrame f;
  f.id = m.ID;
  f.extended = m.Ext != ExtStandard;
  f.len = m.DLC > MaxDlc ? MaxDlc : m.DLC;
  for (int i = 0; i < f.len; ++i) f.data[i] = m.Data[i];
  f.chan = m.Chan;
  return f;
}

T_CANMSG MsgFromTrace(const TraceFrame& f) {
  T_CANMSG m;
  m.ID = f.id;
  m.Ext = f.extended ? ExtExtended : ExtStandard;
  m.DLC = f.len;
  for (int i = 0; i < f.len; ++i) m.Data[i] = f.data[i];
  m.Chan = f.chan;
  return m;
}

std::string RemoteLine(const TraceFrame& f, bool twoChannels) {
  std::string out;
  if (twoChannels && f.chan == 1) out.push_back('*');
  out.push_back(f.extended ? 'R' : 'r');
  AppendHex(out, f.id, f.extended ? TraceExtIdDigits : TraceStdIdDigits);
  out.push_back(static_cast<char>('0' + f.len));
  return out;
}

std::optional<RemoteRx> DecodeRemoteLine(std::string_view line, bool timeStampOn) {
  RemoteRx r;
  size_t p = 0;
  if (!line.empty() && line[0] == '*') {
    if (line.size() > 1 && (line[1] == '1' || line[1] == '2')) {
      r.frame.chan = static_cast<uint8_t>(line[1] - '1');
      p = 2;
    } else {
      r.frame.chan = 1;
      p = 1;
    }
  }
  if (p >= line.size() || (line[p] != 'r' && line[p] != 'R')) return std::nullopt;
  r.frame.remote = true;
  r.frame.extended = line[p] == 'R';
  const size_t digits = r.frame.extended ? size_t{ExtIdDigits} : size_t{StdIdDigits};
  ++p;
  if (line.size() < p + digits + 1) return std::nullopt;
  for (size_t i = 0; i < digits; ++i) {
    const auto v = StrictHexDigit(line[p + i]);
    if (!v) return std::nullopt;
    r.frame.id = r.frame.id << 4 | *v;
  }
  p += digits;
  const auto len = StrictHexDigit(line[p]);
  if (!len || *len > MaxDlc) return std::nullopt;
  r.frame.len = *len;
  ++p;
  if (timeStampOn && line.size() >= p + TimeStampDigits) {
    uint16_t stamp = 0;
    for (size_t i = 0; i < TimeStampDigits; ++i) {
      const auto v = StrictHexDigit(line[p + i]);
      if (!v) return r;
      stamp = static_cast<uint16_t>(stamp << 4 | *v);
    }
    r.stamp = stamp;
  }
  return r;
}
