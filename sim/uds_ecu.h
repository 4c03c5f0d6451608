// TSimEcu: an engine ECU on the demo network that answers diagnostics at
// 7E0 (answers on 7E8) and functionally at 7DF. It carries messages with a
// transport of its own (single, first, consecutive and flow-control frames),
// written apart from the client's on purpose, so that each checks the other.
//
// What it holds:
//   F190  VIN "ZRV1SIM0000042017"     F18C  serial number "SIM-7E0-0001"
//   F187  part number "ZV-ECU-07"     0101  two bytes that count each read
//   F1A0  eight writable bytes        F1F0  4092 bytes (a 4095-byte answer)
//   fault codes P0123-00 (status 2F), C0300-01 (09), B1234-56 (24), U0100-00 (88)
//   sessions 01, 02 (programming), 03 (extended); back to 01 after 5 s
//   without a request (tester present keeps it open)
//   security level 1 in sessions 02 and 03: the seed is four bytes, the key
//   is the seed with every byte XOR 0x5A; unlocked, the seed is 00 00 00 00
//   download (session 02, unlocked) into 512 KiB of memory from address 0,
//   blocks of up to SimEcuMaxBlock bytes
//   routines FF00 (erase memory) and 0203 (check), started, stopped, asked
//
// The options make it slow (0x78 for a while before each answer), send
// wait frames before each flow control, demand an STmin (a frame that comes
// sooner than half of it ends the message unanswered) and a block size, or
// stop answering mid-transfer.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "can/can_msg.h"

inline constexpr uint32_t SimEcuRequestId = 0x7E0;
inline constexpr uint32_t SimEcuResponseId = 0x7E8;
inline constexpr uint32_t SimEcuFunctionalId = 0x7DF;
inline constexpr int SimEcuMemoryBytes = 512 * 1024;
inline constexpr int SimEcuMaxBlock = 0x802;  // 2048 data bytes, service and counter (default)
inline constexpr uint8_t SimEcuKeyXor = 0x5A;
inline constexpr int SimEcuSessionHoldMs = 5000;

struct SimEcuConfig {
  bool enabled = true;
  // Offered to the client when it sends a long message.
  uint8_t blockSize = 0;
  uint8_t stMin = 0;
  // Answers 0x78 for this long before each answer (0: answers at once).
  int pendingMs = 0;
  // Wait frames sent, 100 ms apart, before each flow control that lets go on.
  int waitFrames = 0;
  // Falls silent for good after this many consecutive frames (-1: never).
  int muteAfterFrames = -1;
  // The longest TransferData block it takes, service and counter included.
  int maxBlock = SimEcuMaxBlock;
};

class TSimEcu {
 public:
  TSimEcu(const SimEcuConfig& config, uint32_t seed);

  // A frame seen on CAN1 at nowNs.
  void OnFrame(const T_CANMSG& msg, int64_t nowNs);
  // Runs the timers up to nowNs (consecutive frames, pending answers, waits).
  void Advance(int64_t nowNs);
  int64_t NextEventNs() const;
  // A frame that is due for the bus.
  bool TakeFrame(T_CANMSG& msg);

  const std::vector<uint8_t>& Memory() const { return memory_; }
  uint8_t Session() const { return session_; }
  bool Unlocked() const { return unlocked_; }
  // Consecutive frames that came sooner than the STmin asked for.
  int StMinViolations() const { return stMinViolations_; }

  // The answer to one whole request (empty: none), at nowNs.
  std::vector<uint8_t> Answer(const std::vector<uint8_t>& req, int64_t nowNs);

 private:
  void Emit(const uint8_t* data, int len);
  void StartSending(const std::vector<uint8_t>& msg, int64_t nowNs);
  void Handle(const std::vector<uint8_t>& req, int64_t nowNs);
  void SendFlow(int64_t nowNs);

  SimEcuConfig cfg_;
  uint32_t rng_;
  std::deque<T_CANMSG> out_;
  bool muted_ = false;
  int cfSeen_ = 0;

  // Reception.
  bool rxActive_ = false;
  std::vector<uint8_t> rxBuf_;
  size_t rxTotal_ = 0;
  uint8_t rxSeq_ = 0;
  int rxBlockLeft_ = 0;
  int64_t rxLastNs_ = 0;
  int waitsLeft_ = 0;
  int64_t flowDueNs_ = INT64_MAX;  // a wait frame, then the flow control

  // Sending.
  std::vector<uint8_t> tx_;
  size_t txPos_ = 0;
  uint8_t txSeq_ = 0;
  bool txWaitFlow_ = false;
  int txBlockLeft_ = 0;
  int64_t txGapNs_ = 0;
  int64_t txDueNs_ = INT64_MAX;

  // An answer held back by pendingMs.
  std::vector<uint8_t> held_;
  int64_t heldDueNs_ = INT64_MAX;
  int64_t pendingAgainNs_ = INT64_MAX;

  // Diagnostics state.
  uint8_t session_ = 1;
  int64_t lastRequestNs_ = 0;
  bool unlocked_ = false;
  std::vector<uint8_t> seed_;
  uint16_t readCount_ = 0;
  std::vector<uint8_t> f1a0_ = std::vector<uint8_t>(8, 0);
  std::vector<std::pair<uint32_t, uint8_t>> dtcs_;
  std::vector<uint8_t> memory_;
  bool downloading_ = false;
  uint32_t dlAddr_ = 0, dlSize_ = 0, dlDone_ = 0;
  uint8_t dlCounter_ = 1;
  bool routineRunning_[2] = {false, false};
  int stMinViolations_ = 0;
};
