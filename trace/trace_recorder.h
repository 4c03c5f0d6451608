// TFrameRecorder: the window's recording of the bus. Every frame the poll
// tick files (a frame tap; remote requests from its other lines) and every
// frame the program sends (a send tap, on whichever thread sends it) go, in
// the order they come, to a writer thread that writes them to the file (the
// format by its ending) and flushes it every second. Received frames carry
// the adapter's time stamps unwrapped (TimeUnwrap), sent ones the host's time
// at sending and the sent mark. A write error stops the recording by itself:
// what was written before stays readable, and Failure() names the file and
// the reason.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/poll_hooks.h"
#include "link/tx_sink.h"
#include "trace/trace_log.h"

// The name a new recording is offered under: the date and time (local) and
// the default format, "zorvan-2026-12-14-153000.blf".
std::string DefaultRecordingName(int64_t nowUs);
inline constexpr char DefaultRecordingEnding[] = ".blf";

class TFrameRecorder final : public IFrameTap, public ISendTap {
 public:
  // The writer thread looks for frames this often.
  static constexpr int WriterWakeMs = 20;

  TFrameRecorder() = default;
  // Stops a recording that still runs.
  ~TFrameRecorder() override;
  TFrameRecorder(const TFrameRecorder&) = delete;
  TFrameRecorder& operator=(const TFrameRecorder&) = delete;

  // The user-interface thread's calls. Start creates path (replacing a
  // file there) and records from now on; false with "PATH: reason" in *why.
  bool Start(const std::string& path, std::string* why);
  // Ends the recording: every frame taken is written and the file closed.
  // False with the reason when writing failed, now or earlier (said once:
  // the next Stop is true). Safe when nothing is recorded.
  bool Stop(std::string* why);
  // Started, and neither stopped nor failed.
  bool Recording() const { return accepting_.load(); }
  // A write failed and the recording stopped by itself; until Stop.
  bool Failed() const { return failed_.load(); }
  std::string Failure() const;
  const std::string& Path() const { return path_; }
  // Frames written and the file's size so far (any thread).
  int64_t Frames() const { return frames_.load(); }
  uint64_t Bytes() const { return bytes_.load(); }
  // The adapter's time stamps are on (the window's "TimeStamp"): received
  // frames follow them; without them they take the host's time.
  void SetTimeStamps(bool on) { timeStamps_.store(on); }

  // IFrameTap (the tick's thread).
  void FrameFiled(const T_CANMSG& frame, const T_CANMSG& row, Tick received) override;
  // The whole bus is recorded, also while a firmware load filters the table.
  void FrameFilteredOut(const T_CANMSG& frame, Tick received) override {
    FrameFiled(frame, frame, received);
  }
  void OtherLine(std::string_view line, Tick received) override;
  // ISendTap (any thread, under the port's SendLock; takes queueMu_ only).
  void LineSent(std::string_view text) override;

 private:
  void Push(const TraceFrame& f);
  void WriterLoop();
  void Fail(const std::string& why);

  std::string path_;
  std::unique_ptr<TraceWriter> writer_;  // the writer thread's while it runs
  THostClock host_;
  TimeUnwrap unwrap_;  // the tick's thread
  std::atomic<bool> accepting_{false};
  std::atomic<bool> timeStamps_{true};
  std::atomic<bool> failed_{false};
  std::atomic<int64_t> frames_{0};
  std::atomic<uint64_t> bytes_{0};

  // A leaf lock: taken under the port's SendLock by LineSent, and nothing
  // else is taken while it is held.
  mutable std::mutex queueMu_;
  std::condition_variable wake_;
  std::vector<TraceFrame> queue_;  // under queueMu_
  bool stopping_ = false;          // under queueMu_
  std::string failure_;            // under queueMu_
  std::thread thread_;
};
