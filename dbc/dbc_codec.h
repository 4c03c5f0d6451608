// Signals out of a frame and into one, on a loaded DBC model. Decoding gives
// each present signal's raw value, physical value (raw * factor + offset),
// unit and value label; encoding writes physical values or labels by signal
// name into the data bytes. Plain functions; decoding allocates nothing once
// the caller's TDecodedFrame has grown to the widest message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/dbc_model.h"

struct TDecodedSignal {
  const TDbcSignal* signal = nullptr;
  // Unsigned: the raw bits; Signed: the sign-extended value. Float kinds: 0.
  int64_t rawInt = 0;
  // Float32/Float64: the value as stored (a float widened exactly). Else 0.
  double rawFloat = 0;
  double value = 0;        // physical
  std::string_view label;  // of the raw value in the signal's table; empty when none
};

// Caller-owned and reused from frame to frame.
struct TDecodedFrame {
  const TDbcMessage* message = nullptr;
  std::vector<TDecodedSignal> signals;  // the present ones, in the message's order

  // Scratch of the multiplexer walk: per switch, present and raw value.
  std::vector<uint8_t> switchPresent;
  std::vector<int64_t> switchRaw;
};

// The message of (id, extended) and its signals present in data: those
// whose bits all lie within data and, when multiplexed, whose switch chain
// carries a value in their ranges. False (out.message null, no signals) when
// the DBC does not know the identifier. data: the frame's data bytes (its
// DLC), at most DbcMaxDataBytes are looked at.
bool DecodeFrame(const TDbcDatabase& db, uint32_t id, bool extended, std::span<const uint8_t> data,
                 TDecodedFrame& out);
// The same for a message already looked up.
void DecodeMessage(const TDbcMessage& msg, std::span<const uint8_t> data, TDecodedFrame& out);

// The physical value of one signal of msg, without decoding the others
// (the expression filter asks for a few signals of every frame): false when
// the frame does not carry it (data too short, or its multiplexer switch
// chain does not select it).
bool DecodeSignalValue(const TDbcMessage& msg, const TDbcSignal& signal,
                       std::span<const uint8_t> data, double* value);

// The raw bits of one signal (the low `length` bits; a signed value is not
// yet extended). The signal must lie within data (signal.bytesNeeded).
uint64_t ExtractRawBits(const TDbcSignal& signal, std::span<const uint8_t> data);

// One signal to encode: a physical value, or a label of its value table.
struct TSignalSetting {
  std::string name;
  double value = 0;
  std::string label;  // when not empty, used instead of value
  // The value as the user wrote it ("18446744073709551615"), when known: a
  // whole number beyond a double's 53 bits keeps every digit from it.
  std::string number{};
};

// Writes each setting's signal into data, rounding the physical value to the
// nearest raw value; bits of other signals keep what data holds. A whole
// number given as text to an integer signal whose factor and offset are
// whole numbers (factor 1, offset 0 above all) is encoded and checked
// exactly, not through a double: every 64-bit value. Refuses, writing
// nothing and naming the signal in *why, an unknown signal, a label not in
// its table, a value outside its range (a float signal's is the float's or
// double's own), or data too short for it.
bool EncodeSignals(const TDbcMessage& msg, std::span<const TSignalSetting> settings,
                   std::span<uint8_t> data, std::string* why);

// The raw value a physical one encodes to; false with *why when it has none.
struct TRawValue {
  int64_t bits = 0;       // integer kinds: the value (unsigned: its bits)
  double floatValue = 0;  // float kinds
};
bool PhysicalToRaw(const TDbcSignal& signal, double physical, TRawValue* raw, std::string* why);
// Places a raw value's bits into data (data must hold signal.bytesNeeded bytes).
void InsertRaw(const TDbcSignal& signal, const TRawValue& raw, std::span<uint8_t> data);

// Texts of a decoded value: the raw value in decimal (a float signal's float
// itself), and a double in the shortest form that reads back to it.
void AppendRawText(const TDecodedSignal& s, std::string& out);
void AppendDoubleText(double v, std::string& out);
// The same written at `at`, which must have NumberTextMax bytes of room;
// returns the end of the text. For writers that fill their own buffer
// (`zorvan decode` prints millions of them). The longest text is a
// double's "-2.2250738585072014e-308".
inline constexpr int NumberTextMax = 32;
char* PutRawText(const TDecodedSignal& s, char* at);
char* PutDoubleText(double v, char* at);

// The bits the frame carries for a decoded signal: the low `length` bits (a
// signed value's two's complement), a float's or double's IEEE bits.
uint64_t RawBitsOf(const TDecodedSignal& s);
// A physical value for people to read (the Signals tab, `zorvan monitor`):
// at most DisplayValueDigits significant digits, so the noise of binary
// scaling (0.1 * 3 = 0.30000000000000004) does not show: "0.3", "1500",
// "-12.5", "1e+20". Never "-0".
inline constexpr int DisplayValueDigits = 15;
void AppendDisplayValue(double v, std::string& out);
// One decoded signal as `zorvan monitor --dbc` prints it below its frame
// (no line break); the unit and the label only when the DBC gives them:
//   "  EngineData.EngineSpeed = 1500 rpm"
//   "  GearBrake.Gear = 2 (Second)"
//   "  Engine.Speed = 800 rpm (Idle)"
//   "  Counters.Counter8 = 7"
void AppendSignalLine(const TDbcMessage& msg, const TDecodedSignal& s, std::string& out);
