// Marks in the trace where a recording's trigger fired, where a round's stop
// condition held and where a round ended. The recording's writer thread
// posts each mark with its frame into a TTraceMarkInbox; the trace's owner
// takes them in and places each on the stored frame that is that frame
// (TTraceMarks), so a view can show it on the frame's row. No Qt.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "can/can_frame.h"
#include "trace/trace_store.h"

enum class TraceMarkKind : uint8_t { Fired, StopHeld, Ended };

struct TTraceMark {
  TraceMarkKind kind = TraceMarkKind::Fired;
  int round = 0;
  CanFrame frame;  // as the recording saw it: its own time, identifier, channel
};

// "trigger 2 fired at 12.345 s", "round 2: stop held at 13.000 s", "round 2
// ended at 23.000 s"; seconds since startUs (the trace's start).
std::string MarkText(const TTraceMark& m, int64_t startUs);

// The handover between the recording's writer thread (Post) and the
// trace's owner (Take). A leaf lock.
class TTraceMarkInbox {
 public:
  void Post(const TTraceMark& m);
  std::vector<TTraceMark> Take();

 private:
  std::mutex mu_;
  std::vector<TTraceMark> marks_;
};

class TTraceMarks {
 public:
  // How far back from the store's newest frame a mark's frame is looked
  // for: the frames that came while the mark was on its way (the writer's
  // and the view's waits, at the fastest bus).
  static constexpr uint64_t Reach = 1u << 20;
  // Tries a mark that was not found this often (a sent frame may reach the
  // store a moment after the recorder) before it is kept without a row.
  static constexpr int Tries = 3;

  // Takes in new marks and places what it can on store's frames; call
  // after the store took in what was sent.
  void Take(std::vector<TTraceMark> marks, const TTraceStore& store);
  // The marks on frame n, oldest first (a frame may carry more than one:
  // a trigger with no time after it ends its round on itself).
  std::vector<TTraceMark> At(uint64_t n) const;
  // The first of them, or null (no copy: for every row drawn).
  const TTraceMark* First(uint64_t n) const;
  // Marks on frames before first are forgotten (they left the trace).
  void Forget(uint64_t first);
  void Clear();
  // The newest mark taken in (placed or not), for a status line.
  const std::optional<TTraceMark>& Last() const { return last_; }
  size_t Placed() const { return placed_.size(); }
  // Marks not placed yet that are still tried.
  bool Waiting() const { return !waiting_.empty(); }

 private:
  struct OnFrame {
    uint64_t n;
    TTraceMark mark;
  };
  struct Pending {
    TTraceMark mark;
    int tries;
  };
  bool Place(const TTraceMark& m, const TTraceStore& store);

  std::vector<OnFrame> placed_;  // by frame number, then in order taken
  std::vector<Pending> waiting_;
  std::optional<TTraceMark> last_;
};
