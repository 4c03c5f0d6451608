// TOfflineSession: a recording played offline in place of the adapter. While
// it plays and no port is open, the poll tick drains the player (a frame
// source) into the received table, the consoles and the frame taps, and the
// bus load is read at the recording's bit rate (the one chosen in the list
// until the file states its own). What the window shows of it goes through
// IOfflineView. Qt-free, so its rules are tested without a window.
#pragma once

#include <cstdint>

#include "link/poll_hooks.h"

class TConnection;

// The window's side of an offline play.
class IOfflineView {
 public:
  virtual ~IOfflineView() = default;
  // The poll tick's timer: it runs while connected or while a recording plays.
  virtual void RunPollTimer(bool run) = 0;
  // The connection's state label: "OFFLINE" while playing; the disconnected
  // state (no readings) once the play has ended.
  virtual void ShowOffline(bool playing) = 0;
  // The frames' own time starts again (a recording opened or moved): the
  // signals and their plot start again, as the received table does.
  virtual void RestartSignals() = 0;
};

class TOfflineSession {
 public:
  // conn and view outlive the session.
  TOfflineSession(TConnection& conn, IOfflineView& view) : conn_(conn), view_(view) {}

  // A recording starts to play from source; listBitrate (bit/s, 0: none) is
  // the rate chosen in the list. False, and nothing changes, while
  // connected: the adapter's frames own the table then.
  bool Start(IFrameSource* source, uint32_t listBitrate);
  // The play moved to another position: what the table showed goes.
  void Moved();
  // The recording states its own bit rate (bit/s): the bus load follows it.
  void FileBitrate(uint32_t bitsPerSecond);
  // The play has ended (closed): the tick drains the port again, and stops
  // unless a connection needs it.
  void End();

 private:
  TConnection& conn_;
  IOfflineView& view_;
};
