#include "trace/trace_recorder.h"

#include <cstdio>
#include <optional>

#include "can/line_codec.h"
#include "trace/trace_reader.h"

namespace {

// Room kept for frames between two passes of the writer, so that a send
// seldom has to grow the queue under the lock.
constexpr size_t QueueReserve = 8192;

}  // namespace

bool TFileOutput::Write(const CanFrame& f) {
  if (!started_) {
    started_ = true;
    firstUs_ = f.timeUs;
  } else if (f.timeUs < firstUs_) {
    CanFrame late = f;
    late.timeUs = firstUs_;
    return writer_->Write(late);
  }
  return writer_->Write(f);
}

std::string DefaultRecordingName(int64_t nowUs) {
  const CivilTime t = LocalCivil(nowUs);
  char out[48];
  std::snprintf(out, sizeof out, "zorvan-%04d-%02d-%02d-%02d%02d%02d%s", t.year, t.month, t.day,
                t.hour, t.minute, t.second, DefaultRecordingEnding);
  return out;
}

TFrameRecorder::~TFrameRecorder() {
  Stop(nullptr);
}

bool TFrameRecorder::Start(const std::string& path, std::string* why, uint32_t bitsPerSecond) {
  Stop(nullptr);
  const auto format = TraceFormatFor(path);
  if (!format) {
    if (why) *why = path + ": the name must end in " + std::string(TraceEndings);
    return false;
  }
  auto writer = TraceWriter::Open(path, *format, why, bitsPerSecond);
  if (!writer) return false;
  Begin(std::make_unique<TFileOutput>(std::move(writer)), path);
  return true;
}

void TFrameRecorder::Start(std::unique_ptr<IRecordingOutput> output, const std::string& path) {
  Stop(nullptr);
  Begin(std::move(output), path);
}

void TFrameRecorder::Begin(std::unique_ptr<IRecordingOutput> output, const std::string& path) {
  writer_ = std::move(output);
  path_ = path;
  frames_.store(0);
  bytes_.store(writer_->Bytes());
  rounds_.store(0);
  inRound_.store(false);
  failed_.store(false);
  {
    std::lock_guard lock(queueMu_);
    queue_.clear();
    queue_.reserve(QueueReserve);
    stopping_ = false;
    failure_.clear();
  }
  thread_ = std::thread([this] { WriterLoop(); });
  accepting_.store(true);
}

bool TFrameRecorder::Stop(std::string* why) {
  accepting_.store(false);
  if (thread_.joinable()) {
    {
      std::lock_guard lock(queueMu_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Said once: the failure goes with this Stop.
  std::lock_guard lock(queueMu_);
  const bool ok = failure_.empty();
  if (!ok && why) *why = failure_;
  failure_.clear();
  failed_.store(false);
  return ok;
}

std::string TFrameRecorder::Failure() const {
  std::lock_guard lock(queueMu_);
  return failure_;
}

void TFrameRecorder::Push(const CanFrame& f) {
  std::lock_guard lock(queueMu_);
  queue_.push_back(f);
}

void TFrameRecorder::Record(const CanFrame& frame) {
  if (!accepting_.load(std::memory_order_relaxed)) return;
  Push(frame);
}

void TFrameRecorder::Fail(const std::string& why) {
  accepting_.store(false);
  std::lock_guard lock(queueMu_);
  if (failure_.empty()) failure_ = why;
  failed_.store(true);
}

void TFrameRecorder::WriterLoop() {
  std::vector<CanFrame> batch;
  batch.reserve(QueueReserve);
  bool ok = true;
  for (;;) {
    bool stop;
    {
      std::unique_lock lock(queueMu_);
      wake_.wait_for(lock, std::chrono::milliseconds(WriterWakeMs), [this] { return stopping_; });
      batch.swap(queue_);
      stop = stopping_;
    }
    for (const CanFrame& f : batch) {
      if (!ok) break;
      ok = writer_->Write(f);
    }
    batch.clear();
    if (ok) ok = writer_->FlushIfDue(host_.NowUs());
    frames_.store(writer_->Frames());
    bytes_.store(writer_->Bytes());
    rounds_.store(writer_->Round());
    inRound_.store(writer_->InRound());
    if (!ok) {
      // Closed at once: what was written stays readable.
      std::string why;
      writer_->Close(&why);
      Fail(why.empty() ? path_ + ": the recording could not be written" : why);
      // Frames that still come are dropped until Stop.
      std::unique_lock lock(queueMu_);
      queue_.clear();
      wake_.wait(lock, [this] { return stopping_; });
      queue_.clear();
      break;
    }
    if (stop) break;
  }
  if (ok) {
    std::string why;
    if (!writer_->Close(&why)) Fail(why);
    frames_.store(writer_->Frames());
    bytes_.store(writer_->Bytes());
    rounds_.store(writer_->Round());
    inRound_.store(false);
  }
  writer_.reset();
}
