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

// Room a new block makes for its text: a "CAN format" line is 41
// characters, a raw frame line with time stamp up to 29.
constexpr size_t BlockBytesPerLine = 48;

}  // namespace

TConsoleLines::TConsoleLines(size_t cap) : cap_(std::max<size_t>(cap, 1)) {
  Clear();
}

void TConsoleLines::Clear() {
  // Fresh blocks hand the memory of a full console back.
  blocks_.clear();
  spare_.reset();
  NewBlock();
  blocks_.back()->ends.push_back(0);
  skip_ = 0;
  count_ = 1;
  dropped_ = 0;
  longest_ = 0;
}

void TConsoleLines::NewBlock() {
  if (spare_) {
    spare_->text.clear();
    spare_->ends.clear();
    blocks_.push_back(std::move(spare_));
    return;
  }
  auto b = std::make_unique<Block>();
  b->ends.reserve(BlockLines);
  b->text.reserve(BlockLines * BlockBytesPerLine);
  blocks_.push_back(std::move(b));
}

void TConsoleLines::Push(std::string_view line) {
  if (blocks_.back()->ends.size() == BlockLines) NewBlock();
  Block& b = *blocks_.back();
  b.text.append(line);
  b.ends.push_back(static_cast<uint32_t>(b.text.size()));
  ++count_;
  Note(line.size());
  if (count_ <= cap_) return;
  // Full: the oldest line goes; a block with none left is kept for reuse.
  --count_;
  ++dropped_;
  if (++skip_ == BlockLines) {
    spare_ = std::move(blocks_.front());
    blocks_.pop_front();
    skip_ = 0;
  }
}

void TConsoleLines::ExtendLast(std::string_view text, bool assign) {
  Block& b = *blocks_.back();
  if (assign) b.text.resize(b.Start(b.ends.size() - 1));
  b.text.append(text);
  b.ends.back() = static_cast<uint32_t>(b.text.size());
  Note(b.ends.back() - b.Start(b.ends.size() - 1));
}

void TConsoleLines::Add(std::string_view text) {
  size_t end = 0, next = 0;
  const bool broken = NextBreak(text, &end, &next);
  const std::string_view first = broken ? text.substr(0, end) : text;
  if (count_ == 1 && Line(0).empty()) {
    ExtendLast(first, true);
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
    ExtendLast(text.substr(0, end), false);
    text.remove_prefix(next);
    Push({});
  }
  ExtendLast(text, false);
}

std::vector<std::string> TConsoleLines::AllLines() const {
  std::vector<std::string> out;
  out.reserve(count_);
  for (size_t i = 0; i < count_; ++i) out.emplace_back(Line(i));
  return out;
}
