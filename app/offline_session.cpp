#include "app/offline_session.h"

#include "app/connection.h"

bool TOfflineSession::Start(IFrameSource* source, uint32_t listBitrate) {
  if (conn_.Connected()) return false;
  TPollLoop& poll = conn_.PollLoop();
  poll.ClearReceived();
  view_.RestartSignals();
  conn_.BusLoad().SetBitrate(listBitrate);
  poll.SetFrameSource(source);
  // The rates count from the play's start, not from the last connection's:
  // the first reading covers the play's first second.
  poll.RestartRates();
  view_.RunPollTimer(true);
  view_.ShowOffline(true);
  return true;
}

void TOfflineSession::Moved() {
  conn_.PollLoop().ClearReceived();
  view_.RestartSignals();
}

void TOfflineSession::FileBitrate(uint32_t bitsPerSecond) {
  conn_.BusLoad().SetBitrate(bitsPerSecond);
}

void TOfflineSession::End() {
  conn_.PollLoop().SetFrameSource(nullptr);
  if (conn_.Connected()) return;
  view_.RunPollTimer(false);
  view_.ShowOffline(false);
}
