/*
 * Plays a recording file as the window's frame source without an adapter. A TReplaySchedule paces
 * the file's frames against a private time base built from the clock. A background thread surveys
 * the whole file for its duration, bit rate and errors, and Survey reads the result under a lock.
 * Each poll tick calls BeginDrain once, which fixes the time, and then NextFrame until it returns
 * false; each frame comes with the adapter-style text line that the window shows. Pause, Resume,
 * SetSpeed and SeekTo move the schedule, and Close joins the survey thread and resets everything.
 */
#include "trace/trace_player.h"

#include "can/line_codec.h"
#include "trace/trace_io.h"

namespace {

// The adapter's time stamp: milliseconds, starting again every 60 s.
constexpr int64_t StampRoundMs = 60000;
constexpr int64_t MicrosPerMs = 1000;
constexpr char HexDigits[] = "0123456789ABCDEF";

}  // namespace

TOfflinePlayer::TOfflinePlayer(IClock& clock) : clock_(clock), lastTick_(clock.Now()) {}

TOfflinePlayer::~TOfflinePlayer() {
  Close();
}

int64_t TOfflinePlayer::NowUs() const {
  const Tick now = clock_.Now();
  // Adds each tick difference, counted as milliseconds, to a running microsecond total; the
  // members are mutable so that const callers can advance it.
  nowUs_ += static_cast<int64_t>(TickDiff(now, lastTick_)) * MicrosPerMs;
  lastTick_ = now;
  return nowUs_;
}

bool TOfflinePlayer::Open(const std::string& path, double speed, std::string* why) {
  Close();
  ReplayOptions o;
  o.speed = speed;
  // The views show a recording's error frames; only the bus never gets one.
  o.errorFrames = true;
  if (!schedule_.Open(path, o, NowUs(), why)) return false;
  path_ = path;
  state_ = State::Playing;
  why_.clear();
  frames_ = 0;
  stopSurvey_.store(false);
  // The path is captured by value; the thread stores its result under surveyMu_, and stopSurvey_
  // lets Close cut the survey short.
  surveyThread_ = std::thread([this, path] {
    TraceSurvey s;
    std::string openWhy;
    if (!SurveyTrace(path, &s, &openWhy, &stopSurvey_)) {
      s.end = TraceRead::Failed;
      s.why = openWhy;
    }
    std::lock_guard lock(surveyMu_);
    survey_ = std::move(s);
  });
  return true;
}

void TOfflinePlayer::StopSurvey() {
  stopSurvey_.store(true);
  if (surveyThread_.joinable()) surveyThread_.join();
}

void TOfflinePlayer::Close() {
  // The thread is joined before the survey is reset, so it cannot store a result afterwards.
  StopSurvey();
  {
    std::lock_guard lock(surveyMu_);
    survey_.reset();
  }
  schedule_ = TReplaySchedule{};
  state_ = State::Closed;
}

std::optional<TraceSurvey> TOfflinePlayer::Survey() const {
  std::lock_guard lock(surveyMu_);
  return survey_;
}

void TOfflinePlayer::Pause() {
  if (state_ != State::Playing) return;
  schedule_.Pause(NowUs());
  state_ = State::Paused;
}

void TOfflinePlayer::Resume() {
  if (state_ != State::Paused) return;
  schedule_.Resume(NowUs());
  state_ = State::Playing;
}

void TOfflinePlayer::SetSpeed(double speed) {
  if (state_ == State::Closed) return;
  schedule_.SetSpeed(speed, NowUs());
}

void TOfflinePlayer::SeekTo(int64_t offsetUs) {
  if (state_ == State::Closed) return;
  std::string why;
  if (!schedule_.SeekTo(offsetUs, NowUs(), &why)) {
    why_ = why;
    state_ = State::Failed;
    return;
  }
  // A seek after the end resumes play; a paused player stays paused.
  if (state_ == State::Ended) state_ = State::Playing;
}

void TOfflinePlayer::BeginDrain(Tick) {
  // Every NextFrame in the same tick compares due times against this one instant.
  drainUs_ = NowUs();
}

bool TOfflinePlayer::NextFrame(CanFrame& frame, std::string_view& line) {
  if (state_ != State::Playing) return false;
  int64_t due = 0;
  switch (schedule_.Next(drainUs_, &frame, &due)) {
    case TReplaySchedule::Step::Wait:
      return false;
    case TReplaySchedule::Step::End:
      state_ = State::Ended;
      return false;
    case TReplaySchedule::Step::Failed:
      why_ = schedule_.Why();
      state_ = State::Failed;
      return false;
    case TReplaySchedule::Step::Send:
      break;
  }
  // The line the adapter would have sent, time stamp included:
  // "t1232AABB03E8", "*T123456780" with "*" for CAN2; none for an error
  // frame, which has no line.
  const int64_t ms = FloorDiv(frame.timeUs, MicrosPerMs);
  // Worked example: a timeUs of 61234567 gives 61234 ms and a stamp of 1234, appended as the four
  // hex digits "04D2". FloorDiv keeps negative times within 0..59999 as well.
  const auto stamp = static_cast<uint32_t>(ms - FloorDiv(ms, StampRoundMs) * StampRoundMs);
  int n = EncodeFrameLineTo(frame, true, line_);
  // Nothing is appended when encoding produced no line, as for an error frame.
  if (n > 0) {
    for (int shift = 12; shift >= 0; shift -= 4) line_[n++] = HexDigits[(stamp >> shift) & 0xF];
  }
  line = std::string_view(line_, static_cast<size_t>(n));
  ++frames_;
  return true;
}

int64_t TOfflinePlayer::PositionUs() const {
  // A closed player reports position 0.
  if (state_ == State::Closed) return 0;
  return schedule_.PositionUs(NowUs());
}
