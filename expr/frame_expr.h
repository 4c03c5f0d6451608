// The frame expression language: one condition over a CAN frame, written by
// people (`--where`, the trace's filter, recording triggers), compiled once
// into a short program and then run on every frame in order. Example:
//   EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1
//   id & 0x700 == 0x100 and data ~ "12 ?? 34"
// The README lists the fields and operators. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "can/can_frame.h"

struct TDbcDatabase;
struct TDbcMessage;
struct TDbcSignal;

// A mistake in an expression: where (1-based column of the text) and what
// was expected there.
struct ExprError {
  int column = 1;
  std::string message;
};

// The expression, then a caret under the column with the message:
//   id >
//       ^ expected a number after '>'
std::string FormatExprError(std::string_view text, const ExprError& error);

class FrameExpr {
 public:
  // The program of text; nullopt with *error on a mistake. Message and
  // signal names are looked up in db, which must outlive the program; with
  // no db, a name is a mistake.
  static std::optional<FrameExpr> Compile(std::string_view text, const TDbcDatabase* db,
                                          ExprError* error);

  // Whether f matches. Call it for every frame in order, kept or not: `dt`,
  // `last(...)` and `time` follow what it has been shown.
  bool Matches(const CanFrame& f);

  // `time` counts from this frame time (microseconds); by default from the
  // first frame shown.
  void SetTimeOrigin(int64_t timeUs);
  // Forgets what earlier frames left (dt, last values, the time origin).
  void Reset();
  // Whether a match depends on frames before this one (`dt`, `last(...)`):
  // one that does not can be asked about any frame alone.
  bool UsesHistory() const;

  // One step of the program (public for the compiler in frame_expr.cpp).
  struct Step {
    uint8_t op = 0;
    int32_t arg = 0;
    double value = 0;
  };
  // A signal the program reads: its value in the current frame, and the
  // latest value seen.
  struct SignalSlot {
    const TDbcMessage* message = nullptr;
    const TDbcSignal* signal = nullptr;
    double current = 0;  // NaN: the frame does not carry it
    double last = 0;     // NaN: not seen yet
  };
  // A byte pattern: value and mask per byte; at < 0: at any position.
  struct Pattern {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> mask;
    int at = -1;
  };

 private:
  FrameExpr() = default;

  const TDbcDatabase* db_ = nullptr;
  std::vector<Step> program_;
  std::vector<SignalSlot> slots_;
  std::vector<Pattern> patterns_;
  std::vector<const TDbcMessage*> messages_;  // of `msg ==` / `msg !=`
  bool usesDt_ = false;
  std::vector<double> stack_;

  bool haveOrigin_ = false;
  int64_t originUs_ = 0;
  // Key: channel, extended flag and identifier; value: the frame time of
  // the latest frame of that identifier.
  std::unordered_map<uint64_t, int64_t> lastSeenUs_;
  double dt_ = 0;  // of the current frame; NaN when it has none

  friend class ExprCompiler;
};
