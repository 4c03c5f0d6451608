// candump's log format, as can-utils' candump -L and log2asc use it:
//
//   (1765703505.123456) can0 123#0102
//   (1765703505.223456) can1 12345678#1122334455667788
//   (1765703506.000001) can0 7FF#R2 T        sent by this host
//   (1765703506.100000) can1 123##1001122    CAN FD, bit-rate switch
//   (1765703506.200000) can0 20000080#0000000000000000   an error frame
//
// A frame the program sent carries candump's " T" mark; a received frame no
// mark (can-utils' readers take a missing mark for received).
#include <cstring>
#include <vector>

#include "trace/trace_codec.h"

namespace {

constexpr int Channels = 2;

// One log line; the interface's name into *iface.
std::optional<CanFrame> ParseCandumpLine(std::string_view line, std::string* why,
                                         std::string_view* iface);

class CandumpReader final : public TextTraceReader {
 public:
  explicit CandumpReader(const std::string& path)
      : TextTraceReader(path, TraceFormat::CandumpLog) {}

  TraceRead Next(CanFrame& f) override {
    std::string_view line;
    TraceRead result;
    while (NextLine(&line, &result)) {
      size_t i = 0;
      while (i < line.size() && IsBlank(line[i])) ++i;
      if (i == line.size()) continue;
      // "(1765703505.123456)": a record of the format, if a broken one.
      if (line[0] == '(' && line.find(')') != std::string_view::npos) Recognised();
      std::string why;
      std::string_view iface;
      const auto parsed = ParseCandumpLine(line, &why, &iface);
      if (!parsed) return Malformed(why);
      Recognised();
      const std::optional<uint8_t> chan = ChannelOf(iface);
      if (!chan && !anyInterface_) {
        ++skips_.otherChannels;
        continue;
      }
      f = *parsed;
      f.chan = chan.value_or(0);
      return TraceRead::Frame;
    }
    return result;
  }

  void MapInterfaces(const InterfaceMap& map) override { map_ = map; }
  void AcceptAnyInterface() override { anyInterface_ = true; }
  std::string_view Interface() const override {
    return last_ ? std::string_view(last_->name) : std::string_view();
  }

 private:
  bool CouldBeCut(std::string_view line) const override { return !line.empty() && line[0] == '('; }

  std::string Expected() const override {
    return "records such as \"(1765703505.123456) can0 123#0102\"";
  }

  struct Iface {
    std::string name;
    std::optional<uint8_t> chan;  // none: its frames are skipped
  };

  // The channel of an interface: the same one as the line before's most
  // of the time, so that is looked at first.
  std::optional<uint8_t> ChannelOf(std::string_view name) {
    if (last_ && last_->name == name) return last_->chan;
    for (Iface& k : seen_) {
      if (k.name == name) {
        last_ = &k;
        return k.chan;
      }
    }
    Iface k{std::string(name), std::nullopt};
    if (!map_.given.empty()) {
      for (const auto& [given, chan] : map_.given)
        if (given == name) k.chan = chan;
      if (!k.chan && !anyInterface_)
        Note(Place() + ": interface " + k.name +
             " is not in the map given; its frames are skipped");
    } else {
      auto takes = [&](uint8_t chan) {
        for (const Iface& other : seen_)
          if (other.chan == chan) return false;
        return true;
      };
      // can0 and can1 keep their own channel while it is free.
      const auto own = ChannelFromName(name);
      if (own && takes(*own)) k.chan = own;
      for (uint8_t c = 0; !k.chan && c < Channels; ++c)
        if (takes(c)) k.chan = c;
      if (!k.chan && !anyInterface_) {
        std::string held[Channels];
        for (const Iface& other : seen_)
          if (other.chan) held[*other.chan] = other.name;
        Note(Place() + ": interface " + k.name + " is a third one; its frames are skipped (" +
             held[0] + " is CAN1, " + held[1] + " CAN2; a map such as " + held[0] + "=1," + k.name +
             "=2 chooses others)");
      }
    }
    // last_ points into seen_: set again after the vector grew.
    seen_.push_back(std::move(k));
    last_ = &seen_.back();
    return last_->chan;
  }

  InterfaceMap map_;
  bool anyInterface_ = false;
  std::vector<Iface> seen_;
  Iface* last_ = nullptr;
};

class CandumpEncoder final : public TraceEncoder {
 public:
  void Frame(const CanFrame& f, TraceOutput& out) override {
    TextLine l;
    l.Put('(');
    l.Dec(FloorDiv(f.timeUs, 1'000'000));
    l.Put('.');
    l.Dec(f.timeUs - FloorDiv(f.timeUs, 1'000'000) * 1'000'000, 6, '0');
    l.Put(") ");
    l.Put(ChannelName(f.chan));
    l.Put(' ');
    if (f.error) {
      l.Hex(CanErrorFlag | CanErrorBusError, ExtIdDigits);
      l.Put("#0000000000000000\n");
      out.Put(l.View());
      return;
    }
    l.Hex(f.id, IdDigits(f.extended));
    l.Put('#');
    if (f.fd) {
      l.Put('#');
      l.Hex((f.brs ? CanFdBrs : 0) | (f.esi ? CanFdEsi : 0), 1);
      for (int i = 0; i < f.len; ++i) l.Hex(f.data[i], 2);
    } else if (f.remote) {
      l.Put('R');
      if (f.len) l.Put(static_cast<char>('0' + f.len));
    } else {
      for (int i = 0; i < f.len; ++i) l.Hex(f.data[i], 2);
    }
    if (f.sent) l.Put(" T");
    l.Put('\n');
    out.Put(l.View());
  }
};

}  // namespace

std::unique_ptr<TraceReader> OpenCandumpReader(const std::string& path, std::string* why) {
  auto r = std::make_unique<CandumpReader>(path);
  if (!r->OpenFile(why)) return nullptr;
  return r;
}

std::unique_ptr<TraceEncoder> MakeCandumpEncoder() {
  return std::make_unique<CandumpEncoder>();
}

namespace {

std::optional<CanFrame> ParseCandumpLine(std::string_view line, std::string* why,
                                         std::string_view* iface) {
  auto fail = [&](const char* text) -> std::optional<CanFrame> {
    if (why) *why = text;
    return std::nullopt;
  };
  // (1765703505.123456) can0 123#0102 [R|T]
  if (line.empty() || line[0] != '(') return fail("a line must start with \"(seconds.micro)\"");
  const size_t close = line.find(')');
  if (close == std::string_view::npos) return fail("no ')' after the time");
  const std::string_view time = line.substr(1, close - 1);
  const size_t dot = time.find('.');
  if (dot == std::string_view::npos || dot == 0 || time.size() - dot - 1 != 6)
    return fail("the time must be seconds.microseconds with six digits");
  int64_t us = 0;
  if (!ParseFixed(time, 6, &us)) return fail("the time must be seconds.microseconds");
  std::string_view words[4];
  const int n = SplitWords(line.substr(close + 1), words, 4);
  if (n < 1) return fail("no interface (can0, vcan0) after the time");
  *iface = words[0];
  if (n < 2) return fail("no frame after the interface");
  const std::string_view dir = n > 2 ? words[2] : std::string_view();
  if (n > 3 || !(dir.empty() || dir == "R" || dir == "T" || dir == "r" || dir == "t"))
    return fail("unexpected text after the frame");
  // can-utils writes an error frame as an extended-width identifier with
  // its error flag, its class in the other bits and the details as data:
  // an error frame here, whatever the class.
  const std::string_view text = words[1];
  uint64_t raw = 0;
  if (text.size() > ExtIdDigits && text[ExtIdDigits] == '#' &&
      ParseUnsigned(text.substr(0, ExtIdDigits), 16, 0xFFFFFFFF, &raw) && (raw & CanErrorFlag)) {
    CanFrame e;
    e.error = true;
    e.timeUs = us;
    return e;
  }
  std::string frameWhy;
  auto f = ParseFrameText(text, &frameWhy);
  if (!f) {
    if (why) *why = frameWhy;
    return std::nullopt;
  }
  f->timeUs = us;
  f->sent = dir == "T" || dir == "t";
  return f;
}

}  // namespace
