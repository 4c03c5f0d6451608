// TConsoleLines: the lines of a console, as 8-bit text. It keeps the newest
// ConsoleMaxLines lines and counts those dropped from the top, and it keeps
// a memo's meaning: an empty console is one empty line, and text with line
// breaks becomes several lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A console keeps its newest lines up to this many: logging a busy bus
// would otherwise grow the window by gigabytes an hour until it fails.
inline constexpr size_t ConsoleMaxLines = 500000;

class TConsoleLines {
 public:
  explicit TConsoleLines(size_t cap = ConsoleMaxLines);

  // A new line at the bottom; a console that shows nothing takes it in its
  // one empty line. CR, LF and CR LF inside the text start further lines.
  void Add(std::string_view text);
  void AddLines(std::span<const std::string> lines);
  // Text at the end of the last line (a progress line growing letter by
  // letter); line breaks in it start further lines.
  void AppendToLast(std::string_view text);
  // Back to one empty line; the count of dropped lines starts again.
  void Clear();

  // At least 1. Line 0 is the oldest line kept.
  size_t Count() const { return count_; }
  std::string_view Line(size_t i) const {
    const size_t j = i + skip_;
    return blocks_[j / BlockLines]->Line(j % BlockLines);
  }
  // Lines dropped from the top since the last Clear; also the number that
  // line 0 has among all lines added since then.
  uint64_t Dropped() const { return dropped_; }
  // The longest line added since the last Clear, in characters.
  size_t LongestLine() const { return longest_; }
  size_t Cap() const { return cap_; }
  // Every line kept, oldest first: what "Save LOG to File" writes.
  std::vector<std::string> AllLines() const;

 private:
  // Lines live in blocks of BlockLines lines, the text of a block's lines in
  // one buffer: a line costs its characters and an offset, with no
  // allocation of its own, and a block whose lines were all dropped takes
  // the newest lines next, so a full console appends without allocating.
  static constexpr size_t BlockLines = 1024;
  struct Block {
    std::string text;
    std::vector<uint32_t> ends;  // where line j of the block ends in text
    size_t Start(size_t j) const { return j ? ends[j - 1] : 0; }
    std::string_view Line(size_t j) const {
      return std::string_view(text).substr(Start(j), ends[j] - Start(j));
    }
  };

  void Push(std::string_view line);
  void NewBlock();
  // The last line becomes its own text with text appended (assign: replaced).
  void ExtendLast(std::string_view text, bool assign);
  void Note(size_t length) {
    if (length > longest_) longest_ = length;
  }

  size_t cap_;
  std::deque<std::unique_ptr<Block>> blocks_;
  std::unique_ptr<Block> spare_;
  size_t skip_ = 0;  // lines dropped from the first block
  size_t count_ = 0;
  uint64_t dropped_ = 0;
  size_t longest_ = 0;
};
