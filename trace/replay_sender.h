// TReplaySender: the window's replay of a recording onto the bus, on a thread
// of its own so that the recorded spacing holds to the millisecond whatever
// the user-interface thread is doing. A first pass checks the file (nothing
// is sent from one with a malformed record); then the schedule of
// trace_replay.h says when each frame is due, and it goes out through the
// port's guarded line sender (SendLock) as the adapter's frame line. While
// the adapter signals XOFF the next frame waits (at most BusyLimitMs) and the
// rest of the recording moves on by as much. FD frames go out as FD frame
// lines; a recording with any FD frame is refused before its first frame
// when the connection is classic. The thread touches no widget: the panel
// reads Progress().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "link/com_port.h"
#include "trace/trace_replay.h"

class TReplaySender {
 public:
  enum class State {
    Idle,      // never started
    Checking,  // the first pass over the file
    Sending,
    Done,     // every frame sent (every pass without --loop's end: stopped)
    Stopped,  // Stop() before the end
    Failed,   // the file is broken, the adapter stayed busy or was lost (text says)
  };

  struct Progress {
    State state = State::Idle;
    int64_t sent = 0;  // frames sent, every pass
    int64_t sentOfPass = 0;
    int64_t total = 0;  // frames in the file
    int pass = 1;
    int64_t dropped = 0;      // frames not sent: the port's write timed out
    bool can2OnCan1 = false;  // CAN2 frames went out on CAN1 (single-channel format)
    std::string text;         // Failed: the reason; Done: a note (a cut end)
  };

  // adapterBusy: XOFF from the adapter (t_RXCOM::AdapterBusy); twoChannels:
  // the "2 channels" mirror. Both read on the replay's thread.
  TReplaySender(TComPort& port, const std::atomic<bool>& adapterBusy,
                const std::atomic<bool>& twoChannels);
  ~TReplaySender();
  TReplaySender(const TReplaySender&) = delete;
  TReplaySender& operator=(const TReplaySender&) = delete;

  // Whether the connection speaks FD (false: classic, the default); read by
  // the next Start.
  void SetSpeaksFd(bool on) { speaksFd_.store(on); }
  // Starts replaying path; a replay still running is stopped first.
  void Start(const std::string& path, const ReplayOptions& options);
  // Ends the replay at once (no further frame is sent) and joins its thread;
  // safe when none runs. Call before the port closes.
  void Stop();
  // Checking or Sending.
  bool Running() const;
  Progress GetProgress() const;

 private:
  class Line;  // the loop's view of the port, the flag and the stop

  void Run(std::string path, ReplayOptions options);
  // Sleeps until dueUs (steady clock) or a stop; false on a stop.
  bool SleepUntil(int64_t dueUs);
  void Finish(State state, std::string text);

  TComPort& port_;
  const std::atomic<bool>& adapterBusy_;
  const std::atomic<bool>& twoChannels_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stop_ = false;                  // under mu_
  std::atomic<bool> stopping_{false};  // the same, for the first pass
  std::atomic<bool> speaksFd_{false};
  Progress progress_;  // under mu_
};
