// The contents of a DBC file as the program uses them: messages by
// identifier, their signals (layout, scaling, unit, value labels,
// multiplexing), comments, and the attributes it shows (cycle time, frame
// format). Texts are UTF-8. Built by the reader (dbc_reader.h), read-only after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Longest data field a DBC message may declare (a CAN FD frame).
inline constexpr int DbcMaxDataBytes = 64;
inline constexpr int DbcBitsPerByte = 8;

// A character of a DBC name: a letter, a digit or '_'.
inline bool DbcIsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
// Widest signal: its raw value fills one 64-bit word.
inline constexpr int DbcMaxSignalBits = 64;
// In a DBC identifier, bit 31 marks an extended frame; the low 29 bits are
// the identifier itself.
inline constexpr uint32_t DbcExtendedFlag = 0x80000000u;
inline constexpr uint32_t DbcExtendedIdMask = 0x1FFFFFFFu;
inline constexpr uint32_t DbcStandardIdMax = 0x7FFu;

// @1 little endian ("Intel"), @0 big endian ("Motorola").
enum class TByteOrder : uint8_t { Intel, Motorola };
// "+" and "-" give Unsigned and Signed; SIG_VALTYPE_ 1 and 2 turn a 32- or
// 64-bit signal into an IEEE float or double.
enum class TValueKind : uint8_t { Unsigned, Signed, Float32, Float64 };

// A value label: VAL_ 123 Gear 1 "First" 2 "Second" ... (keys are raw values).
struct TValueLabel {
  int64_t value = 0;  // unsigned raw values above INT64_MAX keep their bits
  std::string label;
};

// A named VAL_TABLE_: kept for listing; signals carry their own labels.
struct TValueTable {
  std::string name;
  std::vector<TValueLabel> labels;
};

// One range of multiplexer values, both ends included: "m3" is 3-3,
// SG_MUL_VAL_ may give several ("3-3, 5-10").
struct TMuxRange {
  int64_t lo = 0;
  int64_t hi = 0;
};

struct TDbcSignal {
  std::string name;
  int startBit = 0;  // as in the file: Intel the LSB, Motorola the MSB (sawtooth numbering)
  int length = 0;    // bits, 1..64
  TByteOrder order = TByteOrder::Intel;
  TValueKind kind = TValueKind::Unsigned;
  double factor = 1;
  double offset = 0;
  double minimum = 0;
  double maximum = 0;
  std::string unit;
  std::vector<std::string> receivers;
  std::string comment;
  std::vector<TValueLabel> labels;  // sorted by value, no repeats

  // Multiplexing. A switch ("M", or "mNM" in extended multiplexing) selects
  // which multiplexed signals a frame carries; a multiplexed signal names
  // its switch by index in the message and the switch values it needs.
  bool isSwitch = false;
  int muxSwitch = -1;  // index of the switch in the message's signals, -1: always present
  std::vector<TMuxRange> muxRanges;

  int line = 0;  // of its SG_ line

  // Where the bits lie, worked out once at load. Intel: position of the LSB
  // counting bit 0 of byte 0 upwards. Motorola: position of the MSB counting
  // from bit 7 of byte 0 towards the end of the frame, so the signal fills
  // the positions up to pos + length - 1 in a row.
  int pos = 0;
  int bytesNeeded = 0;  // the frame must carry this many data bytes
  uint64_t mask = 0;    // the low `length` bits
  int switchSlot = -1;  // a switch's place in its message's `switches`

  bool IsFloat() const { return kind == TValueKind::Float32 || kind == TValueKind::Float64; }
  // The label of a raw value; empty when it has none.
  std::string_view LabelOf(int64_t raw) const;
};

// The frame formats (attribute VFrameFormat) of CAN FD messages.
inline bool IsFdFrameFormat(std::string_view format) {
  return format == "StandardCAN_FD" || format == "ExtendedCAN_FD";
}

struct TDbcMessage {
  uint32_t id = 0;  // without the extended flag
  bool extended = false;
  std::string name;
  int length = 0;  // data bytes as declared
  std::string transmitter;
  std::vector<std::string> senders;  // BO_TX_BU_: further transmitters
  std::string comment;
  std::optional<int> cycleTimeMs;  // attribute GenMsgCycleTime
  std::string frameFormat;         // attribute VFrameFormat ("StandardCAN", "J1939PG", ...)
  // A J1939 parameter group: a frame of its group number matches it from any
  // source address (and to any destination for PDU1). Set by the reader.
  bool j1939 = false;
  std::vector<TDbcSignal> signals;
  // The switches in an order that puts each after the switch it depends on.
  std::vector<int> switches;
  int line = 0;  // of its BO_ line

  const TDbcSignal* FindSignal(std::string_view name) const;
};

struct TDbcDatabase {
  std::string fileName;
  std::string version;
  std::string comment;  // CM_ "..." for the whole network
  std::vector<std::string> nodes;
  std::vector<TDbcMessage> messages;
  std::vector<TValueTable> valueTables;
  // What was skipped while loading, each "file:line: what and why".
  std::vector<std::string> warnings;

  // The message a received frame belongs to: the one of its identifier, or
  // else the J1939 parameter group of an extended frame's group number.
  const TDbcMessage* FindMessage(uint32_t id, bool extended) const;
  // The J1939 message of a group number (J1939PgnOf), whatever its addresses.
  const TDbcMessage* FindPgn(uint32_t pgn) const;
  const TDbcMessage* FindMessage(std::string_view name) const;
  size_t SignalCount() const;

  // Fills the identifier index; the reader calls it once the messages are final.
  void IndexMessages();

 private:
  // Key: the identifier with the extended flag, as the file writes it.
  std::unordered_map<uint32_t, uint32_t> byId_;
  // Key: the group number of each J1939 message; the first one of a number wins.
  std::unordered_map<uint32_t, uint32_t> byPgn_;
};

// The identifier as a DBC file writes it: bit 31 set for an extended frame.
constexpr uint32_t DbcIdOf(uint32_t id, bool extended) {
  return extended ? (id | DbcExtendedFlag) : id;
}
