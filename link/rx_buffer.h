// t_RXCOM: pulls the bytes the serial driver has queued into a fixed ring and
// cuts them into CR-terminated lines of 1..159 printable characters (the
// longest FD line, 64 bytes with prefix and stamp, is 144). XON/XOFF
// bytes on the way clear/set AdapterBusy and colour the port's TX lamp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

class TComPort;

inline constexpr int RxRingSize = 10000;
inline constexpr int MaxLineChars = 159;

enum : uint8_t { StaIdle = 0, StaCollecting = 1, StaDiscarding = 2 };

class t_RXCOM {
 public:
  t_RXCOM() { Reset(); }
  // A new connection: an empty ring, no half-collected line, and no flow
  // stop left over from the last connection. The counters carry on;
  // DroppedSinceReset starts again from 0.
  void Reset();

  // Where bytes come from; set once at start. XON/XOFF colour the port's TX
  // lamp, which the port's sink shows.
  void Attach(TComPort* port) { port_ = port; }

  void FillBuf();
  uint8_t GetByte();  // caller guarantees Len > 0
  // The next complete line without its CR, or empty; at most one line per
  // call, the bytes after it stay in the ring. The view points into CurLine
  // and stays valid until the next call.
  std::string_view GetStr();

  uint8_t Buf[RxRingSize];
  int32_t Len;
  int32_t ixw;
  uint8_t Sta;

  // The line being collected, kept across calls.
  char CurLine[MaxLineChars + 1];
  int32_t CurLen = 0;
  // Lines delivered since the rate display last took them.
  int32_t RxLines = 0;
  // Lines dropped whole (too long, or a bad byte), for diagnostics; counted
  // once per line when the assembler starts discarding.
  int32_t DroppedLines = 0;
  // What the user is shown (the rates of the left panel, the command line's
  // summary): the lines dropped since the connection began.
  int32_t DroppedSinceReset() const { return DroppedLines - droppedAtReset_; }
  // The adapter's answers that are no line: a bare CR (accepted) and BEL
  // (refused). The window ignores them; the command line checks its sends.
  int64_t BareLineEnds = 0;
  int64_t Bells = 0;
  // The refusals that came while the adapter had signalled XOFF.
  int64_t BellsWhileBusy = 0;
  // Set by XOFF, cleared by XON; read by the sending threads.
  std::atomic<bool> AdapterBusy{false};

 private:
  TComPort* port_ = nullptr;
  int32_t droppedAtReset_ = 0;
};
