#include "app/bitrate_search.h"

#include "app/connection.h"

namespace {

// Counts the frames of one try, whatever kind they are.
class TFrameCount final : public IFrameTap {
 public:
  void FrameFiled(const CanFrame&, const T_CANMSG&) override { ++frames; }
  void FrameSeen(const CanFrame&) override { ++frames; }
  int64_t frames = 0;
};

constexpr uint8_t ErrorFlags = StatusErrorWarning | StatusErrorPassive | StatusBusError;

}  // namespace

BitRateSearchResult SearchBitRate(TConnection& session, IEventPump& pump, const std::string& port,
                                  AdapterSettings base, int listenMs,
                                  const std::function<bool(const BitRateTry&)>& tried) {
  BitRateSearchResult result;
  base.listenOnly = true;
  base.busStatus = true;
  base.fd = false;
  TFrameCount count;
  session.PollLoop().AddFrameTap(&count);
  for (const int index : SearchOrder) {
    base.speedIndex = index;
    std::string why;
    if (!session.Connect(port, base, &why)) {
      result.error = why;
      break;
    }
    if (session.Dialect().listenRefused) {
      result.error = "the adapter refused to open listen only (L)";
      session.Disconnect();
      break;
    }
    count.frames = 0;
    const TStatusPoll& status = session.StatusPoll();
    const Tick start = pump.Now();
    // Listen the whole time; past it, wait a little for the status answer.
    for (;;) {
      pump.EventPass();
      const int32_t passed = TickDiff(pump.Now(), start);
      const bool answered = status.Status().known || status.Refused();
      if (passed >= listenMs && (answered || passed >= listenMs + StatusGraceMs)) break;
      if (session.AdapterLost()) break;
      pump.SleepMs(PollIntervalMs);
    }
    BitRateTry t;
    t.speedIndex = index;
    t.frames = count.frames;
    t.statusKnown = status.Status().known;
    t.flags = status.Status().flags;
    t.fits = t.frames > 0 && !(t.flags & ErrorFlags);
    t.text = std::string(SpeedItems[static_cast<size_t>(index)]) +
             " kbit/s: " + std::to_string(t.frames) + (t.frames == 1 ? " frame" : " frames") +
             ", " +
             (!t.statusKnown           ? "no status"
              : (t.flags & ErrorFlags) ? "errors"
                                       : "no error");
    const bool lost = session.AdapterLost();
    session.Disconnect();
    result.tries.push_back(t);
    if (lost) {
      result.error = "the adapter was lost";
      break;
    }
    if (t.fits) {
      result.speedIndex = index;
      tried(t);
      break;
    }
    if (!tried(t)) break;
  }
  session.PollLoop().RemoveFrameTap(&count);
  return result;
}
