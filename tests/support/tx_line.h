// A transmit-table line with the fields the store tests vary.
#pragma once

#include <cstdint>

#include "can/can_msg.h"

inline T_CANMSG Line(uint32_t id, uint8_t ext = 0, uint8_t dlc = 8, int32_t period = 100) {
  T_CANMSG m;
  m.ID = id;
  m.Ext = ext;
  m.DLC = dlc;
  m.Period = period;
  return m;
}
