#include "trace/replay_sender.h"

#include <chrono>

#include "can/frame_time.h"
#include "can/line_codec.h"

namespace {

// While the adapter signals XOFF, its flag is looked at this often.
constexpr int BusyPollMs = 1;
// The shared progress is brought up to date at least once per this many
// frames.
constexpr int64_t ProgressEveryFrames = 64;

}  // namespace

TReplaySender::TReplaySender(TComPort& port, const std::atomic<bool>& adapterBusy,
                             const std::atomic<bool>& twoChannels)
    : port_(port), adapterBusy_(adapterBusy), twoChannels_(twoChannels) {}

TReplaySender::~TReplaySender() {
  Stop();
}

void TReplaySender::Start(const std::string& path, const ReplayOptions& options) {
  Stop();
  stopping_.store(false);
  {
    std::lock_guard lock(mu_);
    stop_ = false;
    progress_ = Progress{};
    progress_.state = State::Checking;
  }
  thread_ = std::thread([this, path, options] { Run(path, options); });
}

void TReplaySender::Stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  thread_.join();
}

bool TReplaySender::Running() const {
  std::lock_guard lock(mu_);
  return progress_.state == State::Checking || progress_.state == State::Sending;
}

TReplaySender::Progress TReplaySender::GetProgress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

bool TReplaySender::SleepUntil(int64_t dueUs) {
  std::unique_lock lock(mu_);
  const std::chrono::steady_clock::time_point due{std::chrono::microseconds(dueUs)};
  return !stopCv_.wait_until(lock, due, [this] { return stop_; });
}

void TReplaySender::Finish(State state, std::string text) {
  std::lock_guard lock(mu_);
  // A stop asked for wins over how the thread happened to end.
  progress_.state = stop_ && state != State::Failed ? State::Stopped : state;
  progress_.text = std::move(text);
}

void TReplaySender::Run(std::string path, ReplayOptions options) {
  TraceSurvey survey;
  std::string why;
  if (!SurveyTrace(path, &survey, &why, &stopping_)) return Finish(State::Failed, why);
  if (survey.end == TraceRead::Failed) return Finish(State::Failed, survey.why);
  const bool twoChannels = twoChannels_.load();
  // Frames that end up on CAN2 go out on CAN1 in the single-channel format.
  int64_t toCan2 = 0;
  for (uint8_t c = 0; c < survey.perChannel.size(); ++c) {
    if (MapChannel(options.channels, c) == 1) toCan2 += survey.perChannel[c];
  }
  {
    std::lock_guard lock(mu_);
    if (stop_) {
      progress_.state = State::Stopped;
      return;
    }
    progress_.state = State::Sending;
    progress_.total = survey.frames;
    progress_.can2OnCan1 = toCan2 > 0 && !twoChannels;
  }

  TReplaySchedule schedule;
  if (!schedule.Open(path, options, SteadyNowUs(), &why)) return Finish(State::Failed, why);
  char buf[FrameLineMax];
  int64_t dropped = 0;
  auto publish = [&] {
    std::lock_guard lock(mu_);
    progress_.sent = schedule.Sent();
    progress_.sentOfPass = schedule.SentOfPass();
    progress_.pass = schedule.Pass();
    progress_.dropped = dropped;
  };
  for (;;) {
    CanFrame f;
    int64_t due = 0;
    const int64_t now = SteadyNowUs();
    const TReplaySchedule::Step step = schedule.Next(now, &f, &due);
    if (step == TReplaySchedule::Step::Wait) {
      publish();
      if (!SleepUntil(due)) break;
      continue;
    }
    if (step == TReplaySchedule::Step::End) {
      publish();
      return Finish(State::Done, schedule.Cut() ? schedule.CutWhy() : std::string());
    }
    if (step == TReplaySchedule::Step::Failed) {
      publish();
      return Finish(State::Failed, schedule.Why());
    }
    // XOFF: the frame waits for XON, and the rest of the recording with it.
    if (adapterBusy_.load(std::memory_order_acquire)) {
      const int64_t heldFrom = SteadyNowUs();
      const int64_t limit = heldFrom + int64_t{BusyLimitMs} * 1000;
      bool stopped = false;
      while (adapterBusy_.load(std::memory_order_acquire)) {
        const int64_t at = SteadyNowUs();
        if (at >= limit) {
          publish();
          return Finish(State::Failed,
                        "the adapter stayed busy (XOFF) for 2 s; the rest was not sent");
        }
        if (!SleepUntil(at + int64_t{BusyPollMs} * 1000)) {
          stopped = true;
          break;
        }
      }
      if (stopped) break;
      schedule.HoldBack(SteadyNowUs() - heldFrom);
    }
    {
      std::lock_guard lock(mu_);
      if (stop_) break;
    }
    const int n = EncodeFrameLineTo(f, twoChannels, buf);
    const bool written = n > 0 && port_.SendLine(std::string_view(buf, static_cast<size_t>(n)));
    if (written) {
      port_.TxLines.fetch_add(1, std::memory_order_relaxed);
    } else {
      ++dropped;
    }
    if (schedule.Sent() % ProgressEveryFrames == 0) publish();
  }
  publish();
  Finish(State::Stopped, std::string());
}
