// AdapterSim: a USB CAN adapter of the single/two-channel ASCII line family,
// played on the master side of a pseudo-terminal, with a simulated bus behind
// it (periodic nodes, a flood source, bootloader blocks). A host opens
// SlavePath() like the port of a real adapter. One thread serves the master;
// every call below is safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "can/can_msg.h"
#include "sim/boot_block.h"

enum class SimProfile { Demo, Flood, Quiet };

// How a frame line from the host is acknowledged: a bare CR, or "z"/"Z" and
// CR after "t"/"T" (and "r"/"R").
enum class SimAck { BareCr, Letter };

// Damage done to a line sent to the host (HangUp: the pseudo-terminal itself).
enum class SimFault {
  BadByte,     // a byte outside 32..127 inside the line
  LongLine,    // the line padded past 63 characters
  BelInLine,   // BEL inside the line
  LfInLine,    // LF inside the line
  XonInLine,   // XON inside the line
  XoffInLine,  // XOFF inside the line (the host then waits for an XON)
  MissingCr,   // the line without its CR
  HangUp,      // close the master and serve a new pseudo-terminal
};

// Parses "bad-byte", "long-line", "bel", "lf", "xon", "xoff", "no-cr", "hangup".
bool ParseSimFault(std::string_view name, SimFault* fault);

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
  // Every faultEvery-th frame line to the host carries each of these; 0 = off.
  std::vector<SimFault> periodicFaults;
  int faultEvery = 0;
  // Symbolic link made to the slave path (and moved on a hang-up); empty = none.
  std::string linkPath;
  // Frames the host sent, in candump log format; empty = none.
  std::string hostLogPath;
  // Bit rate index in force before the first "S" command.
  int bitRateIndex = 5;
};

// A frame the host put on the bus.
struct SimHostFrame {
  T_CANMSG msg;  // Chan: 0 = CAN1, 1 = CAN2
  bool remote = false;
  int64_t timeNs = 0;     // when it left the bus, since Start
  int64_t arrivalNs = 0;  // when its line arrived from the host, since Start
};

// What the host has set up so far.
struct SimAdapterState {
  bool open = false;
  bool listenOnly = false;
  int bitRate = 0;  // bit/s
  bool timeStamps = false;
  bool twoChannels = false;
  bool term1 = false, term2 = false;
  bool xoff = false;  // XOFF sent and not yet cleared by XON
  int queued = 0;     // host frames waiting for the bus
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

class AdapterSim {
 public:
  explicit AdapterSim(SimConfig config = {});
  ~AdapterSim();
  AdapterSim(const AdapterSim&) = delete;
  AdapterSim& operator=(const AdapterSim&) = delete;

  // Creates the pseudo-terminal and starts serving; false with the reason in
  // *error when the system refuses.
  bool Start(std::string* error);
  // Stops the thread and closes the pseudo-terminal; safe to call twice.
  void Stop();
  bool Running() const { return running_.load(); }

  // The slave side's path (e.g. /dev/pts/5). Changes only on a hang-up.
  const std::string& SlavePath() const;
  // The steady clock's reading at Start, in ns: the zero of the times above.
  int64_t StartSteadyNs() const { return t0Ns_; }

  SimAdapterState State() const;
  SimCounters Counters() const;
  // Frame lines sent to the host with this identifier (all channels).
  uint64_t FramesToHost(uint32_t id, bool ext = false) const;
  // Frames the host sent, oldest first (at most a million are kept).
  std::vector<SimHostFrame> HostFrames() const;
  void ClearHostFrames();

  SimMode BlockMode(uint8_t number) const;
  uint8_t BlockExpectedSeq(uint8_t number) const;
  // The block's 64 KiB memory (empty when there is no such block).
  std::vector<uint8_t> BlockMemory(uint8_t number) const;
  // Switches the block off and on again after offMs.
  void PowerCycle(uint8_t number, int offMs = 0);

  // The next frame line to the host carries the fault; HangUp acts at once
  // and returns when the new pseudo-terminal is served.
  void InjectFault(SimFault fault);
  // Bytes to the host exactly as given (a CR is not added).
  void InjectRaw(std::string_view bytes);
  // A frame from a node on the bus (Chan selects the channel).
  void InjectFrame(const T_CANMSG& msg);
  // Starts or stops the profile's traffic (blocks and injected frames go on).
  void SetTraffic(bool on);

 private:
  struct Core;
  void Serve();
  void Wake();
  bool OpenPty(std::string* error);
  int64_t NowNs() const;  // since Start

  SimConfig config_;
  std::unique_ptr<Core> core_;
  mutable std::mutex mu_;
  std::condition_variable hangupDone_;
  std::string slavePath_;
  int64_t t0Ns_ = 0;
  int masterFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
};
