// The bootloader client's frames and replies: the target block, the command
// sequence counter, the payload of the next command, the last captured reply,
// how a command goes out as an adapter line, and the short reply wait.
//
//   t7FF4 05 01 10 80            ackN to block 5, sequence 0x10
//   t7FF8 05 03 21 BF 12345678   first of a page's 64 write frames
//   t7FE4 05 C1 2A ..            reply: block 5 rejected, use sequence 0x2A
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "can/can_msg.h"
#include "link/clock.h"
#include "link/xoff_wait.h"
#include "loader/event_pump.h"

class TComPort;
class t_RXCOM;
struct THexImage;

inline constexpr uint32_t BootCmdFrameId = 0x7FF;
inline constexpr uint32_t BootReplyFrameId = 0x7FE;
inline constexpr int BootFramesPerPage = 64;
inline constexpr int BootPayloadBytes = 4;

enum : uint8_t {
  BootCmdAckN = 1,
  BootCmdSetAddr = 2,
  BootCmdWrite = 3,
  BootCmdJumpApp = 4,
  BootCmdJumpBoot = 127,
};
inline constexpr uint8_t BootArgPlain = 0x80;
inline constexpr uint8_t BootArgFirstFrame = 0x80;  // added to the first write frame's argument
// A reply status with both top bits set rejects the command.
inline constexpr uint8_t BootStaRejectMask = 0xC0;
inline constexpr bool BootRejected(uint8_t sta) {
  return (sta & BootStaRejectMask) == BootStaRejectMask;
}

// WaitReply: at most this many event passes, with a sleep between two.
inline constexpr int ReplyWaitPasses = 11;
inline constexpr int ReplyWaitSleepMs = 10;
// A page's write frames pause this long after every second frame.
inline constexpr int WriteFramePauseMs = 1;
// Longest a command waits for the adapter to signal ready again (XON) before
// the running operation gives up: the senders' bound (link/xoff_wait.h).
inline constexpr int AdapterBusyLimitMs = XoffLimitMs;
// Pause between two event passes while the adapter is busy, so the wait
// does not spin a core.
inline constexpr int BusyPassSleepMs = 1;

// How a command or a wait ended.
enum class TBootResult : uint8_t {
  Ok,           // sent / waited out
  Stopped,      // Stop() was asked for (Disconnect, window closing)
  AdapterBusy,  // the adapter stayed busy AdapterBusyLimitMs
};

// Where command lines go and whether the adapter is busy. TComLink is the
// real one; tests record lines.
class IBootLink {
 public:
  virtual ~IBootLink() = default;
  virtual void SendLine(std::string_view line) = 0;
  virtual bool AdapterBusy() const = 0;
};

class TComLink final : public IBootLink {
 public:
  TComLink(TComPort& port, const t_RXCOM& rx) : port_(port), rx_(rx) {}
  void SendLine(std::string_view line) override;
  bool AdapterBusy() const override;

 private:
  TComPort& port_;
  const t_RXCOM& rx_;
};

class TBootClient {
 public:
  TBootClient(IBootLink& link, IEventPump& pump) : link_(link), pump_(pump) {}

  // Module state, all 0 at start.
  uint8_t BootBlock = 0;
  uint8_t BootSeq = 0;
  uint8_t BootData[BootPayloadBytes] = {};
  uint32_t RplyId = 0;
  uint8_t RplyBlock = 0;
  uint8_t RplySta = 0;
  uint8_t RplyFlag = 0;

  // Builds the line, moves BootSeq on, waits (one pass, more while the
  // adapter is busy) and sends. Not sent when the wait ends otherwise.
  TBootResult BootCmd(uint8_t cmd, int payloadLen, uint8_t arg);
  TBootResult BootAckN();
  TBootResult BootJumpApp();
  // Command 127 carries the present sequence number without using it up.
  TBootResult BootJumpBoot();
  TBootResult BootSetAddr(int page);
  // The page's 256 image bytes in 64 frames.
  TBootResult BootWriteBlock(int page, const THexImage& hex);

  // The poll loop's reply-capture stage: every frame past IdFilter, as its
  // received-table row holds it. A rejection resynchronises BootSeq.
  void CaptureReply(const T_CANMSG& msg);

  // Up to ReplyWaitPasses event passes until RplyFlag is set; does not clear
  // it. The sleeps between them end early when the pump sees the reply come.
  TBootResult WaitReply();

  // One event pass, then more while the adapter is busy, at most
  // AdapterBusyLimitMs. Every send of a command or test frame waits here.
  TBootResult WaitReady();

  // One event pass, or Stopped when Stop() was asked for.
  TBootResult Pass();
  // Sleep, or Stopped when Stop() was asked for.
  TBootResult Sleep(int ms);

  // Ends the running operation at its next wait. The flag stays until
  // ClearStop (the start of the next operation).
  void Stop() { stop_ = true; }
  void ClearStop() { stop_ = false; }
  bool StopRequested() const { return stop_; }

  // The line the last BootCmd built (sent or not).
  const std::string& LastLine() const { return line_; }
  IEventPump& Pump() { return pump_; }

 private:
  IBootLink& link_;
  IEventPump& pump_;
  bool stop_ = false;
  std::string line_;
};
