// A frame in can-utils' text forms, as the command line takes and prints it
// and candump logs hold it. The adapter's own line format is can/'s; this is
// the form other tools (candump, canplayer, python-can) speak.
//
//   123#0102            standard 0x123, two bytes
//   12345678#11223344   extended (eight identifier digits)
//   123#R   123#R3      remote request, length 0 or 3
//   123#01.02           dots between bytes are allowed on input
//   123##1112233        CAN FD, flags 1 (bit-rate switch), three bytes
//   20000080#00...      an error frame (the error flag in the identifier)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "can/can_frame.h"
#include "can/line_codec.h"

// can-utils' bits: the error flag and the bus-error class of an error
// frame's identifier, and the FD flags digit after "##".
inline constexpr uint32_t CanErrorFlag = 0x20000000;
inline constexpr uint32_t CanErrorBusError = 0x00000080;
inline constexpr int CanFdBrs = 1;
inline constexpr int CanFdEsi = 2;

// Parses "ID#DATA"; on failure returns nullopt and says why in *why.
std::optional<CanFrame> ParseFrameText(std::string_view text, std::string* why);

// "123#0102", "12345678#11", "123#R", "123#R3", "123##1AABB": the form
// candump -L writes.
std::string FormatFrameText(const CanFrame& f);

// Channel names as SocketCAN tools know them: CAN1 is can0, CAN2 is can1.
std::string_view ChannelName(uint8_t chan);
std::optional<uint8_t> ChannelFromName(std::string_view name);

// candump's screen line: "  can0  123   [2]  01 02",
// "  can1  12345678   [0]  remote request"; an FD frame in candump's FD
// layout with its flags after the data: "  can0  2A0  [12]  01 .. 0C  FD BRS".
std::string CandumpScreenLine(const CanFrame& f);
// The same appended to out, which a caller reuses so no line allocates.
void AppendCandumpScreenLine(const CanFrame& f, std::string& out);
