// A frame composed from signal values by name, as `zorvan send --dbc` takes
// it: the message's identifier, frame type and length from the DBC, the
// signals given encoded into zeroed data, and the multiplexer switches set so
// that every signal given is present.
//
//   EngineData:EngineSpeed=1500,ThrottlePosition=20
//   GearBrake:Gear=Second        a label of the signal's value table
//   Heartbeat_05                 every signal raw 0
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "can/can_frame.h"
#include "dbc/dbc_model.h"

struct TComposedFrame {
  const TDbcMessage* message = nullptr;
  uint32_t id = 0;  // without the extended flag
  bool extended = false;
  int length = 0;  // the message's declared length
  std::array<uint8_t, DbcMaxDataBytes> data{};
};

// Whether text is written as a composed frame, a message name first (before
// a ':' or alone), rather than as a frame in can-utils' form ("123#0102").
bool IsSignalFrameText(std::string_view text);

// Composes MESSAGE[:SIGNAL=VALUE[,SIGNAL=VALUE...]]. VALUE is a physical
// value (a number) or, when it is no number, a label of the signal's value
// table; it is rounded to the nearest raw value. Signals not given are raw 0.
// A comma followed by text that is not SIGNAL= belongs to the label before
// it ("Mode=Off, standby"). The switch of a multiplexed signal, when not
// given, takes the lowest value that selects the signal (along the chain of
// extended multiplexing); a switch given with a value that does not select a
// given signal is refused. Fails with *why naming the message or signal: one
// the DBC does not know, a signal given twice, a value outside the signal's
// raw range, a label not in its table, signals that need different values
// of one switch.
std::optional<TComposedFrame> ComposeFrame(const TDbcDatabase& db, std::string_view text,
                                           std::string* why);

// The frame that carries a composed message: a CAN FD frame, with the
// bit-rate switch, for a message longer than 8 bytes or one whose
// VFrameFormat is an FD kind, its length the FD length that holds the
// message (the bytes past it zero); else a classic frame of the message's
// length.
CanFrame FrameOfComposed(const TComposedFrame& c);
