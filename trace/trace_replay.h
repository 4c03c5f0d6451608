// Playing a recording back in time: the first pass that checks a file before
// anything of it is played (frames, duration, channels, where it is broken),
// and the scheduler that says when each frame is due: at its recorded spacing
// from the first frame, at a speed factor, held back by the time the adapter
// kept it waiting, paused, moved to a position, looped. No thread and no
// clock of its own: the caller passes the time, so `zorvan replay`, the
// window's replay onto the bus and its offline player share it, and tests
// walk it with made-up times.
//
//   frames at 0, 20, 40 ms, speed 2, started at T: due at T, T+10, T+20 ms;
//   the adapter holds the second one back 5 ms: the third is due at T+25.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/xoff_wait.h"
#include "trace/trace_reader.h"

// What one pass through a recording finds.
struct TraceSurvey {
  int64_t frames = 0;
  std::array<int64_t, 2> perChannel{};  // frames on CAN1 and on CAN2
  int64_t remoteFrames = 0;
  int64_t fdFrames = 0;               // of the frames
  std::string fdPlace;                // where the first one stands
  int64_t errorFrames = 0;            // not among the frames: no adapter sends one
  int64_t firstUs = 0;                // the first frame's time
  int64_t durationUs = 0;             // the latest frame's time less the first frame's
  bool can2 = false;                  // a frame on CAN2 (can1)
  std::string can2Place;              // where the first such frame stands
  TraceRead end = TraceRead::End;     // End, Cut or Failed
  std::string why;                    // Cut, Failed: the place and the reason
  bool stopped = false;               // the stop flag ended the pass early
  std::array<uint32_t, 2> bitrate{};  // stated by the file per channel; 0: not
  TraceSkips skips;
  std::vector<std::string> notes;
};

// Reads path once from start to end (millions of frames a second). False with
// *why when the file does not open; a malformed record is end == Failed. A
// stop flag that turns true ends the pass at once (stopped). interfaces: a
// candump log's channels.
bool SurveyTrace(const std::string& path, TraceSurvey* out, std::string* why,
                 const std::atomic<bool>* stop = nullptr, const InterfaceMap& interfaces = {});

// Where the channels of a recording go: can0 is CAN1 and can1 is CAN2 as
// recorded, or every frame to one channel, or the two swapped.
enum class ChannelMap : uint8_t { AsRecorded, AllOnCan1, AllOnCan2, Swapped };
uint8_t MapChannel(ChannelMap map, uint8_t chan);

// A speed of this value plays every frame at once: as fast as the caller
// takes them.
inline constexpr double ReplayFastest = 0;

struct ReplayOptions {
  double speed = 1.0;  // F times as fast as recorded; ReplayFastest: no waits
  bool loop = false;   // start again at the end (re-opening the file)
  ChannelMap channels = ChannelMap::AsRecorded;
  InterfaceMap interfaces;  // a candump log's channels
  // When set, the frames it refuses are passed over (`zorvan replay
  // --where`); it is shown every frame read, in order, and the play's time
  // starts at the first frame it keeps.
  std::function<bool(const CanFrame&)> keep;
  // Error frames are handed out with the others (a recording played into the
  // window's views); otherwise they are passed over and counted, since no
  // adapter sends one.
  bool errorFrames = false;
};

class TReplaySchedule {
 public:
  // A seek skips at most this many frames per call of Next, so that moving
  // far into a large file never holds the caller for long.
  static constexpr int SkipPerCall = 20000;

  enum class Step {
    Send,    // *f is due: send (or show) it now
    Wait,    // nothing is due before *dueUs; call again then (a seek that is
             // still skipping says now)
    End,     // every pass is done
    Failed,  // a read failed (Why() says where and why)
  };

  // Opens path for the first pass and reads its first frame, which is due
  // at the first call of Next (nowUs until then). False with *why when it
  // does not open.
  bool Open(const std::string& path, const ReplayOptions& options, int64_t nowUs, std::string* why);

  Step Next(int64_t nowUs, CanFrame* f, int64_t* dueUs);

  // The adapter held the frame due back for heldUs: the rest of the
  // recording moves that much later, keeping its spacing.
  void HoldBack(int64_t heldUs);
  // From nowUs on at the new speed, from where the play stands.
  void SetSpeed(double speed, int64_t nowUs);
  void Pause(int64_t nowUs);
  void Resume(int64_t nowUs);
  bool Paused() const { return paused_; }
  // Plays on from offsetUs after the recording's first frame (the file is
  // read again from its start and the frames before it skipped). False with
  // *why when the file does not open again.
  bool SeekTo(int64_t offsetUs, int64_t nowUs, std::string* why);

  // Where the play stands, in microseconds after the first frame: by the
  // clock while paced (up to the next frame's time), the last frame's time
  // when playing as fast as possible or at the end.
  int64_t PositionUs(int64_t nowUs) const;
  double Speed() const { return speed_; }
  int64_t Sent() const { return sent_; }              // frames handed out, every pass
  int64_t SentOfPass() const { return sentOfPass_; }  // in the current pass
  int Pass() const { return pass_; }                  // from 1
  // A pass ended at a record cut short; CutWhy() says where.
  bool Cut() const { return cut_; }
  const std::string& CutWhy() const { return cutWhy_; }
  const std::string& Why() const { return why_; }
  // Error frames of the recording passed over, every pass: no adapter
  // sends one (none with ReplayOptions::errorFrames).
  int64_t ErrorFramesPassed() const { return errorFramesPassed_; }
  // The current pass's reader (its skips and notes).
  const TraceReader* Reader() const { return reader_.get(); }

 private:
  bool Reopen(std::string* why);
  void ReadFirst();
  int64_t Offset(const CanFrame& f) const { return f.timeUs - firstUs_; }
  bool PassOver(const CanFrame& f) const { return f.error && !options_.errorFrames; }
  int64_t DueUs(const CanFrame& f) const;

  std::string path_;
  ReplayOptions options_;
  std::unique_ptr<TraceReader> reader_;
  CanFrame pending_;
  bool havePending_ = false;
  bool haveFirst_ = false;
  int64_t firstUs_ = 0;
  double speed_ = 1.0;
  int64_t baseUs_ = 0;          // when offset 0 of the pass is due
  bool anchorPending_ = false;  // baseUs_ becomes the first Next's time
  bool paused_ = false;
  int64_t pausedAtUs_ = 0;  // the position while paused
  bool seeking_ = false;
  int64_t seekUs_ = 0;
  int64_t lastOffsetUs_ = 0;  // of the last frame handed out
  int64_t sent_ = 0;
  int64_t sentOfPass_ = 0;
  int64_t errorFramesPassed_ = 0;
  int pass_ = 1;
  bool ended_ = false;
  bool failed_ = false;
  bool cut_ = false;
  std::string cutWhy_;
  std::string why_;
};

enum class ReplayEnd : uint8_t {
  Done,        // every pass played
  Stopped,     // the line's stop
  Failed,      // a read failed (the file changed since its first pass)
  StayedBusy,  // the adapter kept XOFF for XoffLimitMs; the rest was not sent
  Lost,        // the device went
};

struct ReplayOutcome {
  ReplayEnd end = ReplayEnd::Done;
  int64_t written = 0;  // frames whose line went out
  int64_t unsent = 0;   // frames whose line the port did not take
  std::string why;      // Failed: the place and the reason
};

// What the replay's loop needs of the line it plays onto: the time, the wait
// for the next frame, the adapter's XOFF (the watch's Busy and WaitUntil), a
// stop, the device, and the frame's line written. `zorvan replay` reads the
// adapter's answers in its waits; the window's thread sleeps on its stop.
class IReplayLine : public IXoffWatch {
 public:
  // Waits until dueUs, the next frame's time; may come back sooner (the
  // loop asks the schedule again).
  virtual void WaitDue(int64_t dueUs) = 0;
  // Writes f's line; false when the port did not take it (its write timed
  // out).
  virtual bool Send(const CanFrame& f) = 0;
  // Before each wait and after each frame: where the play stands.
  virtual void Stepped(const TReplaySchedule& schedule, const ReplayOutcome& sofar) {
    (void)schedule;
    (void)sofar;
  }
};

// The one replay loop of the command line and the window: each frame when
// the schedule says, after the adapter's XON when it signalled XOFF (the rest
// of the recording moved on by as long), and the schedule's time taken once
// per step so that the first frame goes out at the time Open was given.
ReplayOutcome PlayReplay(TReplaySchedule& schedule, IReplayLine& line);
