// TFrameRecorder: the window's recording of the bus. Every frame the poll
// tick drains (a frame tap) and every frame the program sends (a send tap,
// on whichever thread sends it) go, in the order they come, to a writer
// thread that writes them to the file (the format by its ending) and flushes
// it every second. Each frame keeps its own time: received ones the
// adapter's time stamps unwrapped by the tick, sent ones the host's time at
// sending, with the sent mark. A write error stops the recording by itself:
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
  // bitsPerSecond: the bus's bit rate, written where the format can say it
  // (0: not known).
  bool Start(const std::string& path, std::string* why, uint32_t bitsPerSecond = 0);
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
  // IFrameTap (the tick's thread): the whole bus is recorded, also what a
  // firmware load keeps out of the table.
  void FrameFiled(const CanFrame& frame, const T_CANMSG&) override { Record(frame); }
  void FrameSeen(const CanFrame& frame) override { Record(frame); }
  // ISendTap (any thread, under the port's SendLock; takes queueMu_ only).
  void FrameSent(const CanFrame& frame) override { Record(frame); }

 private:
  void Record(const CanFrame& f);
  void Push(const CanFrame& f);
  void WriterLoop();
  void Fail(const std::string& why);

  std::string path_;
  std::unique_ptr<TraceWriter> writer_;  // the writer thread's while it runs
  THostClock host_;                      // when the writer flushes
  std::atomic<bool> accepting_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int64_t> frames_{0};
  std::atomic<uint64_t> bytes_{0};

  // A leaf lock: taken under the port's SendLock by FrameSent, and nothing
  // else is taken while it is held.
  mutable std::mutex queueMu_;
  std::condition_variable wake_;
  std::vector<CanFrame> queue_;  // under queueMu_
  bool stopping_ = false;        // under queueMu_
  std::string failure_;          // under queueMu_
  std::thread thread_;
};
