#include "widgets/console_lines.h"

#include <algorithm>

namespace {

// The first line break in text, and where the text after it starts
// (CR LF counts as one break, as in a text field).
bool NextBreak(std::string_view text, size_t* end, size_t* next) {
  size_t at = 0;
  while (at < text.size() && text[at] != '\r' && text[at] != '\n') ++at;
  if (at == text.size()) return false;
  *end = at;
  *next = at + 1;
  if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++*next;
  return true;
}

}  // namespace

TConsoleLines::TConsoleLines(size_t cap) : cap_(std::max<size_t>(cap, 1)) {
  Clear();
}

void TConsoleLines::Clear() {
  // A fresh vector hands the memory of a full console back.
  ring_ = std::vector<std::string>(1);
  head_ = 0;
  count_ = 1;
  dropped_ = 0;
  longest_ = 0;
}

void TConsoleLines::Push(std::string_view line) {
  Note(line.size());
  if (ring_.size() < cap_) {
    ring_.emplace_back(line);
    ++count_;
    return;
  }
  // Full: the oldest line's slot becomes the newest line.
  ring_[head_].assign(line);
  head_ = head_ + 1 == ring_.size() ? 0 : head_ + 1;
  ++dropped_;
}

void TConsoleLines::Add(std::string_view text) {
  size_t end = 0, next = 0;
  const bool broken = NextBreak(text, &end, &next);
  const std::string_view first = broken ? text.substr(0, end) : text;
  if (count_ == 1 && Last().empty()) {
    Last().assign(first);
    Note(first.size());
  } else {
    Push(first);
  }
  if (broken) AppendToLast(text.substr(end));
}

void TConsoleLines::AddLines(std::span<const std::string> lines) {
  for (const std::string& line : lines) Add(line);
}

void TConsoleLines::AppendToLast(std::string_view text) {
  size_t end = 0, next = 0;
  while (NextBreak(text, &end, &next)) {
    Last().append(text.substr(0, end));
    Note(Last().size());
    text.remove_prefix(next);
    Push({});
  }
  Last().append(text);
  Note(Last().size());
}

std::vector<std::string> TConsoleLines::AllLines() const {
  std::vector<std::string> out;
  out.reserve(count_);
  for (size_t i = 0; i < count_; ++i) out.emplace_back(Line(i));
  return out;
}
