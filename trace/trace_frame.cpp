#include "trace/trace_frame.h"

#include <cstdio>

#include "can/hex_text.h"
#include "can/line_codec.h"
#include "trace/trace_io.h"

namespace {

// Digits are read strictly (StrictHexDigit): unlike the adapter's HexChar, a
// recording or an argument with a stray character is an error to report,
// not a value to guess.

bool Fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

}  // namespace

std::optional<CanFrame> ParseFrameText(std::string_view text, std::string* why) {
  const size_t hash = text.find('#');
  if (hash == std::string_view::npos) {
    Fail(why, "no '#' between identifier and data");
    return std::nullopt;
  }
  const std::string_view idText = text.substr(0, hash);
  CanFrame f;
  if (idText.size() == StdIdDigits) {
    f.extended = false;
  } else if (idText.size() == ExtIdDigits) {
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
  int maxLen = MaxDlc;
  if (!rest.empty() && rest[0] == '#') {
    // "123##<flags><data>": CAN FD, the flags one hex digit (1 = bit-rate
    // switch, 2 = error-state indicator).
    const auto flags = rest.size() > 1 ? StrictHexDigit(rest[1]) : std::nullopt;
    if (!flags || *flags > (CanFdBrs | CanFdEsi)) {
      Fail(why,
           "a CAN FD frame (\"##\") takes one flag digit 0..3 (1 = bit-rate switch, "
           "2 = error-state indicator) before its data");
      return std::nullopt;
    }
    f.fd = true;
    f.brs = *flags & CanFdBrs;
    f.esi = *flags & CanFdEsi;
    maxLen = MaxFdLen;
    rest.remove_prefix(2);
  } else if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) {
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
    uint8_t byte = 0;
    if (ParseHexByte(rest.substr(i, 2), &byte)) {
      if (f.len == maxLen) {
        Fail(why, f.fd ? "more than 64 data bytes" : "more than 8 data bytes");
        return std::nullopt;
      }
      f.data[f.len++] = byte;
      i += 2;
      continue;
    }
    const auto hi = StrictHexDigit(rest[i]);
    const auto lo = StrictHexDigit(rest[i + 1]);
    if (!hi || !lo) {
      Fail(why,
           std::string("'") + (hi ? rest[i + 1] : rest[i]) + "' in the data is not a hex digit");
      return std::nullopt;
    }
    if (f.len == maxLen) {
      Fail(why, f.fd ? "more than 64 data bytes" : "more than 8 data bytes");
      return std::nullopt;
    }
    f.data[f.len++] = static_cast<uint8_t>(*hi << 4 | *lo);
    i += 2;
  }
  if (f.fd && FdLenOfCode[FdCodeOfLen(f.len)] != f.len) {
    Fail(why, "a CAN FD frame holds 0..8, 12, 16, 20, 24, 32, 48 or 64 data bytes, not " +
                  std::to_string(f.len));
    return std::nullopt;
  }
  return f;
}

std::string FormatFrameText(const CanFrame& f) {
  std::string out;
  out.reserve(ExtIdDigits + 3 + 2 * MaxFdLen);
  if (f.error) {
    // As candump writes one: the error flag and class "bus error", no details.
    AppendId(out, CanErrorFlag | CanErrorBusError, true);
    out += "#0000000000000000";
    return out;
  }
  AppendId(out, f.id, f.extended);
  out.push_back('#');
  if (f.fd) {
    out.push_back('#');
    out.push_back("0123456789ABCDEF"[(f.brs ? CanFdBrs : 0) | (f.esi ? CanFdEsi : 0)]);
  } else if (f.remote) {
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

std::string CandumpScreenLine(const CanFrame& f) {
  std::string out;
  AppendCandumpScreenLine(f, out);
  return out;
}

void AppendCandumpScreenLine(const CanFrame& f, std::string& out) {
  out += "  ";
  out += ChannelName(f.chan);
  out += "  ";
  AppendId(out, f.id, f.extended);
  if (f.error) {
    out += "ERRORFRAME";
    return;
  }
  if (f.fd) {
    // candump's FD layout: the length in two digits, one blank less before it.
    out += "  [";
    out.push_back(static_cast<char>('0' + f.len / 10));
    out.push_back(static_cast<char>('0' + f.len % 10));
    out += "]  ";
  } else {
    out += "   [";
    out += std::to_string(f.len);
    out += "]  ";
  }
  if (f.remote) {
    out += "remote request";
    return;
  }
  for (int i = 0; i < f.len; ++i) {
    if (i) out.push_back(' ');
    AppendHex(out, f.data[i], 2);
  }
  // What candump's layout cannot show of an FD frame follows the data, in
  // the received table's words.
  if (f.fd) {
    out += "  FD";
    if (f.brs) out += " BRS";
    if (f.esi) out += " ESI";
  }
}
