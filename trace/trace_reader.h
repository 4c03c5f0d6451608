// TraceReader: one frame at a time from a recording in any of the formats,
// chosen by the file's ending. A malformed record stops the reading with its
// place ("FILE:LINE: why", "FILE: byte N: why" for .blf); a file that ends in
// the middle of a record gives every frame before it and says that the end
// was cut. Files stream through a fixed buffer, whatever their size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trace/trace_format.h"
#include "trace/trace_frame.h"

enum class TraceRead {
  Frame,   // the frame was read
  End,     // the file ended after its last record
  Cut,     // the file ended in the middle of a record (Why() says where)
  Failed,  // a malformed record or a read error (Why() says where and why)
};

// Records that are no classic CAN frame on CAN1 or CAN2: counted, not read.
struct TraceSkips {
  int64_t errorFrames = 0;
  int64_t canFd = 0;
  int64_t otherChannels = 0;  // frames on a third or later channel
  int64_t events = 0;         // status, statistics, markers, comments with a time

  int64_t Total() const { return errorFrames + canFd + otherChannels + events; }
  // "3 error frames, 2 status or event records", empty when nothing.
  std::string Text() const;
};

// How a candump log's interfaces become CAN1 and CAN2. By default can0 and
// can1 keep their channels (as this program writes them) and any other
// interface takes the first channel still free, in the order the file first
// names them: a capture on vcan0 and slcan0 reads as CAN1 and CAN2. Frames
// of a third interface are skipped and counted. Given ("vcan0=1,slcan0=2"),
// only the interfaces named are read, each on its channel.
struct InterfaceMap {
  std::vector<std::pair<std::string, uint8_t>> given;  // name, channel (0 = CAN1)

  // "NAME=1,NAME=2" (1 = CAN1, 2 = CAN2); nullopt with *why when it is not.
  static std::optional<InterfaceMap> Parse(std::string_view text, std::string* why);
};

class TraceReader {
 public:
  // At most this many notes are kept (the first ones).
  static constexpr size_t MaxNotes = 10;

  // By the file's ending; null with the reason in *why when the ending is
  // none of the formats or the file does not open.
  static std::unique_ptr<TraceReader> Open(const std::string& path, std::string* why);
  static std::unique_ptr<TraceReader> Open(const std::string& path, TraceFormat format,
                                           std::string* why);
  virtual ~TraceReader() = default;

  // The next frame into *f (only on Frame). After End, Cut or Failed every
  // further call returns the same.
  virtual TraceRead Next(CanFrame& f) = 0;
  const std::string& Why() const { return why_; }
  // Where the last frame stood: "FILE:LINE" or "FILE: byte N".
  virtual std::string Place() const = 0;
  // The line of the last frame for the text formats, 0 for .blf.
  virtual int64_t Line() const { return 0; }
  // Bytes of the file read so far (a progress bar's measure).
  virtual uint64_t BytesRead() const { return 0; }

  const TraceSkips& Skips() const { return skips_; }
  // The bit rate (bit/s) the file states for a channel, if it does.
  std::optional<uint32_t> StatedBitrate(uint8_t chan) const;
  // Things the user should know that did not stop the reading ("the date
  // line is not understood; times count from 0").
  const std::vector<std::string>& Notes() const { return notes_; }
  TraceFormat Format() const { return format_; }
  const std::string& Path() const { return path_; }

  // candump logs: the interfaces' channels (before the first Next). Other
  // formats: nothing changes.
  virtual void MapInterfaces(const InterfaceMap&) {}
  // candump logs: frames on every interface are read, a third one's too
  // (as CAN1), and Interface() keeps each name as written. For tools that
  // show the channel as recorded. Other formats: nothing changes.
  virtual void AcceptAnyInterface() {}
  // The last frame's interface as a candump log wrote it; empty for the
  // other formats.
  virtual std::string_view Interface() const { return {}; }

 protected:
  TraceReader(std::string path, TraceFormat format) : path_(std::move(path)), format_(format) {}
  void Note(std::string text);
  void StateBitrate(uint8_t chan, uint32_t bitsPerSecond);

  std::string path_;
  TraceFormat format_;
  std::string why_;
  TraceSkips skips_;
  std::vector<std::string> notes_;
  std::array<uint32_t, 2> bitrate_{};  // 0: not stated
};
