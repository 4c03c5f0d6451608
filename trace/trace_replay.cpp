#include "trace/trace_replay.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool SurveyTrace(const std::string& path, TraceSurvey* out, std::string* why,
                 const std::atomic<bool>* stop, const InterfaceMap& interfaces) {
  *out = TraceSurvey{};
  auto reader = TraceReader::Open(path, why);
  if (!reader) return false;
  reader->MapInterfaces(interfaces);
  // The stop flag is looked at once per this many frames.
  constexpr int64_t StopCheckFrames = 4096;
  CanFrame f;
  TraceRead r;
  int64_t lastUs = 0;
  while ((r = reader->Next(f)) == TraceRead::Frame) {
    if (f.error) {
      ++out->errorFrames;
      continue;
    }
    if (f.fd && out->fdFrames++ == 0) out->fdPlace = reader->Place();
    if (out->frames == 0) out->firstUs = lastUs = f.timeUs;
    lastUs = std::max(lastUs, f.timeUs);
    ++out->frames;
    ++out->perChannel[f.chan & 1];
    if (f.remote) ++out->remoteFrames;
    if (f.chan == 1 && !out->can2) {
      out->can2 = true;
      out->can2Place = reader->Place();
    }
    if (stop && out->frames % StopCheckFrames == 0 && stop->load(std::memory_order_relaxed)) {
      out->stopped = true;
      break;
    }
  }
  out->durationUs = lastUs - out->firstUs;
  out->end = out->stopped ? TraceRead::End : r;
  if (r == TraceRead::Cut || r == TraceRead::Failed) out->why = reader->Why();
  for (uint8_t c = 0; c < out->bitrate.size(); ++c) {
    if (const auto rate = reader->StatedBitrate(c)) out->bitrate[c] = *rate;
  }
  out->skips = reader->Skips();
  out->notes = reader->Notes();
  return true;
}

uint8_t MapChannel(ChannelMap map, uint8_t chan) {
  switch (map) {
    case ChannelMap::AsRecorded:
      return chan;
    case ChannelMap::AllOnCan1:
      return 0;
    case ChannelMap::AllOnCan2:
      return 1;
    case ChannelMap::Swapped:
      return chan == 0 ? 1 : 0;
  }
  return chan;
}

namespace {

int64_t Scaled(int64_t us, double factor) {
  return static_cast<int64_t>(std::llround(static_cast<double>(us) * factor));
}

}  // namespace

bool TReplaySchedule::Open(const std::string& path, const ReplayOptions& options, int64_t nowUs,
                           std::string* why) {
  *this = TReplaySchedule{};
  path_ = path;
  options_ = options;
  speed_ = options.speed > 0 ? options.speed : ReplayFastest;
  baseUs_ = nowUs;
  if (!Reopen(why)) return false;
  ReadFirst();
  return true;
}

void TReplaySchedule::ReadFirst() {
  TraceRead r = reader_->Next(pending_);
  // Error frames are passed over (and counted), frames the caller does not
  // keep are left out.
  while (r == TraceRead::Frame &&
         (PassOver(pending_) || (options_.keep && !options_.keep(pending_)))) {
    if (PassOver(pending_)) ++errorFramesPassed_;
    r = reader_->Next(pending_);
  }
  if (r == TraceRead::Frame) {
    havePending_ = true;
    haveFirst_ = true;
    firstUs_ = pending_.timeUs;
    // The play starts when the first frame is asked for: neither the time
    // this read took nor a late first call comes out of the first gap.
    anchorPending_ = true;
    return;
  }
  if (r == TraceRead::Failed) {
    why_ = reader_->Why();
    failed_ = true;
    return;
  }
  if (r == TraceRead::Cut) {
    cut_ = true;
    cutWhy_ = reader_->Why();
  }
  ended_ = true;
}

bool TReplaySchedule::Reopen(std::string* why) {
  reader_ = TraceReader::Open(path_, why);
  if (reader_) reader_->MapInterfaces(options_.interfaces);
  havePending_ = false;
  haveFirst_ = false;
  return reader_ != nullptr;
}

int64_t TReplaySchedule::DueUs(const CanFrame& f) const {
  return baseUs_ + Scaled(Offset(f), 1.0 / speed_);
}

TReplaySchedule::Step TReplaySchedule::Next(int64_t nowUs, CanFrame* f, int64_t* dueUs) {
  if (failed_) return Step::Failed;
  if (ended_ || !reader_) return Step::End;
  int skipped = 0;
  while (!havePending_) {
    const TraceRead r = reader_->Next(pending_);
    if (r == TraceRead::Failed) {
      why_ = reader_->Why();
      failed_ = true;
      return Step::Failed;
    }
    if (r != TraceRead::Frame) {
      if (r == TraceRead::Cut) {
        cut_ = true;
        cutWhy_ = reader_->Why();
      }
      // A pass that gave no frame would loop for ever.
      if (!options_.loop || sentOfPass_ == 0) {
        ended_ = true;
        seeking_ = false;
        return Step::End;
      }
      if (!Reopen(&why_)) {
        failed_ = true;
        return Step::Failed;
      }
      ++pass_;
      sentOfPass_ = 0;
      lastOffsetUs_ = 0;
      baseUs_ = nowUs;
      continue;
    }
    if (PassOver(pending_)) {
      ++errorFramesPassed_;
      continue;
    }
    if (options_.keep && !options_.keep(pending_)) {
      if (++skipped >= SkipPerCall) {
        *dueUs = nowUs;
        return Step::Wait;
      }
      continue;
    }
    if (!haveFirst_) {
      haveFirst_ = true;
      firstUs_ = pending_.timeUs;
    }
    if (seeking_ && Offset(pending_) < seekUs_) {
      if (++skipped >= SkipPerCall) {
        *dueUs = nowUs;
        return Step::Wait;
      }
      continue;
    }
    seeking_ = false;
    havePending_ = true;
  }
  if (anchorPending_) {
    anchorPending_ = false;
    baseUs_ = nowUs;
  }
  if (paused_) {
    *dueUs = std::numeric_limits<int64_t>::max();
    return Step::Wait;
  }
  if (speed_ > 0) {
    const int64_t due = DueUs(pending_);
    if (due > nowUs) {
      *dueUs = due;
      return Step::Wait;
    }
  }
  *f = pending_;
  f->chan = MapChannel(options_.channels, f->chan);
  havePending_ = false;
  lastOffsetUs_ = Offset(pending_);
  ++sent_;
  ++sentOfPass_;
  return Step::Send;
}

void TReplaySchedule::HoldBack(int64_t heldUs) {
  baseUs_ += heldUs;
}

int64_t TReplaySchedule::PositionUs(int64_t nowUs) const {
  if (paused_) return pausedAtUs_;
  if (seeking_) return seekUs_;
  if (ended_ || failed_ || speed_ <= 0) return lastOffsetUs_;
  int64_t at = Scaled(nowUs - baseUs_, speed_);
  if (havePending_) at = std::min(at, Offset(pending_));
  return std::max<int64_t>(at, 0);
}

void TReplaySchedule::SetSpeed(double speed, int64_t nowUs) {
  anchorPending_ = false;
  const int64_t at = PositionUs(nowUs);
  speed_ = speed > 0 ? speed : ReplayFastest;
  if (speed_ > 0) baseUs_ = nowUs - Scaled(at, 1.0 / speed_);
}

void TReplaySchedule::Pause(int64_t nowUs) {
  if (paused_) return;
  anchorPending_ = false;
  pausedAtUs_ = PositionUs(nowUs);
  paused_ = true;
}

void TReplaySchedule::Resume(int64_t nowUs) {
  if (!paused_) return;
  paused_ = false;
  if (speed_ > 0) baseUs_ = nowUs - Scaled(pausedAtUs_, 1.0 / speed_);
}

bool TReplaySchedule::SeekTo(int64_t offsetUs, int64_t nowUs, std::string* why) {
  if (!Reopen(why)) {
    failed_ = true;
    why_ = why ? *why : std::string();
    return false;
  }
  failed_ = false;
  ended_ = false;
  anchorPending_ = false;
  seeking_ = true;
  seekUs_ = std::max<int64_t>(offsetUs, 0);
  lastOffsetUs_ = seekUs_;
  if (paused_) {
    pausedAtUs_ = seekUs_;
  } else if (speed_ > 0) {
    baseUs_ = nowUs - Scaled(seekUs_, 1.0 / speed_);
  }
  return true;
}

ReplayOutcome PlayReplay(TReplaySchedule& schedule, IReplayLine& line) {
  ReplayOutcome out;
  for (;;) {
    if (line.Stopped()) {
      out.end = ReplayEnd::Stopped;
      return out;
    }
    CanFrame f;
    int64_t due = 0;
    const TReplaySchedule::Step step = schedule.Next(line.NowUs(), &f, &due);
    if (step == TReplaySchedule::Step::End) {
      out.end = ReplayEnd::Done;
      return out;
    }
    if (step == TReplaySchedule::Step::Failed) {
      out.end = ReplayEnd::Failed;
      out.why = schedule.Why();
      return out;
    }
    if (step == TReplaySchedule::Step::Wait) {
      line.Stepped(schedule, out);
      line.WaitDue(due);
      continue;
    }
    // XOFF: the frame waits for XON, and the rest of the recording with it.
    int64_t heldUs = 0;
    switch (AwaitXon(line, &heldUs)) {
      case XoffWait::Ready:
        break;
      case XoffWait::Stopped:
        out.end = ReplayEnd::Stopped;
        return out;
      case XoffWait::StayedBusy:
        out.end = ReplayEnd::StayedBusy;
        return out;
      case XoffWait::Lost:
        out.end = ReplayEnd::Lost;
        return out;
    }
    if (line.Lost()) {
      out.end = ReplayEnd::Lost;
      return out;
    }
    if (heldUs > 0) schedule.HoldBack(heldUs);
    const bool taken = line.Send(f);
    // A write that found the device gone sent nothing: the loss ends it.
    if (line.Lost()) {
      out.end = ReplayEnd::Lost;
      return out;
    }
    if (taken) {
      ++out.written;
    } else {
      ++out.unsent;
    }
    line.Stepped(schedule, out);
  }
}
