// CanFrame: one CAN frame as it travels from the line decoder (or a
// recording) to every view, tap and file: the poll tick's taps, the
// recorder, the bus load, the signals and their plot, the offline player,
// replay and every recording reader and writer. The received table keeps its
// own row type (T_CANMSG) and is filled from this in one place.
#pragma once

#include <cstdint>

#include "can/can_msg.h"

inline constexpr uint32_t StdIdMax = 0x7FF;
inline constexpr uint32_t ExtIdMax = 0x1FFFFFFF;
// Data bytes of the longest frame (CAN FD).
inline constexpr int MaxFdLen = 64;

struct CanFrame {
  // The frame's own time in microseconds: live, the host's clock at the
  // first frame followed by the adapter's time stamps unwrapped across their
  // 60 s rounds (the host's clock where stamps are off); offline, the
  // recording's time. Views that show time use this.
  int64_t timeUs = 0;
  // The host's time when the frame was filed (microseconds since the Unix
  // epoch, on a clock that never steps back); 0 when it never was (a frame
  // read from a file).
  int64_t hostUs = 0;
  uint32_t id = 0;
  bool extended = false;
  bool remote = false;  // a remote request: len is the length asked for, no data
  bool fd = false;      // CAN FD frame
  bool brs = false;     // FD: the data phase at the data bit rate
  bool esi = false;     // FD: the sender was error passive
  bool error = false;   // an error frame (recordings only; no identifier or data)
  bool sent = false;    // the program sent it (Tx); false: received from the bus (Rx)
  uint8_t chan = 0;     // 0 = CAN1 (can0), 1 = CAN2 (can1)
  uint8_t len = 0;      // data bytes: 0..8, FD 0..64
  uint8_t data[MaxFdLen] = {};

  // Equal when every field a frame carries is equal: the data past len and
  // the host's filing time do not count.
  friend bool operator==(const CanFrame& a, const CanFrame& b) {
    if (a.timeUs != b.timeUs || a.id != b.id || a.extended != b.extended || a.remote != b.remote ||
        a.fd != b.fd || a.brs != b.brs || a.esi != b.esi || a.error != b.error ||
        a.sent != b.sent || a.chan != b.chan || a.len != b.len)
      return false;
    if (a.remote) return true;
    for (int i = 0; i < a.len; ++i)
      if (a.data[i] != b.data[i]) return false;
    return true;
  }
};

// The received table's row fields of a classic data frame (identifier,
// kind, length, data, channel); the adapter's millisecond stamp goes to
// Time. The one place a frame becomes a row.
inline void FillRow(const CanFrame& f, int32_t stamp, T_CANMSG& m) {
  m.ID = f.id;
  m.Ext = f.extended ? ExtExtended : ExtStandard;
  m.DLC = f.len > MaxDlc ? static_cast<uint8_t>(MaxDlc) : f.len;
  for (int i = 0; i < MaxDlc; ++i) m.Data[i] = i < m.DLC ? f.data[i] : 0;
  m.Chan = f.chan;
  m.Time = stamp;
}

// A transmit line or row as a frame to send or record: classic data frame.
inline CanFrame FrameFromMsg(const T_CANMSG& m) {
  CanFrame f;
  f.id = m.ID;
  f.extended = m.Ext != ExtStandard;
  f.len = m.DLC > MaxDlc ? static_cast<uint8_t>(MaxDlc) : m.DLC;
  for (int i = 0; i < f.len; ++i) f.data[i] = m.Data[i];
  f.chan = m.Chan;
  return f;
}

// FD length codes: the length character 0..F of a frame stands for these
// byte counts.
inline constexpr uint8_t FdLenOfCode[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// The smallest code whose length holds len bytes (len <= 64).
constexpr int FdCodeOfLen(int len) {
  int c = 0;
  while (c < 15 && FdLenOfCode[c] < len) ++c;
  return c;
}
