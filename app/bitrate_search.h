// The bit-rate search: opens the adapter listen-only at each bit rate it
// offers in turn, listens a few hundred milliseconds, and takes the first
// rate at which frames arrive and the adapter reports no error. It never
// sends a frame. The command line's "bitrate" and the window's button beside
// the bit-rate box run the same search; each waits through its own pump, so
// the window keeps drawing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/adapter_config.h"
#include "link/poll_hooks.h"
#include "loader/event_pump.h"

class TConnection;

// The order the rates are tried in: the common ones first.
inline constexpr int SearchOrder[] = {6, 5, 4, 8, 7, 3, 2, 1, 0};
// How long each rate is listened to.
inline constexpr int DefaultListenMs = 300;
// How long the status answer is waited for beyond that.
inline constexpr int StatusGraceMs = 1200;

struct BitRateTry {
  int speedIndex = -1;
  int64_t frames = 0;
  bool statusKnown = false;  // the adapter answered "F"
  uint8_t flags = 0;         // its answer
  bool fits = false;
  std::string text;  // "500 kbit/s: 12 frames, no error"
};

struct BitRateSearchResult {
  std::optional<int> speedIndex;  // the rate that fits; none
  // Empty, or why the search could not run (a port that will not open, an
  // adapter that refuses listen only).
  std::string error;
  std::vector<BitRateTry> tries;
};

// Runs the search on session (disconnected at the end). base gives the
// line format and the like; its rate, listen-only and status are the
// search's. tried is told of each rate as it is done; returning false
// stops the search. The session's poll tick must run inside pump's passes.
BitRateSearchResult SearchBitRate(TConnection& session, IEventPump& pump, const std::string& port,
                                  AdapterSettings base, int listenMs,
                                  const std::function<bool(const BitRateTry&)>& tried);
