// One text per field of a T_CANMSG, shared by both grids, the transmit editor
// and the stored key names, so a message looks the same everywhere.
#pragma once

#include <string>

#include "can/can_msg.h"

std::string IdText(const T_CANMSG& m);      // "     7FF" / "18FF1302"
std::string DataText(const T_CANMSG& m);    // " 01 AB FF"
std::string CountText(const T_CANMSG& m);   // "%6d"
std::string ChanText(const T_CANMSG& m);    // "1" / "2"
std::string PeriodText(const T_CANMSG& m);  // "%5d"
std::string TxOnText(const T_CANMSG& m);    // "*" / ""
