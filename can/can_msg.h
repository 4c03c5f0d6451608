// T_CANMSG: one CAN message as every subsystem holds it (received rows,
// transmit lines, working copies). A plain value, copied whole.
#pragma once

#include <cstdint>

struct T_CANMSG {
  uint32_t ID = 0;  // 11-bit standard or 29-bit extended identifier
  uint8_t DLC = 0;  // data bytes, 0..8
  uint8_t Ext = 0;  // 0 standard, 1 extended, ExtNotAFrame: the line was no frame
  uint8_t Data[8] = {};
  int32_t Time = 0;    // received: adapter time stamp; transmit: next due tick
  int32_t Period = 0;  // received: interval of the last two; transmit: period in ms
  int32_t Count = 0;   // receptions or transmissions
  uint8_t Chan = 0;    // 0 = CAN1, 1 = CAN2
  uint8_t TxOn = 0;    // transmit lines: 1 = cyclic

  friend bool operator==(const T_CANMSG&, const T_CANMSG&) = default;
};

inline constexpr uint8_t ExtStandard = 0;
inline constexpr uint8_t ExtExtended = 1;
inline constexpr uint8_t ExtNotAFrame = 255;
inline constexpr int MaxDlc = 8;
