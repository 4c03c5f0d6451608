// TIsoTp: the transport that carries diagnostic messages longer than one
// frame (ISO 15765-2), as a state machine with no clock and no thread of its
// own: frames come in through OnFrame, the caller passes the time, frames to
// send wait in an outbox, whole messages and failures are taken out. The
// command line and the window drive the same object; tests drive it with
// made-up times.
//
// The first byte's high nibble says what a frame is (normal addressing):
//   03 22 F1 90                   single frame, 3 bytes
//   00 0A 62 F1 90 ...            single frame with the length escape (FD only)
//   10 14 62 F1 90 57 30 4C       first frame of 0x014 bytes, 6 of them here
//   10 00 00 00 10 00 36 01 ...   first frame above 4095 bytes (0x1000 here)
//   21 30 4C 30 30 30 30 34       consecutive frame, sequence 1 (wraps F to 0)
//   30 08 14                      flow control: go on, 8 frames a block, 20 ms apart
//   31 00 00 / 32 00 00           flow control: wait / overflow
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "can/can_frame.h"

// Frame kinds (the first byte's high nibble).
enum : uint8_t {
  IsoTpSingle = 0x0,
  IsoTpFirst = 0x1,
  IsoTpConsecutive = 0x2,
  IsoTpFlowControl = 0x3,
};
// Flow status of a flow-control frame.
enum : uint8_t {
  IsoTpContinue = 0,
  IsoTpWait = 1,
  IsoTpOverflow = 2,
};
// Longest message a first frame states in 12 bits; longer ones take the
// 32-bit escape.
inline constexpr uint32_t IsoTpShortFirstMax = 4095;
inline constexpr int IsoTpDefaultTimeoutMs = 1000;  // N_Bs and N_Cr
inline constexpr int IsoTpDefaultMaxWaits = 10;
// A reserved STmin byte is read as the longest legal one.
inline constexpr int64_t IsoTpStMinReservedUs = 127000;

// Who talks to whom: the request (tx) and response (rx) identifiers, and
// the identifier of a functional request (to every ECU at once).
struct IsoTpAddress {
  uint32_t txId = 0x7E0;
  uint32_t rxId = 0x7E8;
  uint32_t functionalId = 0x7DF;
  bool extended = false;
};
// Normal fixed addressing on 29 bits: physical 18DA<target><source>,
// functional 18DB<target><source>; the answer comes back with the two swapped.
IsoTpAddress NormalFixedAddress(uint8_t target, uint8_t source);

struct IsoTpParams {
  // Offered to the sender when receiving: frames a block (0 = no limit) and
  // the gap between them (the STmin byte: 0-127 ms or F1-F9 for 100-900 us).
  uint8_t blockSize = 0;
  uint8_t stMin = 0;
  // Wait frames taken in a row before the transfer is given up.
  int maxWaits = IsoTpDefaultMaxWaits;
  int nBsMs = IsoTpDefaultTimeoutMs;  // first frame or block sent: flow control due
  int nCrMs = IsoTpDefaultTimeoutMs;  // flow control sent: next consecutive frame due
  // Every frame filled to its full length with this byte; none: frames as
  // long as their content (FD frames still fill to a legal length).
  std::optional<uint8_t> padding = 0xCC;
  // FD frames of up to this many bytes (8: classic frames).
  int frameLen = 8;
  bool fd() const { return frameLen > 8; }
  // Longest message taken in; a longer first frame is answered with overflow.
  uint32_t maxReceive = IsoTpShortFirstMax;
  // FD frames sent with the data phase at the data bit rate.
  bool bitRateSwitch = false;
};

// The gap an STmin byte asks for, in microseconds.
int64_t StMinUs(uint8_t stMin);

enum class IsoTpError {
  None,
  TimeoutBs,      // no flow control came in N_Bs
  TimeoutCr,      // no consecutive frame came in N_Cr
  Overflow,       // the receiver said the message is too long for it
  TooManyWaits,   // more wait frames in a row than maxWaits
  BadFlowStatus,  // flow control with a status that means nothing
  WrongSequence,  // a consecutive frame out of turn
  TooLongToTake,  // a first frame longer than maxReceive (overflow was sent)
  TooLongToSend,  // a message longer than a first frame can state
};
// The failure in words, naming the time-out and its limit where it is one.
std::string IsoTpErrorText(IsoTpError e, const IsoTpParams& p);

class TIsoTp {
 public:
  TIsoTp(IsoTpAddress address, IsoTpParams params);

  const IsoTpAddress& Address() const { return addr_; }
  const IsoTpParams& Params() const { return params_; }
  void SetParams(const IsoTpParams& p) { params_ = p; }

  // Starts sending message at nowUs; false while a message is still being
  // sent. A functional request must fit one single frame (false otherwise).
  bool Send(const std::vector<uint8_t>& message, int64_t nowUs, bool functional = false);
  bool Sending() const { return tx_.state != TxState::Idle; }
  bool Receiving() const { return rx_.active; }
  // Drops what is under way in both directions and what waits to be sent.
  void Reset();

  // A frame from the bus; frames of other identifiers are ignored.
  void OnFrame(const CanFrame& frame, int64_t nowUs);
  // Runs the time-outs and releases the consecutive frames due by nowUs.
  void Advance(int64_t nowUs);
  // When Advance next has something to do; INT64_MAX when nothing.
  int64_t NextDueUs() const;

  // The next frame to send, oldest first; false when none waits.
  bool TakeFrame(CanFrame& frame);
  bool HasFrames() const { return !out_.empty(); }
  // A whole message received; false when none waits.
  bool TakeMessage(std::vector<uint8_t>& message);
  // The first failure since the last call (None: none). A failure ends the
  // transfer it happened to.
  IsoTpError TakeError();
  // A first frame of a message in reception arrived (its stated length):
  // the response is on its way, for a caller that times the whole answer.
  bool ReceptionStarted() const { return rx_.active; }

 private:
  enum class TxState { Idle, WaitFlow, SendBlock };
  struct Tx {
    TxState state = TxState::Idle;
    std::vector<uint8_t> data;
    size_t pos = 0;
    uint8_t seq = 0;
    int blockLeft = 0;  // frames before the next flow control; 0: no limit
    int waits = 0;
    int64_t gapUs = 0;
    int64_t dueUs = 0;  // the next consecutive frame, or the N_Bs limit
  };
  struct Rx {
    bool active = false;
    std::vector<uint8_t> data;
    size_t total = 0;
    uint8_t seq = 0;
    int blockLeft = 0;
    int64_t dueUs = 0;  // N_Cr limit
  };

  void OnFlowControl(const uint8_t* d, int len, int64_t nowUs);
  void OnReception(const uint8_t* d, int len, int64_t nowUs);
  void Fail(IsoTpError e);
  void Queue(uint32_t id, const uint8_t* bytes, int len);
  void QueueFlow(uint8_t status, uint8_t bs, uint8_t stMin);
  // The data bytes a frame carries after its header of n bytes.
  int Room(int header) const { return params_.frameLen - header; }

  IsoTpAddress addr_;
  IsoTpParams params_;
  Tx tx_;
  Rx rx_;
  std::deque<CanFrame> out_;
  std::deque<std::vector<uint8_t>> messages_;
  IsoTpError error_ = IsoTpError::None;
};
