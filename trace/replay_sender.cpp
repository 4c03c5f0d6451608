#include "trace/replay_sender.h"

#include <algorithm>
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

// The replay loop's view of the window's port: the steady clock, the XOFF
// mirror, the stop (the condition variable wakes a wait at once) and the
// guarded line sender.
class TReplaySender::Line final : public IReplayLine {
 public:
  Line(TReplaySender& s, bool twoChannels) : s_(s), twoChannels_(twoChannels) {}

  int64_t NowUs() override { return SteadyNowUs(); }
  bool Busy() override { return s_.adapterBusy_.load(std::memory_order_acquire); }
  bool Stopped() override { return s_.stopping_.load(std::memory_order_acquire); }
  bool Lost() override { return s_.port_.DeviceGone(); }
  void WaitUntil(int64_t untilUs) override {
    s_.SleepUntil(std::min(untilUs, SteadyNowUs() + int64_t{BusyPollMs} * 1000));
  }
  void WaitDue(int64_t dueUs) override {
    Publish();
    s_.SleepUntil(dueUs);
  }
  bool Send(const CanFrame& f) override {
    const int n = EncodeFrameLineTo(f, twoChannels_, buf_);
    if (n <= 0 || !s_.port_.SendLine(std::string_view(buf_, static_cast<size_t>(n)))) return false;
    s_.port_.TxLines.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  void Stepped(const TReplaySchedule& schedule, const ReplayOutcome& sofar) override {
    sent_ = schedule.Sent();
    sentOfPass_ = schedule.SentOfPass();
    pass_ = schedule.Pass();
    dropped_ = sofar.unsent;
    if (sent_ % ProgressEveryFrames == 0) Publish();
  }
  void Publish() {
    std::lock_guard lock(s_.mu_);
    s_.progress_.sent = sent_;
    s_.progress_.sentOfPass = sentOfPass_;
    s_.progress_.pass = pass_;
    s_.progress_.dropped = dropped_;
  }

 private:
  TReplaySender& s_;
  const bool twoChannels_;
  char buf_[FrameLineMax];
  int64_t sent_ = 0;
  int64_t sentOfPass_ = 0;
  int pass_ = 1;
  int64_t dropped_ = 0;
};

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
  // Cutting an FD frame to a classic one would put another frame on the
  // bus than the one recorded: nothing is sent instead.
  if (survey.fdFrames > 0 && !speaksFd_.load()) {
    return Finish(State::Failed, survey.fdPlace + ": a CAN FD frame (" +
                                     std::to_string(survey.fdFrames) +
                                     " in the file), and the adapter speaks classic CAN only "
                                     "(connect with \"CAN FD\" to an adapter that speaks it); "
                                     "nothing was sent");
  }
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

  Line line(*this, twoChannels);
  TReplaySchedule schedule;
  if (!schedule.Open(path, options, SteadyNowUs(), &why)) return Finish(State::Failed, why);
  const ReplayOutcome out = PlayReplay(schedule, line);
  line.Publish();
  switch (out.end) {
    case ReplayEnd::Done:
      return Finish(State::Done, schedule.Cut() ? schedule.CutWhy() : std::string());
    case ReplayEnd::Stopped:
      return Finish(State::Stopped, std::string());
    case ReplayEnd::Failed:
      return Finish(State::Failed, out.why);
    case ReplayEnd::StayedBusy:
      return Finish(State::Failed, "the adapter stayed busy (XOFF) for " +
                                       std::to_string(XoffLimitMs / 1000) +
                                       " s; the rest was not sent");
    case ReplayEnd::Lost:
      return Finish(State::Failed, "the adapter was lost (" + port_.DeviceGoneText() + ")");
  }
}
