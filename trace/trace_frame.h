// TraceFrame: one CAN frame as recordings hold it and the command line
// prints and replays it, in can-utils' text forms. The adapter's own line format stays in can/;
// this is the form other tools (candump, canplayer, python-can) speak.
//
//   123#0102            standard 0x123, two bytes
//   12345678#11223344   extended (eight identifier digits)
//   123#R   123#R3      remote request, length 0 or 3
//   123#01.02           dots between bytes are allowed on input
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "can/can_msg.h"

inline constexpr int TraceStdIdDigits = 3;
inline constexpr int TraceExtIdDigits = 8;
inline constexpr uint32_t StdIdMax = 0x7FF;
inline constexpr uint32_t ExtIdMax = 0x1FFFFFFF;

struct TraceFrame {
  int64_t timeUs = 0;  // microseconds since the Unix epoch (host-based time)
  uint32_t id = 0;
  bool extended = false;
  bool remote = false;
  uint8_t len = 0;  // 0..8; a remote request carries a length but no data
  uint8_t data[8] = {};
  uint8_t chan = 0;   // 0 = CAN1 (can0), 1 = CAN2 (can1)
  bool sent = false;  // the program sent it (Tx); false: received from the bus (Rx)

  friend bool operator==(const TraceFrame&, const TraceFrame&) = default;
};

// Parses "ID#DATA"; on failure returns nullopt and says why in *why.
std::optional<TraceFrame> ParseFrameText(std::string_view text, std::string* why);

// "123#0102", "12345678#11", "123#R", "123#R3": the form candump -L writes.
std::string FormatFrameText(const TraceFrame& f);

// Channel names as SocketCAN tools know them: CAN1 is can0, CAN2 is can1.
std::string_view ChannelName(uint8_t chan);
std::optional<uint8_t> ChannelFromName(std::string_view name);

// candump's screen line: "  can0  123   [2]  01 02",
// "  can1  12345678   [0]  remote request".
std::string CandumpScreenLine(const TraceFrame& f);
// The same appended to out, which a caller reuses so no line allocates.
void AppendCandumpScreenLine(const TraceFrame& f, std::string& out);

// The adapter's received frame (from DecodeLine) as a trace frame; the time
// is set by the caller.
TraceFrame TraceFromMsg(const T_CANMSG& m);
// A trace frame as the transmit record that EncodeLine sends. Remote
// requests have no adapter frame form there; see RemoteLine.
T_CANMSG MsgFromTrace(const TraceFrame& f);
// The adapter line of a remote request ("r1230", "R123456780", with a bare
// "*" before it for CAN2 in the two-channel format), without CR.
std::string RemoteLine(const TraceFrame& f, bool twoChannels);
// Decodes a received remote-request line ("r1233", "*2R123456780" with an
// optional time stamp); nullopt when the line is not one.
struct RemoteRx {
  TraceFrame frame;
  std::optional<uint16_t> stamp;
};
std::optional<RemoteRx> DecodeRemoteLine(std::string_view line, bool timeStampOn);
