// TAdapterCore: the simulated adapter's protocol and its bus, with no threads
// and no clock of its own. Bytes from the host go in, lines for the host come
// out, the caller passes the time; AdapterSim runs it on a pseudo-terminal.
// It reads and writes the line format with code of its own, on purpose: it is
// an independent check of the client's codec, never built on it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "can/can_msg.h"
#include "sim/boot_block.h"
#include "sim/line_damage.h"
#include "sim/sim_bus.h"
#include "sim/uds_ecu.h"

enum class SimProfile { Demo, Flood, Quiet };

// How a frame line from the host is acknowledged: a bare CR, or "z"/"Z" and
// CR after "t"/"T" (and "r"/"R").
enum class SimAck { BareCr, Letter };

struct SimConfig {
  SimProfile profile = SimProfile::Demo;
  // Flood profile: distinct identifiers, total frames per second (0 = as fast
  // as allowed), and whether the bus bit rate paces it (else only the pty does).
  int floodIds = 16;
  int floodRate = 0;
  bool floodPaced = true;
  std::vector<SimBlockConfig> blocks{SimBlockConfig{}};
  SimAck ack = SimAck::BareCr;
  uint32_t seed = 1;
  // The host's frames wait in a queue of queueSize frames; XOFF goes out when
  // it holds more than queueHigh, XON when it is down below queueLow.
  int queueSize = 256;
  int queueHigh = 64;
  int queueLow = 16;
  // A frame that arrives while XOFF is in force is refused (BEL) and never
  // reaches the bus, as by an adapter with no room past its mark: a host
  // that ignores XOFF loses frames at once, not only once the queue is full.
  bool xoffStrict = false;
  // Every faultEvery-th frame line to the host carries each of these; 0 = off.
  std::vector<SimFault> periodicFaults;
  int faultEvery = 0;
  // Symbolic link made to the slave path (and moved on a hang-up); empty = none.
  std::string linkPath;
  // Frames the host sent, in candump log format; empty = none.
  std::string hostLogPath;
  // Bit rate index in force before the first "S" command.
  int bitRateIndex = 5;
  // The diagnostic ECU on CAN1 (sim/uds_ecu.h).
  SimEcuConfig ecu;
  // Demo profile: the J1939 node on CAN1 broadcasts its faults through the
  // transport (sim/sim_bus.h) every this many ms; 0 = it stays quiet.
  int j1939BamMs = SimJ1939BamDefaultMs;
  // Speaks the FD extension: "d"/"D"/"b"/"B" frames both ways, "Yn" for the
  // data bit rate, a version answer that says FD; the FD demo nodes send.
  bool fd = false;
  // Flood profile, with fd: every flood frame is FD, 64 bytes with bit-rate
  // switch, its first eight bytes those of the classic flood frame.
  bool floodFd = false;
  // Answers the status request "F"; off, it is refused as by adapters
  // without it.
  bool statusRequest = true;
  // The bus's own bit rate in bit/s; 0: whatever the host sets. An adapter
  // opened at another rate receives no frame, only errors in its status.
  int busBitRate = 0;
};

// The FD part of a frame: its length (0..64) and data; fd false for a
// classic frame, whose data stays in the T_CANMSG.
struct SimFd {
  bool fd = false;
  bool brs = false;
  uint8_t len = 0;
  uint8_t data[64] = {};
};

// A frame the host put on the bus.
struct SimHostFrame {
  T_CANMSG msg;  // Chan: 0 = CAN1, 1 = CAN2
  bool remote = false;
  int64_t timeNs = 0;     // when it left the bus
  int64_t arrivalNs = 0;  // when its line arrived from the host
  SimFd fd;
};

// What the host has set up so far.
struct SimAdapterState {
  bool open = false;
  bool listenOnly = false;
  int bitRate = 0;      // bit/s
  int dataBitRate = 0;  // FD data phase, bit/s; 0 until "Y"
  bool timeStamps = false;
  bool twoChannels = false;
  bool term1 = false, term2 = false;
  bool xoff = false;        // XOFF sent and not yet cleared by XON
  int queued = 0;           // host frames waiting for the bus
  bool busBusy = false;     // a frame is on either bus right now
  bool hostPresent = true;  // the host has its side open
  uint32_t accCode = 0, accMask = 0xFFFFFFFF;
};

struct SimCounters {
  uint64_t framesToHost = 0;    // frame lines sent to the host
  uint64_t framesFromHost = 0;  // host frames accepted (acknowledged)
  uint64_t refused = 0;         // lines answered with BEL
  uint64_t dropped = 0;         // frame lines lost: host away or output full
  uint64_t xoffs = 0, xons = 0;
  uint64_t hostOpens = 0;  // times the host (re)opened the slave
};

// A frame on its way over one channel's bus.
struct SimBusFrame {
  T_CANMSG msg;
  bool remote = false;
  bool fromHost = false;
  int64_t readyNs = 0;  // may start from then on
  int64_t endNs = 0;    // left the bus
  SimFd fd;
};

// The single-filter acceptance rule of "M"/"m": identifier bits at the top of
// the code word, a mask bit of 1 means "don't care"; mask FFFFFFFF passes all.
bool SimAccepts(uint32_t accCode, uint32_t accMask, const T_CANMSG& msg);

// A host frame as a line of a candump log, wallNs the wall-clock time:
//   (1718000000.123456) can0 123#AABB     can1 18FF1302#     can0 7FF#R2
//   FD: can0 123##1AABB (the digit: 1 = bit-rate switch)
std::string CandumpLine(const SimHostFrame& frame, int64_t wallNs);

class TAdapterCore {
 public:
  explicit TAdapterCore(SimConfig config);
  ~TAdapterCore();
  TAdapterCore(const TAdapterCore&) = delete;
  TAdapterCore& operator=(const TAdapterCore&) = delete;

  // ---- the host side ----
  // Bytes the host wrote, at nowNs: lines end with CR (an LF is ignored).
  void Feed(std::string_view bytes, int64_t nowNs);
  // Bytes waiting for the host, and how many of them it took.
  std::string_view Output() const { return std::string_view(out_).substr(outOff_); }
  void Consume(size_t n);
  // The host closed its side: what was meant for it and its half line go.
  void HostGone();
  // The host opened its side again.
  void HostBack();
  bool HostPresent() const { return hostPresent_; }
  // A new adapter on a new port after a hang-up: closed, nothing pending.
  void Replug();
  // True once after a hang-up was asked for.
  bool TakeHangUp();

  // ---- the bus ----
  // Runs the bus, the blocks and the flood up to nowNs.
  void Advance(int64_t nowNs);
  // When Advance next has something to do; INT64_MAX when nothing.
  int64_t NextEventNs(int64_t nowNs) const;

  // ---- what tests and the shell inject ----
  void InjectFault(SimFault fault);
  void InjectRaw(std::string_view bytes) { Emit(bytes); }
  void InjectFrame(const T_CANMSG& msg, int64_t nowNs);
  void SetTraffic(bool on) { traffic_ = on; }
  void PowerCycle(uint8_t number, int64_t nowNs, int offMs);
  // Called with every frame the host put on the bus, as it leaves the bus.
  std::function<void(const SimHostFrame&)> onHostFrame;

  // ---- what it did ----
  SimAdapterState State() const;
  const SimCounters& Counters() const { return counters_; }
  uint64_t FramesToHost(uint32_t id, bool ext) const;
  const std::vector<SimHostFrame>& HostFrames() const { return hostFrames_; }
  void ClearHostFrames() { hostFrames_.clear(); }
  const TSimBlock* Block(uint8_t number) const;
  const TSimEcu& Ecu() const { return ecu_; }

 private:
  class Source;
  class QueueSource;
  class NodeSource;
  class FloodSource;
  class BamSource;

  TSimBlock* MutableBlock(uint8_t number);
  void Emit(std::string_view bytes);
  void Reply(bool ok);
  void Answer(std::string_view text);
  int Queued() const;
  void FlowCheck();
  void CloseChannel();
  void OpenChannel(int64_t nowNs);
  void ResetLine();
  void Command(std::string_view line, int64_t nowNs);
  void HostFrame(std::string_view line, int64_t nowNs);

  bool FloodPaced() const;
  int64_t FloodReadyNs() const;
  T_CANMSG NextFlood();
  void PumpUnpacedFlood(int64_t nowNs);
  int64_t EarliestReady(int chan) const;
  Source* Winner(int chan, int64_t startNs);
  void Complete(int chan, const SimBusFrame& frame);
  void ToHost(const T_CANMSG& msg, bool remote, int64_t timeNs, const SimFd* fd = nullptr);
  bool BusRateWrong() const;
  void SendLine(std::string_view text);

  SimConfig cfg_;

  // Adapter settings made by the host.
  bool open_ = false, listenOnly_ = false, timeStamps_ = false, twoChannels_ = false;
  bool term1_ = false, term2_ = false;
  int bitRate_;
  int dataBitRate_ = 0;
  uint32_t accCode_ = 0, accMask_ = 0xFFFFFFFF;
  // "F": bit 1 queue full, 2 error warning, 3 output overrun, 5 error
  // passive, 7 bus error.
  uint8_t statusFlags_ = 0;

  // The host's line being assembled.
  std::string line_;
  bool lineTooLong_ = false;

  // Bytes for the host; out_[outOff_..] still to take.
  std::string out_;
  size_t outOff_ = 0;
  bool hostPresent_ = true;
  bool hangUpAsked_ = false;

  // Host frames waiting for each channel's bus, and the flow-control state.
  std::deque<SimBusFrame> hostQ_[2];
  bool xoffSent_ = false;
  // Block replies and injected frames, by ready time.
  std::deque<SimBusFrame> others_[2];

  // Every source of frames of a channel, in one list: the same list says
  // when the bus is next wanted and who wins it.
  std::vector<std::unique_ptr<Source>> sources_[2];
  struct Bus {
    bool busy = false;
    SimBusFrame cur;
    int64_t freeNs = 0;
  } bus_[2];

  bool traffic_ = true;
  bool flood_;
  uint64_t floodK_ = 0, floodK0_ = 0;
  int64_t floodT0_ = 0;

  std::vector<TSimBlock> blocks_;
  TSimEcu ecu_;
  // The ECU's frames due by nowNs onto CAN1.
  void TakeEcuFrames(int64_t nowNs);

  SimCounters counters_;
  std::unordered_map<uint64_t, uint64_t> perId_;
  std::vector<SimHostFrame> hostFrames_;

  std::deque<SimFault> faults_;
  uint64_t linesForFaults_ = 0;
};
