// TFrameRecorder: the window's recording of the bus. Every frame the poll
// tick drains (a frame tap) and every frame the program sends (a send tap,
// on whichever thread sends it) go, in the order they come, to a writer
// thread that writes them to the file (the format by its ending) and flushes
// it every second (or, for a recording in trigger rounds, hands them to an
// IRecordingOutput that decides which round's file each goes into, on the
// same thread and in the same order). Each frame keeps its own time: received ones the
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

// What "Record…" was asked for: the file and, with startWhen, a recording
// in trigger rounds (round 1 into path, round n into RoundFileName(path, n)):
// a round starts when startWhen holds, with the frames of the preS seconds
// before it first; it ends postS seconds after its trigger, or with
// stopWhen, postS seconds after that first holds (frame expressions).
struct TRecordChoice {
  std::string path;
  std::string startWhen;  // empty: everything, from now on
  std::string stopWhen;
  double preS = 0;
  double postS = 0;
  bool Triggered() const { return !startWhen.empty(); }
};

// Where the recorder's writer thread puts the frames: one file, or a
// trigger's rounds of files. Called on the writer thread only, except that
// Round() and Armed() may be read from any.
class IRecordingOutput {
 public:
  virtual ~IRecordingOutput() = default;
  // Every frame taken, in order; false once writing failed.
  virtual bool Write(const CanFrame& f) = 0;
  // Flushes when a second has passed since the last flush.
  virtual bool FlushIfDue(int64_t nowUs) = 0;
  // Completes what is open; false with "FILE: reason".
  virtual bool Close(std::string* why) = 0;
  // Frames written and bytes of the files so far.
  virtual int64_t Frames() const = 0;
  virtual uint64_t Bytes() const = 0;
  // Trigger rounds begun so far (0 without a trigger), and whether a round
  // is open now.
  virtual int Round() const { return 0; }
  virtual bool InRound() const { return false; }
};

// The plain recording's output: one TraceWriter. A frame stamped a little
// before the first one (a send and a reception crossing) takes the first
// one's time, as the formats that count time from the start refuse it.
class TFileOutput final : public IRecordingOutput {
 public:
  explicit TFileOutput(std::unique_ptr<TraceWriter> writer) : writer_(std::move(writer)) {}
  bool Write(const CanFrame& f) override;
  bool FlushIfDue(int64_t nowUs) override { return writer_->FlushIfDue(nowUs); }
  bool Close(std::string* why) override { return writer_->Close(why); }
  int64_t Frames() const override { return writer_->Frames(); }
  uint64_t Bytes() const override { return writer_->Bytes(); }

 private:
  std::unique_ptr<TraceWriter> writer_;
  bool started_ = false;
  int64_t firstUs_ = 0;
};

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
  // Records into output (a trigger's rounds), named path in messages.
  void Start(std::unique_ptr<IRecordingOutput> output, const std::string& path);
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
  // Trigger rounds begun so far, and whether one is open (any thread).
  int Rounds() const { return rounds_.load(); }
  bool InRound() const { return inRound_.load(); }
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
  void Begin(std::unique_ptr<IRecordingOutput> output, const std::string& path);

  std::unique_ptr<IRecordingOutput> writer_;  // the writer thread's while it runs
  THostClock host_;                           // when the writer flushes
  std::atomic<bool> accepting_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int64_t> frames_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<int> rounds_{0};
  std::atomic<bool> inRound_{false};

  // A leaf lock: taken under the port's SendLock by FrameSent, and nothing
  // else is taken while it is held.
  mutable std::mutex queueMu_;
  std::condition_variable wake_;
  std::vector<CanFrame> queue_;  // under queueMu_
  bool stopping_ = false;        // under queueMu_
  std::string failure_;          // under queueMu_
  std::thread thread_;
};
