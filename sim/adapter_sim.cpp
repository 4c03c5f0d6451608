#include "sim/adapter_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "can/line_codec.h"
#include "sim/sim_bus.h"

namespace {

constexpr char CR = '\r', BEL = '\a', LF = '\n', XON = 0x11, XOFF = 0x13;
constexpr int64_t NsPerMs = 1'000'000;
// Host command lines longer than this are refused whole.
constexpr int HostLineMax = 255;
// Bytes waiting for the host beyond this are not added to: frames are lost,
// as in an adapter whose USB side is not read.
constexpr size_t OutMax = size_t{1} << 20;
// The unpaced flood tops the output up to this much.
constexpr size_t FloodOutFill = 32768;
constexpr size_t HostFramesMax = 1'000'000;
// A block answers this long after the end of the command frame.
constexpr int64_t ReplyDelayNs = 200'000;
// While the host has the slave closed, look for it coming back this often.
constexpr int64_t AbsentRecheckNs = 20 * NsPerMs;
// A bus that fell behind (a stalled thread) replays at most this much.
constexpr int64_t BusCatchUpNs = 50 * NsPerMs;
// The time stamp on frame lines counts milliseconds modulo this.
constexpr int TimeStampModulo = 60000;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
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

struct BusFrame {
  T_CANMSG msg;
  bool remote = false;
  bool fromHost = false;
  int64_t readyNs = 0;
  int64_t endNs = 0;
};

struct NodeState {
  SimNode node;
  int64_t dueNs;
  uint32_t count = 0;
};

struct Bus {
  bool busy = false;
  BusFrame cur;
  int64_t freeNs = 0;
};

}  // namespace

bool ParseSimFault(std::string_view name, SimFault* fault) {
  static const std::pair<std::string_view, SimFault> names[] = {
      {"bad-byte", SimFault::BadByte}, {"long-line", SimFault::LongLine},
      {"bel", SimFault::BelInLine},    {"lf", SimFault::LfInLine},
      {"xon", SimFault::XonInLine},    {"xoff", SimFault::XoffInLine},
      {"no-cr", SimFault::MissingCr},  {"hangup", SimFault::HangUp},
  };
  for (const auto& [n, f] : names) {
    if (n == name) {
      *fault = f;
      return true;
    }
  }
  return false;
}

// The adapter's state and its bus. Guarded by AdapterSim::mu_.
struct AdapterSim::Core {
  explicit Core(const SimConfig& c) : cfg(c) {
    bitRate = SimBitRates[std::clamp(c.bitRateIndex, 0, SimBitRateCount - 1)];
    if (c.profile == SimProfile::Demo) {
      const auto& demo = DemoNodes();
      for (size_t i = 0; i < demo.size(); ++i) {
        // Spread the first frames so that the nodes do not all start at once.
        const int64_t phase =
            (static_cast<int64_t>(i) * 1700 * 1000) % (demo[i].periodMs * NsPerMs);
        nodes.push_back({demo[i], phase});
      }
    }
    flood = c.profile == SimProfile::Flood && c.floodIds > 0;
    uint32_t n = 0;
    for (const SimBlockConfig& b : c.blocks) {
      blocks.emplace_back(b, c.seed ^ (0x9E3779B1u * (b.number + 1u) + n++), 0);
    }
  }

  const SimConfig& cfg;

  // Adapter settings made by the host.
  bool open = false, listenOnly = false, timeStamps = false, twoChannels = false;
  bool term1 = false, term2 = false;
  int bitRate;
  uint32_t accCode = 0, accMask = 0xFFFFFFFF;
  uint8_t statusFlags = 0;  // "F": bit 1 queue full, bit 3 output overrun

  // The host's line being assembled.
  char line[HostLineMax];
  int lineLen = 0;
  bool lineTooLong = false;

  // Bytes for the host; out[outOff..] still to write.
  std::string out;
  size_t outOff = 0;
  bool hostPresent = true;

  // Host frames waiting for each channel's bus, and the flow-control state.
  std::deque<BusFrame> hostQ[2];
  bool xoffSent = false;

  Bus bus[2];
  std::vector<NodeState> nodes;
  std::deque<BusFrame> others[2];  // block replies and injected frames, by ready time
  bool traffic = true;
  bool flood;
  uint64_t floodK = 0, floodK0 = 0;
  int64_t floodT0 = 0;

  std::vector<TSimBlock> blocks;

  SimCounters counters;
  std::unordered_map<uint64_t, uint64_t> perId;
  std::vector<SimHostFrame> hostFrames;
  FILE* log = nullptr;
  int64_t wallStartNs = 0;

  std::deque<SimFault> faults;
  uint64_t linesForFaults = 0;

  bool hangupRequested = false;
  uint64_t hangups = 0;

  size_t OutPending() const { return out.size() - outOff; }

  void Emit(std::string_view bytes) {
    if (!hostPresent) return;
    out.append(bytes);
  }

  void Reply(bool ok) {
    Emit(ok ? std::string_view("\r", 1) : std::string_view("\a", 1));
    if (!ok) ++counters.refused;
  }

  int Queued() const { return static_cast<int>(hostQ[0].size() + hostQ[1].size()); }

  void FlowCheck() {
    const int q = Queued();
    if (!xoffSent && q > cfg.queueHigh) {
      xoffSent = true;
      ++counters.xoffs;
      Emit(std::string_view(&XOFF, 1));
    } else if (xoffSent && q < cfg.queueLow) {
      xoffSent = false;
      ++counters.xons;
      Emit(std::string_view(&XON, 1));
    }
  }

  void CloseChannel() {
    open = false;
    listenOnly = false;
    hostQ[0].clear();
    hostQ[1].clear();
    FlowCheck();
  }

  void OpenChannel(int64_t now) {
    open = true;
    statusFlags = 0;
    // The flood's clock starts again, so it does not burst to catch up.
    floodT0 = now;
    floodK0 = floodK;
  }

  // ---- host to adapter ---------------------------------------------------

  void Feed(const char* p, size_t n, int64_t now) {
    for (size_t i = 0; i < n; ++i) {
      const char c = p[i];
      if (c == CR) {
        if (lineTooLong) {
          Reply(false);
        } else if (lineLen > 0) {
          Command(std::string_view(line, static_cast<size_t>(lineLen)), now);
        }
        lineLen = 0;
        lineTooLong = false;
      } else if (c == LF) {
        // Some host tools end lines with CR LF.
      } else if (lineLen < HostLineMax) {
        line[lineLen++] = c;
      } else {
        lineTooLong = true;
      }
    }
  }

  void Answer(std::string_view text) {
    Emit(text);
    Emit(std::string_view("\r", 1));
  }

  // Commands, one line each without its CR:
  //   C  O  L  S0..S8  s031C  Z1 Z0  V v N F  M00000000 mFFFFFFFF
  //   _TERMON _TERMOFF _TERM2ON _TERM2OFF _TFORM2 _TFORM0
  //   t1232AABB  T18FF13022AABB  r1230  R18FF13020  *t1232AABB  *2t1230
  void Command(std::string_view s, int64_t now) {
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
      case 'C':
        if (n != 1) return Reply(false);
        CloseChannel();
        return Reply(true);
      case 'O':
      case 'L':
        if (n != 1 || open) return Reply(false);
        OpenChannel(now);
        listenOnly = c == 'L';
        return Reply(true);
      case 'S':
        if (n != 2 || open || s[1] < '0' || s[1] >= '0' + SimBitRateCount) return Reply(false);
        bitRate = SimBitRates[s[1] - '0'];
        return Reply(true);
      case 's': {
        if (n != 5 || open || !ParseHex(s.substr(1), &v)) return Reply(false);
        const int rate = BtrBitRate(static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
        if (rate <= 0) return Reply(false);
        bitRate = rate;
        return Reply(true);
      }
      case 'Z':
        if (s == "Z1" || s == "Z0") {
          timeStamps = s[1] == '1';
          return Reply(true);
        }
        return Reply(false);
      case 'V':
        if (n != 1) return Reply(false);
        return Answer("V1013");
      case 'v':
        if (n != 1) return Reply(false);
        return Answer("v0200");
      case 'N':
        if (n != 1) return Reply(false);
        return Answer("NZS01");
      case 'F': {
        if (n != 1 || !open) return Reply(false);
        char buf[4];
        std::snprintf(buf, sizeof buf, "F%02X", statusFlags);
        statusFlags = 0;
        return Answer(buf);
      }
      case 'M':
      case 'm':
        if (n != 9 || open || !ParseHex(s.substr(1), &v)) return Reply(false);
        (c == 'M' ? accCode : accMask) = v;
        return Reply(true);
      case '_':
        if (s == "_TERMON" || s == "_TERMOFF") {
          term1 = s == "_TERMON";
        } else if (s == "_TERM2ON" || s == "_TERM2OFF") {
          term2 = s == "_TERM2ON";
        } else if (s == "_TFORM2" || s == "_TFORM0") {
          twoChannels = s == "_TFORM2";
        } else {
          return Reply(false);
        }
        return Reply(true);
      default:
        return Reply(false);
    }
  }

  void HostFrame(std::string_view s, int64_t now) {
    size_t p = 0;
    uint8_t chan = 0;
    if (s[0] == '*') {
      if (!twoChannels || s.size() < 2) return Reply(false);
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
    if (type != 't' && type != 'T' && type != 'r' && type != 'R') return Reply(false);
    const bool ext = type == 'T' || type == 'R';
    const bool remote = type == 'r' || type == 'R';
    const size_t idDigits = ext ? ExtIdDigits : StdIdDigits;
    if (s.size() < p + 1 + idDigits + 1) return Reply(false);
    uint32_t id = 0;
    if (!ParseHex(s.substr(p + 1, idDigits), &id)) return Reply(false);
    if (id > (ext ? 0x1FFFFFFFu : 0x7FFu)) return Reply(false);
    const int dlc = HexVal(s[p + 1 + idDigits]);
    if (dlc < 0 || dlc > MaxDlc) return Reply(false);
    const size_t dataAt = p + 1 + idDigits + 1;
    const size_t dataDigits = remote ? 0 : 2 * static_cast<size_t>(dlc);
    if (s.size() != dataAt + dataDigits) return Reply(false);
    BusFrame f;
    f.msg.ID = id;
    f.msg.Ext = ext ? ExtExtended : ExtStandard;
    f.msg.DLC = static_cast<uint8_t>(dlc);
    f.msg.Chan = chan;
    for (int i = 0; i < (remote ? 0 : dlc); ++i) {
      uint32_t b = 0;
      if (!ParseHex(s.substr(dataAt + 2 * i, 2), &b)) return Reply(false);
      f.msg.Data[i] = static_cast<uint8_t>(b);
    }
    if (!open || listenOnly) return Reply(false);
    if (Queued() >= cfg.queueSize) {
      statusFlags |= 0x02;
      return Reply(false);
    }
    f.remote = remote;
    f.fromHost = true;
    f.readyNs = now;
    hostQ[chan].push_back(f);
    ++counters.framesFromHost;
    if (cfg.ack == SimAck::Letter) Emit(ext ? "Z" : "z");
    Reply(true);
    FlowCheck();
  }

  // ---- the bus -------------------------------------------------------------

  // The flood source sends only while the channel is open, so its numbering
  // starts with the first frame the host can see.
  bool FloodPaced() const { return flood && traffic && cfg.floodPaced && open; }

  int64_t FloodReadyNs() const {
    if (cfg.floodRate <= 0) return 0;
    return floodT0 + static_cast<int64_t>((floodK - floodK0) * 1'000'000'000ull /
                                          static_cast<uint64_t>(cfg.floodRate));
  }

  T_CANMSG NextFlood() {
    const int n = cfg.floodIds;
    T_CANMSG m = FloodFrame(static_cast<int>(floodK % n), static_cast<uint32_t>(floodK / n));
    ++floodK;
    return m;
  }

  // The earliest ready time of anything waiting for channel c.
  int64_t EarliestReady(int c) const {
    int64_t t = INT64_MAX;
    if (!hostQ[c].empty()) t = std::min(t, hostQ[c].front().readyNs);
    if (!others[c].empty()) t = std::min(t, others[c].front().readyNs);
    if (traffic) {
      for (const NodeState& n : nodes) {
        if (n.node.chan == c) t = std::min(t, n.dueNs);
      }
    }
    if (c == 0 && FloodPaced()) t = std::min(t, FloodReadyNs());
    return t;
  }

  // Takes the frame that wins arbitration among those ready at start.
  BusFrame TakeWinner(int c, int64_t start) {
    enum { None, Host, Other, Node, Flood } src = None;
    uint64_t best = UINT64_MAX;
    size_t nodeIx = 0;
    auto consider = [&](const T_CANMSG& m, decltype(src) s) {
      const uint64_t k = ArbKey(m);
      if (k < best) {
        best = k;
        src = s;
        return true;
      }
      return false;
    };
    if (!hostQ[c].empty() && hostQ[c].front().readyNs <= start)
      consider(hostQ[c].front().msg, Host);
    if (!others[c].empty() && others[c].front().readyNs <= start) {
      consider(others[c].front().msg, Other);
    }
    if (traffic) {
      for (size_t i = 0; i < nodes.size(); ++i) {
        const NodeState& n = nodes[i];
        if (n.node.chan != c || n.dueNs > start) continue;
        T_CANMSG m;
        m.ID = n.node.id;
        m.Ext = n.node.ext ? ExtExtended : ExtStandard;
        if (consider(m, Node)) nodeIx = i;
      }
    }
    if (c == 0 && FloodPaced() && FloodReadyNs() <= start) {
      bool ext = false;
      T_CANMSG m;
      m.ID = FloodId(static_cast<int>(floodK % cfg.floodIds), &ext);
      m.Ext = ext ? ExtExtended : ExtStandard;
      consider(m, Flood);
    }
    BusFrame f;
    switch (src) {
      case Host:
        f = hostQ[c].front();
        hostQ[c].pop_front();
        FlowCheck();
        break;
      case Other:
        f = others[c].front();
        others[c].pop_front();
        break;
      case Node: {
        NodeState& n = nodes[nodeIx];
        f.msg.ID = n.node.id;
        f.msg.Ext = n.node.ext ? ExtExtended : ExtStandard;
        f.msg.DLC = n.node.dlc;
        MakeNodeData(n.node, n.count++, start / NsPerMs, f.msg.Data);
        const int64_t period = n.node.periodMs * NsPerMs;
        n.dueNs += period;  // due times stay on their grid, late starts do not drift
        if (n.dueNs < start - BusCatchUpNs) n.dueNs = start + period;
        break;
      }
      case Flood:
        f.msg = NextFlood();
        break;
      case None:
        break;
    }
    f.msg.Chan = static_cast<uint8_t>(c);
    return f;
  }

  void RunBus(int64_t now) {
    for (TSimBlock& b : blocks) b.Advance(now);
    for (int c = 0; c < 2; ++c) {
      Bus& b = bus[c];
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
        b.cur = TakeWinner(c, start);
        b.cur.endNs =
            start + FrameNs(b.cur.msg.Ext != ExtStandard, b.cur.remote, b.cur.msg.DLC, bitRate);
        b.busy = true;
      }
    }
    PumpUnpacedFlood(now);
  }

  void PumpUnpacedFlood(int64_t now) {
    if (!flood || !traffic || cfg.floodPaced || !open || !hostPresent) return;
    while (OutPending() < FloodOutFill && FloodReadyNs() <= now) {
      const T_CANMSG m = NextFlood();
      ToHost(m, false, now);
    }
  }

  void Complete(int c, const BusFrame& f) {
    if (!f.fromHost) return ToHost(f.msg, f.remote, f.endNs);
    // A real adapter does not echo what it sent; the nodes hear it.
    if (hostFrames.size() < HostFramesMax) hostFrames.push_back({f.msg, f.remote, f.endNs, f.readyNs});
    if (log) LogHostFrame(f);
    if (c != 0 || f.remote) return;  // the blocks sit on CAN1
    for (TSimBlock& b : blocks) {
      BusFrame r;
      if (b.OnFrame(f.msg, f.endNs, r.msg)) {
        r.readyNs = f.endNs + ReplyDelayNs;
        others[0].push_back(r);
      }
    }
  }

  void LogHostFrame(const BusFrame& f) {
    const int64_t wall = wallStartNs + f.endNs;
    char buf[80];
    int n = std::snprintf(buf, sizeof buf, "(%lld.%06lld) can%d ",
                          static_cast<long long>(wall / 1'000'000'000),
                          static_cast<long long>((wall / 1000) % 1'000'000), f.msg.Chan);
    n += std::snprintf(buf + n, sizeof buf - n, f.msg.Ext == ExtStandard ? "%03X#" : "%08X#",
                       f.msg.ID);
    if (f.remote) {
      n += std::snprintf(buf + n, sizeof buf - n, "R");
      if (f.msg.DLC) n += std::snprintf(buf + n, sizeof buf - n, "%d", f.msg.DLC);
    } else {
      for (int i = 0; i < f.msg.DLC; ++i) {
        n += std::snprintf(buf + n, sizeof buf - n, "%02X", f.msg.Data[i]);
      }
    }
    std::fprintf(log, "%s\n", buf);
  }

  bool Accepted(const T_CANMSG& m) const {
    if (accMask == 0xFFFFFFFF) return true;
    // Single-filter layout: identifier bits at the top of the code word, a
    // mask bit of 1 means "don't care".
    const bool ext = m.Ext != ExtStandard;
    const uint32_t bits = ext ? m.ID << 3 : m.ID << 21;
    const uint32_t used = ext ? 0xFFFFFFF8u : 0xFFE00000u;
    return ((bits ^ accCode) & ~accMask & used) == 0;
  }

  // A frame received from the bus, as a line to the host:
  //   t1232AABB      single-channel format
  //   t1232AABB1F40  with time stamps (ms modulo 60000)
  //   *2T18FF13020   two-channel format: every line carries its channel
  void ToHost(const T_CANMSG& m, bool remote, int64_t timeNs) {
    if (!open) return;
    if (!twoChannels && m.Chan != 0) return;
    if (!Accepted(m)) return;
    if (!hostPresent || OutPending() > OutMax) {
      ++counters.dropped;
      statusFlags |= 0x08;
      return;
    }
    char buf[96];
    int n = 0;
    if (twoChannels) {
      buf[n++] = '*';
      buf[n++] = m.Chan ? '2' : '1';
    }
    T_CANMSG plain = m;
    plain.Chan = 0;
    const int at = n;
    n += EncodeLineTo(plain, false, buf + n);
    if (remote) {
      buf[at] = m.Ext == ExtStandard ? 'r' : 'R';
      n = at + 1 + (m.Ext == ExtStandard ? StdIdDigits : ExtIdDigits) + 1;
    }
    if (timeStamps) {
      const int ms = static_cast<int>((timeNs / NsPerMs) % TimeStampModulo);
      n += std::snprintf(buf + n, sizeof buf - n, "%04X", ms);
    }
    ++counters.framesToHost;
    ++perId[IdKey(m.ID, m.Ext != ExtStandard)];
    SendLine(std::string_view(buf, static_cast<size_t>(n)));
  }

  void SendLine(std::string_view text) {
    ++linesForFaults;
    bool due = !faults.empty();
    if (!due && cfg.faultEvery > 0 && !cfg.periodicFaults.empty()) {
      due = linesForFaults % static_cast<uint64_t>(cfg.faultEvery) == 0;
    }
    if (!due) {
      out.append(text);
      out.push_back(CR);
      return;
    }
    std::string s(text);
    bool cr = true;
    auto damage = [&](SimFault f) {
      const size_t mid = s.size() / 2;
      switch (f) {
        case SimFault::BadByte:
          s.insert(mid, 1, static_cast<char>(0x80));
          break;
        case SimFault::LongLine:
          s.append(70 - std::min<size_t>(s.size(), 69), 'F');
          break;
        case SimFault::BelInLine:
          s.insert(mid, 1, BEL);
          break;
        case SimFault::LfInLine:
          s.insert(mid, 1, LF);
          break;
        case SimFault::XonInLine:
          s.insert(mid, 1, XON);
          break;
        case SimFault::XoffInLine:
          s.insert(mid, 1, XOFF);
          break;
        case SimFault::MissingCr:
          cr = false;
          break;
        case SimFault::HangUp:
          hangupRequested = true;
          break;
      }
    };
    if (!faults.empty()) {
      damage(faults.front());
      faults.pop_front();
    } else {
      for (SimFault f : cfg.periodicFaults) damage(f);
    }
    out.append(s);
    if (cr) out.push_back(CR);
  }

  int64_t NextEventNs(int64_t now) const {
    int64_t t = INT64_MAX;
    for (int c = 0; c < 2; ++c) {
      if (bus[c].busy) {
        t = std::min(t, bus[c].cur.endNs);
      } else {
        const int64_t r = EarliestReady(c);
        if (r != INT64_MAX) t = std::min(t, std::max(r, bus[c].freeNs));
      }
    }
    for (const TSimBlock& b : blocks) t = std::min(t, b.NextEventNs());
    if (flood && traffic && !cfg.floodPaced && open && hostPresent) {
      // Refill as soon as the output has room; the writer wakes us for that.
      if (OutPending() < FloodOutFill) t = std::min(t, std::max(now, FloodReadyNs()));
    }
    return t;
  }

  TSimBlock* Block(uint8_t number) {
    for (TSimBlock& b : blocks) {
      if (b.Number() == number) return &b;
    }
    return nullptr;
  }
  const TSimBlock* Block(uint8_t number) const { return const_cast<Core*>(this)->Block(number); }
};

// ---------------------------------------------------------------------------

AdapterSim::AdapterSim(SimConfig config) : config_(std::move(config)) {}

AdapterSim::~AdapterSim() {
  Stop();
}

int64_t AdapterSim::NowNs() const {
  return SteadyNs() - t0Ns_;
}

namespace {

// Replaces path with a symbolic link to target, but never a regular file.
bool MakeLink(const std::string& path, const std::string& target, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      if (error) *error = path + ": exists and is not a symbolic link";
      return false;
    }
    ::unlink(path.c_str());
  }
  if (::symlink(target.c_str(), path.c_str()) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool AdapterSim::OpenPty(std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) return fail("posix_openpt");
  char name[128];
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return fail("pseudo-terminal setup");
  }
  // Raw on the slave side (termios calls on the master act on it): no echo,
  // no CR/LF translation, XON/XOFF passed through as data.
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (!config_.linkPath.empty() && !MakeLink(config_.linkPath, name, error)) {
    ::close(fd);
    return false;
  }
  masterFd_ = fd;
  slavePath_ = name;
  return true;
}

bool AdapterSim::Start(std::string* error) {
  if (running_.load()) return true;
  if (config_.profile == SimProfile::Flood && config_.floodIds <= 0) {
    if (error) *error = "the flood needs at least one identifier";
    return false;
  }
  if (::pipe(wakeFds_) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  for (int fd : wakeFds_) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  auto core = std::make_unique<Core>(config_);
  if (!config_.hostLogPath.empty()) {
    core->log = std::fopen(config_.hostLogPath.c_str(), "w");
    if (!core->log) {
      if (error) *error = config_.hostLogPath + ": " + std::strerror(errno);
      ::close(wakeFds_[0]);
      ::close(wakeFds_[1]);
      wakeFds_[0] = wakeFds_[1] = -1;
      return false;
    }
    std::setvbuf(core->log, nullptr, _IOLBF, 0);
  }
  if (!OpenPty(error)) {
    if (core->log) std::fclose(core->log);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    wakeFds_[0] = wakeFds_[1] = -1;
    return false;
  }
  {
    std::lock_guard lock(mu_);
    core_ = std::move(core);
  }
  t0Ns_ = SteadyNs();
  stop_.store(false);
  running_.store(true);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void AdapterSim::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  Wake();
  thread_.join();
  running_.store(false);
  hangupDone_.notify_all();
  std::lock_guard lock(mu_);
  if (masterFd_ >= 0) ::close(masterFd_);
  masterFd_ = -1;
  for (int& fd : wakeFds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (!config_.linkPath.empty()) {
    char target[256];
    const ssize_t n = ::readlink(config_.linkPath.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == slavePath_) {
      ::unlink(config_.linkPath.c_str());
    }
  }
  if (core_ && core_->log) {
    std::fclose(core_->log);
    core_->log = nullptr;
  }
}

void AdapterSim::Wake() {
  if (wakeFds_[1] < 0) return;
  const char b = 1;
  // A full pipe already means "wake up".
  [[maybe_unused]] const ssize_t w = ::write(wakeFds_[1], &b, 1);
}

void AdapterSim::Serve() {
  {
    std::lock_guard lock(mu_);
    core_->wallStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  }
  auto now = [this] { return NowNs(); };
  char in[4096];
  int64_t absentSince = 0;
  while (!stop_.load()) {
    pollfd fds[2];
    nfds_t nfds = 1;
    fds[0] = {wakeFds_[0], POLLIN, 0};
    int64_t waitNs;
    {
      std::unique_lock lock(mu_);
      Core& c = *core_;
      if (c.hangupRequested) {
        // The adapter vanishes: the host's port dies, a new one appears.
        c.hangupRequested = false;
        ::close(masterFd_);
        masterFd_ = -1;
        std::string err;
        if (!OpenPty(&err)) {
          std::fprintf(stderr, "zorvan-adapter-sim: cannot reopen: %s\n", err.c_str());
          stop_.store(true);
          ++c.hangups;
          hangupDone_.notify_all();
          break;
        }
        c.CloseChannel();
        c.xoffSent = false;
        c.out.clear();
        c.outOff = 0;
        c.lineLen = 0;
        c.lineTooLong = false;
        c.hostPresent = true;
        ++c.hangups;
        hangupDone_.notify_all();
      }
      const int64_t t = now();
      c.RunBus(t);
      if (!c.hostPresent && t - absentSince >= AbsentRecheckNs) {
        // Is the slave open again? Only a poll without POLLHUP tells.
        pollfd p{masterFd_, POLLIN, 0};
        if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
          c.hostPresent = true;
          ++c.counters.hostOpens;
        } else {
          absentSince = t;
        }
      }
      waitNs = std::clamp<int64_t>(c.NextEventNs(t) - t, 0, 1'000'000'000);
      if (c.hostPresent) {
        fds[1] = {masterFd_, static_cast<short>(POLLIN | (c.OutPending() ? POLLOUT : 0)), 0};
        nfds = 2;
      } else {
        waitNs = std::min(waitNs, AbsentRecheckNs);
      }
    }
    timespec ts{static_cast<time_t>(waitNs / 1'000'000'000),
                static_cast<long>(waitNs % 1'000'000'000)};
    const int r = ::ppoll(fds, nfds, &ts, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "zorvan-adapter-sim: poll: %s\n", std::strerror(errno));
      break;
    }
    if (fds[0].revents & POLLIN) {
      while (::read(wakeFds_[0], in, sizeof in) > 0) {
      }
    }
    if (nfds < 2) continue;
    const short ev = fds[1].revents;
    bool gone = false;
    if (ev & (POLLIN | POLLHUP | POLLERR)) {
      for (;;) {
        const ssize_t n = ::read(masterFd_, in, sizeof in);
        if (n > 0) {
          std::lock_guard lock(mu_);
          core_->Feed(in, static_cast<size_t>(n), now());
          if (static_cast<size_t>(n) < sizeof in) break;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        gone = true;  // EIO: the host closed the slave
        break;
      }
    }
    std::lock_guard lock(mu_);
    Core& c = *core_;
    if (!gone && (ev & POLLOUT) && c.OutPending()) {
      const ssize_t w = ::write(masterFd_, c.out.data() + c.outOff, c.OutPending());
      if (w > 0) {
        c.outOff += static_cast<size_t>(w);
        if (c.outOff == c.out.size()) {
          c.out.clear();
          c.outOff = 0;
        } else if (c.outOff > (size_t{1} << 16)) {
          c.out.erase(0, c.outOff);
          c.outOff = 0;
        }
      } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        gone = true;
      }
    }
    if (gone || (ev & POLLHUP)) {
      // Losing the host is no error: keep the bus running, drop what was
      // meant for it, and look for it to come back.
      c.hostPresent = false;
      c.out.clear();
      c.outOff = 0;
      c.lineLen = 0;
      c.lineTooLong = false;
      absentSince = now();
    }
  }
  running_.store(false);
}

const std::string& AdapterSim::SlavePath() const {
  return slavePath_;
}

SimAdapterState AdapterSim::State() const {
  std::lock_guard lock(mu_);
  SimAdapterState s;
  if (!core_) return s;
  const Core& c = *core_;
  s.open = c.open;
  s.listenOnly = c.listenOnly;
  s.bitRate = c.bitRate;
  s.timeStamps = c.timeStamps;
  s.twoChannels = c.twoChannels;
  s.term1 = c.term1;
  s.term2 = c.term2;
  s.xoff = c.xoffSent;
  s.queued = c.Queued();
  s.accCode = c.accCode;
  s.accMask = c.accMask;
  return s;
}

SimCounters AdapterSim::Counters() const {
  std::lock_guard lock(mu_);
  return core_ ? core_->counters : SimCounters{};
}

uint64_t AdapterSim::FramesToHost(uint32_t id, bool ext) const {
  std::lock_guard lock(mu_);
  if (!core_) return 0;
  const auto it = core_->perId.find(IdKey(id, ext));
  return it == core_->perId.end() ? 0 : it->second;
}

std::vector<SimHostFrame> AdapterSim::HostFrames() const {
  std::lock_guard lock(mu_);
  return core_ ? core_->hostFrames : std::vector<SimHostFrame>{};
}

void AdapterSim::ClearHostFrames() {
  std::lock_guard lock(mu_);
  if (core_) core_->hostFrames.clear();
}

SimMode AdapterSim::BlockMode(uint8_t number) const {
  std::lock_guard lock(mu_);
  const TSimBlock* b = core_ ? core_->Block(number) : nullptr;
  return b ? b->Mode() : SimMode::Off;
}

uint8_t AdapterSim::BlockExpectedSeq(uint8_t number) const {
  std::lock_guard lock(mu_);
  const TSimBlock* b = core_ ? core_->Block(number) : nullptr;
  return b ? b->ExpectedSeq() : 0;
}

std::vector<uint8_t> AdapterSim::BlockMemory(uint8_t number) const {
  std::lock_guard lock(mu_);
  const TSimBlock* b = core_ ? core_->Block(number) : nullptr;
  if (!b) return {};
  return std::vector<uint8_t>(b->Memory().begin(), b->Memory().end());
}

void AdapterSim::PowerCycle(uint8_t number, int offMs) {
  {
    std::lock_guard lock(mu_);
    TSimBlock* b = core_ ? core_->Block(number) : nullptr;
    if (!b) return;
    b->PowerCycle(NowNs(), offMs);
  }
  Wake();
}

void AdapterSim::InjectFault(SimFault fault) {
  std::unique_lock lock(mu_);
  if (!core_ || !running_.load()) return;
  if (fault != SimFault::HangUp) {
    core_->faults.push_back(fault);
    return;
  }
  const uint64_t before = core_->hangups;
  core_->hangupRequested = true;
  Wake();
  hangupDone_.wait(lock, [&] { return core_->hangups != before || !running_.load(); });
}

void AdapterSim::InjectRaw(std::string_view bytes) {
  {
    std::lock_guard lock(mu_);
    if (core_) core_->Emit(bytes);
  }
  Wake();
}

void AdapterSim::InjectFrame(const T_CANMSG& msg) {
  {
    std::lock_guard lock(mu_);
    if (!core_) return;
    BusFrame f;
    f.msg = msg;
    f.msg.Chan = msg.Chan ? 1 : 0;
    f.readyNs = NowNs();
    core_->others[f.msg.Chan].push_back(f);
  }
  Wake();
}

void AdapterSim::SetTraffic(bool on) {
  {
    std::lock_guard lock(mu_);
    if (core_) core_->traffic = on;
  }
  Wake();
}
