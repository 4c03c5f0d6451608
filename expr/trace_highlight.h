// The Trace tab's highlight rules: a list of (expression, colour) pairs; a
// frame takes the colour of the first rule it matches. Rules are asked only
// about the rows drawn, a block at a time, never about each frame as it
// comes. Kept between runs as one line of text:
//   FFE0A0 id == 0x7DF;A0E0FF EngineData.EngineSpeed > 3000
// No Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expr/frame_expr.h"

struct THighlightRule {
  std::string expr;
  uint32_t rgb = 0;  // 0xRRGGBB
  bool operator==(const THighlightRule&) const = default;
};

// One line: each rule its colour in six hex digits, a space and its
// expression, rules split by ';'. A ';' or '\' in an expression is escaped
// with '\'; a line end becomes a space.
std::string FormatHighlightRules(const std::vector<THighlightRule>& rules);
// What a kept line holds; an entry with no colour of six hex digits or no
// expression is dropped.
std::vector<THighlightRule> ParseHighlightRules(std::string_view text);

// `dt` and `last(...)` in a rule see this many frames before the rows asked
// about (a block of rows then costs a bounded look-back, wherever it sits in
// millions of frames): an identifier seen less often than that has no dt,
// a signal no last value.
inline constexpr uint64_t HighlightLookBackFrames = 8192;

// The frame of a number, for numbers from the oldest held up.
using TFrameAt = std::function<CanFrame(uint64_t)>;

class THighlighter {
 public:
  // Compiles every rule against db (null: none). A rule that does not
  // compile (a signal of a DBC not open now) stays in the list and matches
  // nothing; Mistake(i) says why.
  void SetRules(const std::vector<THighlightRule>& rules, const TDbcDatabase* db);
  const std::vector<THighlightRule>& Rules() const { return rules_; }
  bool Empty() const { return rules_.empty(); }
  // Empty when rule i compiled.
  const std::string& Mistake(size_t i) const { return mistakes_[i]; }

  // For each of frames (ascending numbers, none below first): the index of
  // the first rule it matches, or -1. first is the oldest frame held: the
  // look-back never reaches below it, and `time` counts from it as it does
  // in the filter.
  void Classify(const TFrameAt& frameAt, uint64_t first, std::span<const uint64_t> frames,
                std::span<int> out);

 private:
  std::vector<THighlightRule> rules_;
  std::vector<std::optional<FrameExpr>> compiled_;
  std::vector<std::string> mistakes_;
  bool history_ = false;  // a compiled rule uses dt or last()
};
