#include "sim/adapter_core.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "sim/line_chars.h"
#include "sim/sim_bus.h"

namespace {

using namespace simline;
constexpr uint64_t NsPerS = 1'000'000'000;
// Host command lines longer than this are refused whole.
constexpr size_t HostLineMax = 255;
// Bytes waiting for the host beyond this are not added to: frames are lost,
// as in an adapter whose USB side is not read.
constexpr size_t OutMax = size_t{1} << 20;
// Taken bytes are cut off the front of the output once there are this many.
constexpr size_t OutCompactAt = size_t{1} << 16;
// The unpaced flood tops the output up to this much.
constexpr size_t FloodOutFill = 32768;
constexpr size_t HostFramesMax = 1'000'000;
// A block answers this long after the end of the command frame.
constexpr int64_t ReplyDelayNs = 200'000;
// A bus that fell behind (a stalled caller) replays at most this much.
constexpr int64_t BusCatchUpNs = 50 * SimNsPerMs;
// The time stamp on frame lines counts milliseconds modulo this.
constexpr int TimeStampModulo = 60000;
// "F" status bits.
constexpr uint8_t StatusQueueFull = 0x02;
constexpr uint8_t StatusOverrun = 0x08;
constexpr uint8_t StatusErrorWarning = 0x04;
constexpr uint8_t StatusErrorPassive = 0x20;
constexpr uint8_t StatusBusError = 0x80;
// What an adapter at the wrong bit rate reports: every frame it tries to
// read ends in an error, its receive error count climbs past both marks.
constexpr uint8_t StatusWrongRate = StatusErrorWarning | StatusErrorPassive | StatusBusError;
// The FD length codes 0..F.
constexpr uint8_t FdLens[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// The line format is read and written here with the simulator's own code, not
// with the client's codec (can/line_codec, can/hex_text): the simulator is an
// independent check of the client, so a fault in the one is not copied into
// the other.
constexpr char Digits[] = "0123456789ABCDEF";
constexpr int StdIdDigitsSim = 3, ExtIdDigitsSim = 8, TimeStampDigitsSim = 4;
constexpr uint32_t StdIdTop = 0x7FF, ExtIdTop = 0x1FFFFFFF;

void PutHexDigits(char* buf, int& n, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) buf[n++] = Digits[(v >> (4 * i)) & 0xF];
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Strict hex, unlike the lenient reader on the host side: a host tool that
// sends a bad digit gets BEL rather than a guess.
bool ParseHex(std::string_view s, uint32_t* out) {
  uint32_t v = 0;
  for (char c : s) {
    const int d = HexVal(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

uint64_t IdKey(uint32_t id, bool ext) {
  return (uint64_t{ext} << 32) | id;
}

// CAN arbitration: the lower base identifier wins, a standard frame beats an
// extended one with the same base.
uint64_t ArbKey(const T_CANMSG& m) {
  const uint64_t id29 = m.Ext == ExtStandard ? uint64_t{m.ID & 0x7FF} << 18 : m.ID & 0x1FFFFFFF;
  return (id29 << 1) | (m.Ext == ExtStandard ? 0 : 1);
}

// A flood frame as FD: 64 bytes with bit-rate switch, the classic frame's
// eight first (CheckFloodFrame reads them), then 8..63.
SimFd FloodFd(const T_CANMSG& m) {
  SimFd fd;
  fd.fd = true;
  fd.brs = true;
  fd.len = 64;
  std::copy_n(m.Data, MaxDlc, fd.data);
  for (int i = MaxDlc; i < 64; ++i) fd.data[i] = static_cast<uint8_t>(i);
  return fd;
}

T_CANMSG MakeHead(uint32_t id, bool ext) {
  T_CANMSG m;
  m.ID = id;
  m.Ext = ext ? ExtExtended : ExtStandard;
  return m;
}

}  // namespace

bool SimAccepts(uint32_t accCode, uint32_t accMask, const T_CANMSG& m) {
  if (accMask == 0xFFFFFFFF) return true;
  const bool ext = m.Ext != ExtStandard;
  const uint32_t bits = ext ? m.ID << 3 : m.ID << 21;
  const uint32_t used = ext ? 0xFFFFFFF8u : 0xFFE00000u;
  return ((bits ^ accCode) & ~accMask & used) == 0;
}

std::string CandumpLine(const SimHostFrame& f, int64_t wallNs) {
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "(%lld.%06lld) can%d ",
                        static_cast<long long>(wallNs / 1'000'000'000),
                        static_cast<long long>((wallNs / 1000) % 1'000'000), f.msg.Chan);
  PutHexDigits(buf, n, f.msg.ID, f.msg.Ext == ExtStandard ? StdIdDigitsSim : ExtIdDigitsSim);
  buf[n++] = '#';
  if (f.fd.fd) {
    std::string line(buf, static_cast<size_t>(n));
    line += '#';
    line += Digits[f.fd.brs ? 1 : 0];
    for (int i = 0; i < f.fd.len; ++i) {
      line += Digits[f.fd.data[i] >> 4];
      line += Digits[f.fd.data[i] & 0xF];
    }
    return line;
  }
  const int dlc = std::min<int>(f.msg.DLC, MaxDlc);
  if (f.remote) {
    buf[n++] = 'R';
    if (dlc) buf[n++] = Digits[dlc];
  } else {
    for (int i = 0; i < dlc; ++i) PutHexDigits(buf, n, f.msg.Data[i], 2);
  }
  return std::string(buf, static_cast<size_t>(n));
}

// ---- frame sources ----------------------------------------------------------

// What puts frames on one channel's bus. ReadyNs and Head describe the same
// next frame, so the bus never picks a source that has nothing to give.
class TAdapterCore::Source {
 public:
  virtual ~Source() = default;
  // When the next frame may start; INT64_MAX when there is none.
  virtual int64_t ReadyNs() const = 0;
  // The next frame's identifier and format, all arbitration looks at.
  virtual T_CANMSG Head() const = 0;
  // Takes the next frame, its data made for a start at startNs.
  virtual SimBusFrame Take(int64_t startNs) = 0;
};

// A queue of ready-made frames: the host's, or block replies and injections.
class TAdapterCore::QueueSource final : public Source {
 public:
  explicit QueueSource(std::deque<SimBusFrame>& q) : q_(q) {}
  int64_t ReadyNs() const override { return q_.empty() ? INT64_MAX : q_.front().readyNs; }
  T_CANMSG Head() const override { return q_.front().msg; }
  SimBusFrame Take(int64_t) override {
    SimBusFrame f = q_.front();
    q_.pop_front();
    return f;
  }

 private:
  std::deque<SimBusFrame>& q_;
};

// One periodic node of the demo set; quiet while the traffic is off.
class TAdapterCore::NodeSource final : public Source {
 public:
  NodeSource(const TAdapterCore& core, const SimNode& node, int64_t dueNs)
      : core_(core), node_(node), dueNs_(dueNs) {}
  int64_t ReadyNs() const override { return core_.traffic_ ? dueNs_ : INT64_MAX; }
  T_CANMSG Head() const override { return MakeHead(node_.id, node_.ext); }
  SimBusFrame Take(int64_t startNs) override {
    SimBusFrame f;
    f.msg = Head();
    if (node_.fd) {
      f.fd.fd = true;
      f.fd.brs = node_.brs;
      f.fd.len = node_.dlc;
      MakeNodeData(node_, count_++, startNs / SimNsPerMs, f.fd.data);
      f.msg.DLC = MaxDlc;
      std::copy_n(f.fd.data, MaxDlc, f.msg.Data);
    } else {
      f.msg.DLC = node_.dlc;
      MakeNodeData(node_, count_++, startNs / SimNsPerMs, f.msg.Data);
    }
    const int64_t period = node_.periodMs * SimNsPerMs;
    dueNs_ += period;  // due times stay on their grid, late starts do not drift
    if (dueNs_ < startNs - BusCatchUpNs) dueNs_ = startNs + period;
    return f;
  }

 private:
  const TAdapterCore& core_;
  SimNode node_;
  int64_t dueNs_;
  uint32_t count_ = 0;
};

// The J1939 node's fault broadcasts: every periodMs an announcement, then
// its data packets SimJ1939BamGapMs apart; quiet while the traffic is off.
class TAdapterCore::BamSource final : public Source {
 public:
  BamSource(const TAdapterCore& core, int periodMs, int64_t dueNs)
      : core_(core), periodNs_(periodMs * SimNsPerMs), startNs_(dueNs), dueNs_(dueNs) {}
  int64_t ReadyNs() const override { return core_.traffic_ ? dueNs_ : INT64_MAX; }
  T_CANMSG Head() const override {
    return MakeHead(frames_.empty() ? SimJ1939BamCmId : frames_[next_].ID, true);
  }
  SimBusFrame Take(int64_t startNs) override {
    if (frames_.empty()) {
      frames_ = SimJ1939BamFrames(count_++);
      next_ = 0;
    }
    SimBusFrame f;
    f.msg = frames_[next_++];
    if (next_ < frames_.size()) {
      dueNs_ = startNs + SimJ1939BamGapMs * SimNsPerMs;
    } else {
      frames_.clear();
      startNs_ += periodNs_;
      if (startNs_ < startNs) startNs_ = startNs + periodNs_;
      dueNs_ = startNs_;
    }
    return f;
  }

 private:
  const TAdapterCore& core_;
  int64_t periodNs_;
  int64_t startNs_;  // of the current or next broadcast
  int64_t dueNs_;
  uint32_t count_ = 0;
  std::vector<T_CANMSG> frames_;  // of the broadcast under way
  size_t next_ = 0;
};

// The flood paced by the bus (the unpaced one goes straight to the host).
class TAdapterCore::FloodSource final : public Source {
 public:
  explicit FloodSource(TAdapterCore& core) : core_(core) {}
  int64_t ReadyNs() const override { return core_.FloodPaced() ? core_.FloodReadyNs() : INT64_MAX; }
  T_CANMSG Head() const override {
    bool ext = false;
    // floodIds is above 0 whenever the flood runs.
    const auto ids = static_cast<uint64_t>(core_.cfg_.floodIds);
    const uint32_t id = FloodId(static_cast<int>(core_.floodK_ % ids), &ext);
    return MakeHead(id, ext);
  }
  SimBusFrame Take(int64_t) override {
    SimBusFrame f;
    f.msg = core_.NextFlood();
    if (core_.cfg_.fd && core_.cfg_.floodFd) f.fd = FloodFd(f.msg);
    return f;
  }

 private:
  TAdapterCore& core_;
};

// ---- the adapter --------------------------------------------------------------

TAdapterCore::TAdapterCore(SimConfig config) : cfg_(std::move(config)), ecu_(cfg_.ecu, cfg_.seed) {
  bitRate_ = SimBitRates[std::clamp(cfg_.bitRateIndex, 0, SimBitRateCount - 1)];
  line_.reserve(HostLineMax);
  for (int c = 0; c < 2; ++c) {
    sources_[c].push_back(std::make_unique<QueueSource>(hostQ_[c]));
    sources_[c].push_back(std::make_unique<QueueSource>(others_[c]));
  }
  if (cfg_.profile == SimProfile::Demo) {
    std::vector<SimNode> demo = DemoNodes();
    if (cfg_.fd) demo.insert(demo.end(), DemoFdNodes().begin(), DemoFdNodes().end());
    for (size_t i = 0; i < demo.size(); ++i) {
      // Spread the first frames so that the nodes do not all start at once.
      const int64_t phase =
          (static_cast<int64_t>(i) * 1700 * 1000) % (demo[i].periodMs * SimNsPerMs);
      sources_[demo[i].chan ? 1 : 0].push_back(std::make_unique<NodeSource>(*this, demo[i], phase));
    }
    if (cfg_.j1939BamMs > 0)
      sources_[0].push_back(std::make_unique<BamSource>(*this, cfg_.j1939BamMs, 300 * SimNsPerMs));
  }
  flood_ = cfg_.profile == SimProfile::Flood && cfg_.floodIds > 0;
  if (flood_) sources_[0].push_back(std::make_unique<FloodSource>(*this));
  uint32_t n = 0;
  for (const SimBlockConfig& b : cfg_.blocks) {
    blocks_.emplace_back(b, cfg_.seed ^ (0x9E3779B1u * (b.number + 1u) + n++), 0);
  }
}

TAdapterCore::~TAdapterCore() = default;

void TAdapterCore::Emit(std::string_view bytes) {
  if (!hostPresent_) return;
  out_.append(bytes);
}

void TAdapterCore::Consume(size_t n) {
  outOff_ += std::min(n, out_.size() - outOff_);
  if (outOff_ == out_.size()) {
    out_.clear();
    outOff_ = 0;
  } else if (outOff_ > OutCompactAt) {
    out_.erase(0, outOff_);
    outOff_ = 0;
  }
}

void TAdapterCore::ResetLine() {
  line_.clear();
  lineTooLong_ = false;
}

void TAdapterCore::HostGone() {
  // Losing the host is no error: the bus runs on, what was meant for the
  // host is dropped.
  hostPresent_ = false;
  out_.clear();
  outOff_ = 0;
  ResetLine();
}

void TAdapterCore::HostBack() {
  hostPresent_ = true;
  ++counters_.hostOpens;
}

void TAdapterCore::Replug() {
  CloseChannel();
  xoffSent_ = false;
  out_.clear();
  outOff_ = 0;
  ResetLine();
  hostPresent_ = true;
}

bool TAdapterCore::TakeHangUp() {
  const bool asked = hangUpAsked_;
  hangUpAsked_ = false;
  return asked;
}

void TAdapterCore::Reply(bool ok) {
  Emit(ok ? std::string_view("\r", 1) : std::string_view("\a", 1));
  if (!ok) ++counters_.refused;
}

void TAdapterCore::Answer(std::string_view text) {
  Emit(text);
  Emit(std::string_view(&CR, 1));
}

int TAdapterCore::Queued() const {
  return static_cast<int>(hostQ_[0].size() + hostQ_[1].size());
}

void TAdapterCore::FlowCheck() {
  const int q = Queued();
  if (!xoffSent_ && q > cfg_.queueHigh) {
    xoffSent_ = true;
    ++counters_.xoffs;
    Emit(std::string_view(&XOFF, 1));
  } else if (xoffSent_ && q < cfg_.queueLow) {
    xoffSent_ = false;
    ++counters_.xons;
    Emit(std::string_view(&XON, 1));
  }
}

void TAdapterCore::CloseChannel() {
  open_ = false;
  listenOnly_ = false;
  hostQ_[0].clear();
  hostQ_[1].clear();
  FlowCheck();
}

void TAdapterCore::OpenChannel(int64_t now) {
  open_ = true;
  statusFlags_ = BusRateWrong() ? StatusWrongRate : 0;
  // The flood's clock starts again, so it does not burst to catch up.
  floodT0_ = now;
  floodK0_ = floodK_;
}

// ---- host to adapter ----------------------------------------------------------

void TAdapterCore::Feed(std::string_view bytes, int64_t now) {
  for (const char c : bytes) {
    if (c == CR) {
      if (lineTooLong_) {
        Reply(false);
      } else if (!line_.empty()) {
        Command(line_, now);
      }
      ResetLine();
    } else if (c == LF) {
      // Some host tools end lines with CR LF.
    } else if (line_.size() < HostLineMax) {
      line_.push_back(c);
    } else {
      lineTooLong_ = true;
    }
  }
}

// Commands, one line each without its CR:
//   C  O  L  S0..S8  s031C  Z1 Z0  V v N F  M00000000 mFFFFFFFF
//   _TERMON _TERMOFF _TERM2ON _TERM2OFF _TFORM2 _TFORM0
//   t1232AABB  T18FF13022AABB  r1230  R18FF13020  *t1232AABB  *2t1230
void TAdapterCore::Command(std::string_view s, int64_t now) {
  const char c = s[0];
  const size_t n = s.size();
  uint32_t v = 0;
  switch (c) {
    case 't':
    case 'T':
    case 'r':
    case 'R':
    case '*':
      return HostFrame(s, now);
    case 'd':
    case 'D':
    case 'b':
    case 'B':
      if (!cfg_.fd) return Reply(false);
      return HostFrame(s, now);
    case 'Y': {
      const int rate = n == 2 ? SimDataBitRate(s[1]) : 0;
      if (!cfg_.fd || open_ || rate == 0) return Reply(false);
      dataBitRate_ = rate;
      return Reply(true);
    }
    case 'C':
      if (n != 1) return Reply(false);
      CloseChannel();
      return Reply(true);
    case 'O':
    case 'L':
      if (n != 1 || open_) return Reply(false);
      OpenChannel(now);
      listenOnly_ = c == 'L';
      return Reply(true);
    case 'S':
      if (n != 2 || open_ || s[1] < '0' || s[1] >= '0' + SimBitRateCount) return Reply(false);
      bitRate_ = SimBitRates[s[1] - '0'];
      return Reply(true);
    case 's': {
      if (n != 5 || open_ || !ParseHex(s.substr(1), &v)) return Reply(false);
      const int rate = BtrBitRate(static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
      if (rate <= 0) return Reply(false);
      bitRate_ = rate;
      return Reply(true);
    }
    case 'Z':
      if (s == "Z1" || s == "Z0") {
        timeStamps_ = s[1] == '1';
        return Reply(true);
      }
      return Reply(false);
    case 'V':
      if (n != 1) return Reply(false);
      // An FD adapter says so after its version numbers.
      return Answer(cfg_.fd ? "V1013FD" : "V1013");
    case 'v':
      if (n != 1) return Reply(false);
      return Answer("v0200");
    case 'N':
      if (n != 1) return Reply(false);
      return Answer("NZS01");
    case 'F': {
      if (n != 1 || !open_ || !cfg_.statusRequest) return Reply(false);
      char buf[4];
      std::snprintf(buf, sizeof buf, "F%02X", statusFlags_);
      // The error flags stay while the bus still runs at another rate.
      statusFlags_ = BusRateWrong() ? StatusWrongRate : 0;
      return Answer(buf);
    }
    case 'M':
    case 'm':
      if (n != 9 || open_ || !ParseHex(s.substr(1), &v)) return Reply(false);
      (c == 'M' ? accCode_ : accMask_) = v;
      return Reply(true);
    case '_':
      if (s == "_TERMON" || s == "_TERMOFF") {
        term1_ = s == "_TERMON";
      } else if (s == "_TERM2ON" || s == "_TERM2OFF") {
        term2_ = s == "_TERM2ON";
      } else if (s == "_TFORM2" || s == "_TFORM0") {
        twoChannels_ = s == "_TFORM2";
      } else {
        return Reply(false);
      }
      return Reply(true);
    default:
      return Reply(false);
  }
}

void TAdapterCore::HostFrame(std::string_view s, int64_t now) {
  size_t p = 0;
  uint8_t chan = 0;
  if (s[0] == '*') {
    if (!twoChannels_ || s.size() < 2) return Reply(false);
    if (s[1] == '1' || s[1] == '2') {
      chan = static_cast<uint8_t>(s[1] - '1');
      p = 2;
    } else {
      chan = 1;
      p = 1;
    }
  }
  if (p >= s.size()) return Reply(false);
  const char type = s[p];
  const bool fd = type == 'd' || type == 'D' || type == 'b' || type == 'B';
  if (type != 't' && type != 'T' && type != 'r' && type != 'R' && !(fd && cfg_.fd))
    return Reply(false);
  const bool ext = type == 'T' || type == 'R' || type == 'D' || type == 'B';
  const bool remote = type == 'r' || type == 'R';
  const size_t idDigits = ext ? size_t{ExtIdDigitsSim} : size_t{StdIdDigitsSim};
  if (s.size() < p + 1 + idDigits + 1) return Reply(false);
  uint32_t id = 0;
  if (!ParseHex(s.substr(p + 1, idDigits), &id)) return Reply(false);
  if (id > (ext ? ExtIdTop : StdIdTop)) return Reply(false);
  const int dlc = HexVal(s[p + 1 + idDigits]);
  if (dlc < 0 || (!fd && dlc > MaxDlc)) return Reply(false);
  const int len = fd ? FdLens[dlc] : dlc;
  const size_t dataAt = p + 1 + idDigits + 1;
  const size_t dataDigits = remote ? 0 : 2 * static_cast<size_t>(len);
  if (s.size() != dataAt + dataDigits) return Reply(false);
  SimBusFrame f;
  f.msg.ID = id;
  f.msg.Ext = ext ? ExtExtended : ExtStandard;
  f.msg.DLC = static_cast<uint8_t>(std::min(len, MaxDlc));
  f.msg.Chan = chan;
  f.fd.fd = fd;
  f.fd.brs = type == 'b' || type == 'B';
  f.fd.len = static_cast<uint8_t>(fd ? len : 0);
  for (size_t i = 0; i < dataDigits / 2; ++i) {
    uint32_t b = 0;
    if (!ParseHex(s.substr(dataAt + 2 * i, 2), &b)) return Reply(false);
    if (i < MaxDlc) f.msg.Data[i] = static_cast<uint8_t>(b);
    if (fd) f.fd.data[i] = static_cast<uint8_t>(b);
  }
  if (!open_ || listenOnly_) return Reply(false);
  if (cfg_.xoffStrict && xoffSent_) return Reply(false);
  if (Queued() >= cfg_.queueSize) {
    statusFlags_ |= StatusQueueFull;
    return Reply(false);
  }
  f.remote = remote;
  f.fromHost = true;
  f.readyNs = now;
  hostQ_[chan].push_back(f);
  ++counters_.framesFromHost;
  if (cfg_.ack == SimAck::Letter) Emit(ext ? "Z" : "z");
  Reply(true);
  FlowCheck();
}

// ---- the bus ----------------------------------------------------------------

// The flood source sends only while the channel is open, so its numbering
// starts with the first frame the host can see.
bool TAdapterCore::FloodPaced() const {
  return flood_ && traffic_ && cfg_.floodPaced && open_;
}

int64_t TAdapterCore::FloodReadyNs() const {
  if (cfg_.floodRate <= 0) return 0;
  const auto rate = static_cast<uint64_t>(cfg_.floodRate);  // above 0, as just checked
  return floodT0_ + static_cast<int64_t>((floodK_ - floodK0_) * NsPerS / rate);
}

T_CANMSG TAdapterCore::NextFlood() {
  const auto n = static_cast<uint64_t>(cfg_.floodIds);  // above 0 whenever the flood runs
  T_CANMSG m = FloodFrame(static_cast<int>(floodK_ % n), static_cast<uint32_t>(floodK_ / n));
  ++floodK_;
  return m;
}

int64_t TAdapterCore::EarliestReady(int c) const {
  int64_t t = INT64_MAX;
  for (const auto& s : sources_[c]) t = std::min(t, s->ReadyNs());
  return t;
}

TAdapterCore::Source* TAdapterCore::Winner(int c, int64_t start) {
  Source* best = nullptr;
  uint64_t bestKey = UINT64_MAX;
  for (const auto& s : sources_[c]) {
    if (s->ReadyNs() > start) continue;
    const uint64_t k = ArbKey(s->Head());
    if (k < bestKey) {
      bestKey = k;
      best = s.get();
    }
  }
  return best;
}

void TAdapterCore::TakeEcuFrames(int64_t now) {
  SimBusFrame r;
  while (ecu_.TakeFrame(r.msg)) {
    r.readyNs = now;
    others_[0].push_back(r);
  }
}

void TAdapterCore::Advance(int64_t now) {
  for (TSimBlock& b : blocks_) b.Advance(now);
  ecu_.Advance(now);
  TakeEcuFrames(now);
  for (int c = 0; c < 2; ++c) {
    Bus& b = bus_[c];
    for (;;) {
      if (b.busy) {
        if (b.cur.endNs > now) break;
        b.busy = false;
        b.freeNs = b.cur.endNs;
        Complete(c, b.cur);
      }
      const int64_t ready = EarliestReady(c);
      if (ready == INT64_MAX) break;
      const int64_t start = std::max({b.freeNs, ready, now - BusCatchUpNs});
      if (start > now) break;
      // start is no earlier than some source's ready time, so there is a winner.
      Source* w = Winner(c, start);
      if (!w) break;
      b.cur = w->Take(start);
      b.cur.msg.Chan = static_cast<uint8_t>(c);
      const bool ext = b.cur.msg.Ext != ExtStandard;
      b.cur.endNs = start + (b.cur.fd.fd ? FdFrameNs(ext, b.cur.fd.brs, b.cur.fd.len, bitRate_,
                                                     dataBitRate_ ? dataBitRate_ : 2'000'000)
                                         : FrameNs(ext, b.cur.remote, b.cur.msg.DLC, bitRate_));
      b.busy = true;
      if (b.cur.fromHost) FlowCheck();
    }
  }
  PumpUnpacedFlood(now);
}

void TAdapterCore::PumpUnpacedFlood(int64_t now) {
  if (!flood_ || !traffic_ || cfg_.floodPaced || !open_ || !hostPresent_) return;
  while (Output().size() < FloodOutFill && FloodReadyNs() <= now) {
    const T_CANMSG m = NextFlood();
    if (cfg_.fd && cfg_.floodFd) {
      const SimFd fd = FloodFd(m);
      ToHost(m, false, now, &fd);
    } else {
      ToHost(m, false, now);
    }
  }
}

void TAdapterCore::Complete(int c, const SimBusFrame& f) {
  if (!f.fromHost) return ToHost(f.msg, f.remote, f.endNs, &f.fd);
  // A real adapter does not echo what it sent; the nodes hear it.
  const SimHostFrame h{f.msg, f.remote, f.endNs, f.readyNs, f.fd};
  if (hostFrames_.size() < HostFramesMax) hostFrames_.push_back(h);
  if (onHostFrame) onHostFrame(h);
  if (c != 0 || f.remote) return;  // the blocks and the ECU sit on CAN1
  ecu_.OnFrame(f.msg, f.endNs);
  ecu_.Advance(f.endNs);
  TakeEcuFrames(f.endNs);
  for (TSimBlock& b : blocks_) {
    SimBusFrame r;
    if (b.OnFrame(f.msg, f.endNs, r.msg)) {
      r.readyNs = f.endNs + ReplyDelayNs;
      others_[0].push_back(r);
    }
  }
}

int64_t TAdapterCore::NextEventNs(int64_t now) const {
  int64_t t = INT64_MAX;
  for (int c = 0; c < 2; ++c) {
    if (bus_[c].busy) {
      t = std::min(t, bus_[c].cur.endNs);
    } else {
      const int64_t r = EarliestReady(c);
      if (r != INT64_MAX) t = std::min(t, std::max(r, bus_[c].freeNs));
    }
  }
  for (const TSimBlock& b : blocks_) t = std::min(t, b.NextEventNs());
  t = std::min(t, ecu_.NextEventNs());
  if (flood_ && traffic_ && !cfg_.floodPaced && open_ && hostPresent_) {
    // Refill as soon as the output has room; the writer wakes the caller for that.
    if (Output().size() < FloodOutFill) t = std::min(t, std::max(now, FloodReadyNs()));
  }
  return t;
}

// ---- adapter to host ----------------------------------------------------------

// A frame received from the bus, as a line to the host:
//   t1232AABB      single-channel format
//   t1232AABB1F40  with time stamps (ms modulo 60000)
//   *2T18FF13020   two-channel format: every line carries its channel
bool TAdapterCore::BusRateWrong() const {
  return cfg_.busBitRate > 0 && bitRate_ != cfg_.busBitRate;
}

void TAdapterCore::ToHost(const T_CANMSG& m, bool remote, int64_t timeNs, const SimFd* fd) {
  if (!open_) return;
  if (BusRateWrong()) {
    statusFlags_ |= StatusWrongRate;
    return;
  }
  if (!twoChannels_ && m.Chan != 0) return;
  if (!SimAccepts(accCode_, accMask_, m)) return;
  if (!hostPresent_ || Output().size() > OutMax) {
    ++counters_.dropped;
    statusFlags_ |= StatusOverrun;
    return;
  }
  char buf[160];
  int n = 0;
  const bool isFd = fd && fd->fd;
  if (twoChannels_) {
    buf[n++] = '*';
    buf[n++] = m.Chan ? '2' : '1';
  }
  const bool ext = m.Ext != ExtStandard;
  if (isFd) {
    buf[n++] = fd->brs ? (ext ? 'B' : 'b') : (ext ? 'D' : 'd');
  } else {
    buf[n++] = remote ? (ext ? 'R' : 'r') : (ext ? 'T' : 't');
  }
  if (ext) {
    PutHexDigits(buf, n, m.ID & ExtIdTop, ExtIdDigitsSim);
  } else {
    PutHexDigits(buf, n, m.ID & StdIdTop, StdIdDigitsSim);
  }
  if (isFd) {
    int code = 0;
    while (code < 15 && FdLens[code] < fd->len) ++code;
    buf[n++] = Digits[code];
    for (int i = 0; i < FdLens[code]; ++i) PutHexDigits(buf, n, i < fd->len ? fd->data[i] : 0, 2);
  } else {
    const int dlc = std::min<int>(m.DLC, MaxDlc);
    buf[n++] = Digits[dlc];
    for (int i = 0; i < (remote ? 0 : dlc); ++i) PutHexDigits(buf, n, m.Data[i], 2);
  }
  if (timeStamps_) {
    const int ms = static_cast<int>((timeNs / SimNsPerMs) % TimeStampModulo);
    PutHexDigits(buf, n, static_cast<uint32_t>(ms), TimeStampDigitsSim);
  }
  ++counters_.framesToHost;
  ++perId_[IdKey(m.ID, m.Ext != ExtStandard)];
  SendLine(std::string_view(buf, static_cast<size_t>(n)));
}

void TAdapterCore::SendLine(std::string_view text) {
  ++linesForFaults_;
  bool due = !faults_.empty();
  if (!due && cfg_.faultEvery > 0 && !cfg_.periodicFaults.empty()) {
    due = linesForFaults_ % static_cast<uint64_t>(cfg_.faultEvery) == 0;
  }
  if (!due) {
    out_.append(text);
    out_.push_back(CR);
    return;
  }
  std::string s(text);
  bool cr = true;
  auto damage = [&](SimFault f) {
    if (f == SimFault::HangUp) hangUpAsked_ = true;
    cr = DamageLine(f, s) && cr;
  };
  if (!faults_.empty()) {
    damage(faults_.front());
    faults_.pop_front();
  } else {
    for (SimFault f : cfg_.periodicFaults) damage(f);
  }
  out_.append(s);
  if (cr) out_.push_back(CR);
}

// ---- injections and read-outs --------------------------------------------------

void TAdapterCore::InjectFault(SimFault fault) {
  if (fault == SimFault::HangUp) {
    hangUpAsked_ = true;
  } else {
    faults_.push_back(fault);
  }
}

void TAdapterCore::InjectFrame(const T_CANMSG& msg, int64_t now) {
  SimBusFrame f;
  f.msg = msg;
  f.msg.Chan = msg.Chan ? 1 : 0;
  f.readyNs = now;
  others_[f.msg.Chan].push_back(f);
}

void TAdapterCore::PowerCycle(uint8_t number, int64_t now, int offMs) {
  if (TSimBlock* b = MutableBlock(number)) b->PowerCycle(now, offMs);
}

TSimBlock* TAdapterCore::MutableBlock(uint8_t number) {
  for (TSimBlock& b : blocks_) {
    if (b.Number() == number) return &b;
  }
  return nullptr;
}

const TSimBlock* TAdapterCore::Block(uint8_t number) const {
  for (const TSimBlock& b : blocks_) {
    if (b.Number() == number) return &b;
  }
  return nullptr;
}

uint64_t TAdapterCore::FramesToHost(uint32_t id, bool ext) const {
  const auto it = perId_.find(IdKey(id, ext));
  return it == perId_.end() ? 0 : it->second;
}

SimAdapterState TAdapterCore::State() const {
  SimAdapterState s;
  s.open = open_;
  s.listenOnly = listenOnly_;
  s.bitRate = bitRate_;
  s.dataBitRate = dataBitRate_;
  s.timeStamps = timeStamps_;
  s.twoChannels = twoChannels_;
  s.term1 = term1_;
  s.term2 = term2_;
  s.xoff = xoffSent_;
  s.queued = Queued();
  s.busBusy = bus_[0].busy || bus_[1].busy;
  s.hostPresent = hostPresent_;
  s.accCode = accCode_;
  s.accMask = accMask_;
  return s;
}
