// The parts of a 29-bit J1939 identifier: priority (bits 26-28), the
// parameter group number (extended data page, data page, PDU format, PDU
// specific: bits 8-25), and the source address (bits 0-7). With a PDU format
// below 240 (PDU1) the PDU specific byte is the destination address and not
// part of the group number; from 240 up (PDU2) it is the group extension and
// the message goes to every node.
#pragma once

#include <cstdint>

inline constexpr uint8_t J1939GlobalAddress = 0xFF;
inline constexpr uint8_t J1939Pdu2FormatMin = 240;
inline constexpr uint32_t J1939PgnMask = 0x3FFFFu;

struct TJ1939Id {
  uint8_t priority = 0;
  uint32_t pgn = 0;  // PDU1: the PDU specific byte is 0
  uint8_t source = 0;
  uint8_t destination = J1939GlobalAddress;  // PDU2: global

  friend bool operator==(const TJ1939Id&, const TJ1939Id&) = default;
};

constexpr uint8_t J1939PduFormat(uint32_t pgn) {
  return static_cast<uint8_t>(pgn >> 8);
}
constexpr bool J1939IsPdu1(uint32_t pgn) {
  return J1939PduFormat(pgn) < J1939Pdu2FormatMin;
}

// The group number of a 29-bit identifier, destination cleared for PDU1.
constexpr uint32_t J1939PgnOf(uint32_t id29) {
  const uint32_t pgn = (id29 >> 8) & J1939PgnMask;
  return J1939IsPdu1(pgn) ? (pgn & ~0xFFu) : pgn;
}

constexpr TJ1939Id J1939Split(uint32_t id29) {
  TJ1939Id out;
  out.priority = static_cast<uint8_t>((id29 >> 26) & 0x7);
  out.pgn = J1939PgnOf(id29);
  out.source = static_cast<uint8_t>(id29);
  out.destination = J1939IsPdu1(out.pgn) ? static_cast<uint8_t>(id29 >> 8) : J1939GlobalAddress;
  return out;
}

// The identifier of a message; the destination is ignored for PDU2.
constexpr uint32_t J1939IdOf(const TJ1939Id& j) {
  uint32_t pgn = j.pgn & J1939PgnMask;
  if (J1939IsPdu1(pgn)) pgn = (pgn & ~0xFFu) | j.destination;
  return (static_cast<uint32_t>(j.priority & 0x7) << 26) | (pgn << 8) | j.source;
}
