/*
 * Writes highlight rules as one line of text, reads them back, and colours trace rows.
 * THighlighter compiles each rule once in SetRules. Classify then gives each frame it is asked
 * about the index of its first matching rule. When no rule uses dt or last(), each frame is judged
 * alone. Otherwise every rule is fed a bounded look-back before each row.
 */
#include "expr/trace_highlight.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr char RuleSeparator = ';';
constexpr char Escape = '\\';
constexpr size_t ColourDigits = 6;

}  // namespace

std::string FormatHighlightRules(const std::vector<THighlightRule>& rules) {
  std::string out;
  for (const THighlightRule& r : rules) {
    if (!out.empty()) out += RuleSeparator;
    char colour[ColourDigits + 1];
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < ColourDigits; ++i)
      colour[i] = digits[(r.rgb >> (4 * (ColourDigits - 1 - i))) & 15];
    colour[ColourDigits] = ' ';
    out.append(colour, ColourDigits + 1);
    for (char c : r.expr) {
      if (c == RuleSeparator || c == Escape) out += Escape;
      // A line end becomes a space so that the whole list stays on one line.
      out += (c == '\n' || c == '\r') ? ' ' : c;
    }
  }
  return out;
}

std::vector<THighlightRule> ParseHighlightRules(std::string_view text) {
  std::vector<THighlightRule> rules;
  size_t i = 0;
  while (i < text.size()) {
    // One entry up to an unescaped separator, escapes taken out.
    std::string entry;
    for (; i < text.size() && text[i] != RuleSeparator; ++i) {
      // A backslash as the last character has nothing to escape and is kept as itself.
      if (text[i] == Escape && i + 1 < text.size()) ++i;
      entry += text[i];
    }
    // Steps over the separator. At the end of the text, i passes size() and the outer loop stops.
    ++i;
    // An entry needs six colour characters, a space and at least one character of expression.
    if (entry.size() < ColourDigits + 2 || entry[ColourDigits] != ' ') continue;
    uint32_t rgb = 0;
    const char* end = entry.data() + ColourDigits;
    const auto [at, ec] = std::from_chars(entry.data(), end, rgb, 16);
    // from_chars must use all six characters. Example: "FFE0G0" stops at 'G', so the entry is
    // dropped.
    if (ec != std::errc() || at != end) continue;
    std::string expr = entry.substr(ColourDigits + 1);
    if (expr.find_first_not_of(' ') == std::string::npos) continue;
    rules.push_back({std::move(expr), rgb});
  }
  return rules;
}

void THighlighter::SetRules(const std::vector<THighlightRule>& rules, const TDbcDatabase* db) {
  rules_ = rules;
  compiled_.clear();
  mistakes_.clear();
  history_ = false;
  for (const THighlightRule& r : rules_) {
    ExprError error;
    compiled_.push_back(FrameExpr::Compile(r.expr, db, &error));
    // mistakes_, compiled_ and rules_ stay index-parallel, so Mistake(i) and rule i match.
    mistakes_.push_back(compiled_.back() ? std::string() : FormatExprError(r.expr, error));
    if (compiled_.back() && compiled_.back()->UsesHistory()) history_ = true;
  }
}

void THighlighter::Classify(const TFrameAt& frameAt, uint64_t first,
                            std::span<const uint64_t> frames, std::span<int> out) {
  std::fill(out.begin(), out.end(), -1);
  if (frames.empty()) return;
  const int64_t originUs = frameAt(first).timeUs;
  auto restart = [&] {
    for (auto& e : compiled_) {
      if (!e) continue;
      e->Reset();
      e->SetTimeOrigin(originUs);
    }
  };
  // Every call starts from clean expression state, so a result does not depend on earlier Classify
  // calls.
  restart();
  if (!history_) {
    // Each frame alone: the first rule that matches decides.
    for (size_t i = 0; i < frames.size(); ++i) {
      const CanFrame f = frameAt(frames[i]);
      for (size_t r = 0; r < compiled_.size(); ++r) {
        if (compiled_[r] && compiled_[r]->Matches(f)) {
          out[i] = static_cast<int>(r);
          break;
        }
      }
    }
    return;
  }
  // Every rule sees every frame from the look-back on, so its dt and last
  // values are those of the frames before; runs of near rows share it.
  uint64_t next = first;
  bool fed = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint64_t t = frames[i];
    // Example: with first 0, row 10000 starts at 1808, and row 5000 starts at first, 0.
    const uint64_t start =
        t - first > HighlightLookBackFrames ? t - HighlightLookBackFrames : first;
    // A restart is needed only when this row's look-back begins past what has been fed. Example:
    // for rows 10000 and 10001, start 1809 ≤ next 10001, so feeding simply goes on.
    if (!fed || start > next) {
      if (fed) restart();
      next = start;
      fed = true;
    }
    for (; next < t; ++next) {
      const CanFrame f = frameAt(next);
      for (auto& e : compiled_)
        if (e) e->Matches(f);
    }
    const CanFrame f = frameAt(t);
    for (size_t r = 0; r < compiled_.size(); ++r)
      if (compiled_[r] && compiled_[r]->Matches(f) && out[i] < 0) out[i] = static_cast<int>(r);
    next = t + 1;
  }
}
