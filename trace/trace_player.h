// TOfflinePlayer: a recording played into the receive path without an
// adapter, as the poll tick's frame source (link/poll_hooks.h): each frame
// that is due goes to the received table, the consoles and the frame taps
// as if it had come from the port, with the recording's own time as its
// time stamp, so periods and counts are the recording's. As fast as the tick
// files them, or at the recording's pace times a factor; pause, and a
// position to move to. A first pass over the file runs beside it on a
// thread of its own and finds the duration (for a position slider), the
// bit rate the file states and a broken record early.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "link/clock.h"
#include "link/poll_hooks.h"
#include "trace/trace_replay.h"

class TOfflinePlayer final : public IFrameSource {
 public:
  enum class State { Closed, Playing, Paused, Ended, Failed };

  // The clock the poll tick runs on.
  explicit TOfflinePlayer(IClock& clock);
  ~TOfflinePlayer() override;
  TOfflinePlayer(const TOfflinePlayer&) = delete;
  TOfflinePlayer& operator=(const TOfflinePlayer&) = delete;

  // Opens path and starts playing at the speed (ReplayFastest: as fast as
  // possible) from its start. False with *why when it does not open.
  bool Open(const std::string& path, double speed, std::string* why);
  // Ends the play and the first pass; safe when closed.
  void Close();

  void Pause();
  void Resume();
  void SetSpeed(double speed);
  // Plays on from offsetUs after the first frame.
  void SeekTo(int64_t offsetUs);

  State GetState() const { return state_; }
  const std::string& Path() const { return path_; }
  // Frames handed to the tick (remote requests and error frames too: the
  // tick passes remote requests to its taps only, as live, and error frames
  // to its taps and an error row of the received table).
  int64_t Frames() const { return frames_; }
  // Failed: where and why. Ended with Cut(): where the file was cut.
  const std::string& Why() const { return why_; }
  bool Cut() const { return schedule_.Cut(); }
  const std::string& CutWhy() const { return schedule_.CutWhy(); }

  // The first pass's findings once it is done (it runs beside the play).
  std::optional<TraceSurvey> Survey() const;

  // IFrameSource
  void BeginDrain(Tick now) override;
  bool NextFrame(CanFrame& frame, std::string_view& line) override;
  int64_t PositionUs() const override;

 private:
  // The clock's ticks as microseconds that never wrap.
  int64_t NowUs() const;
  void StopSurvey();

  IClock& clock_;
  mutable Tick lastTick_ = 0;
  mutable int64_t nowUs_ = 0;
  TReplaySchedule schedule_;
  std::string path_;
  State state_ = State::Closed;
  std::string why_;
  int64_t frames_ = 0;
  int64_t drainUs_ = 0;
  char line_[FrameLineMax + TimeStampDigits] = {};

  std::atomic<bool> stopSurvey_{false};
  std::thread surveyThread_;
  mutable std::mutex surveyMu_;
  std::optional<TraceSurvey> survey_;  // under surveyMu_
};
