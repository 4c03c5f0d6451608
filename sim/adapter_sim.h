// AdapterSim: the simulated adapter (TAdapterCore) served on the master side
// of a pseudo-terminal by a thread of its own. A host opens SlavePath() like
// the port of a real adapter. Every call below is safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "can/can_msg.h"
#include "sim/adapter_core.h"
#include "sim/boot_block.h"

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
  std::string SlavePath() const;
  // The steady clock's reading at Start, in ns: the zero of the frames' times.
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
  // The diagnostic ECU's memory (a download's target).
  std::vector<uint8_t> EcuMemory() const;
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
  void Serve();
  void Wake();
  // A new pseudo-terminal (and the link to it); caller holds mu_.
  bool OpenPty(std::string* error);
  bool HangUp();
  int64_t NowNs() const;  // since Start

  SimConfig config_;
  mutable std::mutex mu_;
  // The core and everything below it: guarded by mu_.
  std::unique_ptr<TAdapterCore> core_;
  std::condition_variable hangupDone_;
  uint64_t hangups_ = 0;
  std::string slavePath_;
  FILE* log_ = nullptr;
  int64_t t0Ns_ = 0;
  int masterFd_ = -1;  // replaced only by the serving thread, under mu_
  int wakeFds_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
};
