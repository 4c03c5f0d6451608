// Whole messages out of the frames of a trace, for showing and decoding:
// J1939 transport (a broadcast announced to everyone, or a connection with
// request to send, clear to send and an acknowledgement at the end) and
// ISO-TP on pairs of request and response identifiers, with the UDS
// service named. Frame in, message out; no clock, no thread. The reassembly
// only watches: it never answers, so it takes frames the program sent and
// frames it received alike.
//
// J1939 transport, all on 29-bit identifiers (DA destination, SA source):
//   1CECFF00  20 0E 00 02 FF CA FE 00   broadcast of 14 bytes in 2 packets, group 0FECA
//   1CEBFF00  01 b1 b2 .. b7            data packet 1 ... up to packet 2
//   1CEC0300  10 0E 00 02 FF CA FE 00   request to send (16) to 03
//   1CEC0003  11 02 01 FF FF CA FE 00   clear to send (17): 2 packets from 1
//   1CEC0003  13 0E 00 02 FF CA FE 00   end of message acknowledgement (19)
//   1CEC0300  FF 03 FF FF FF CA FE 00   connection abort (255), reason 3
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "can/can_frame.h"

// Group numbers of the transport's connection management and data transfer.
inline constexpr uint32_t J1939TpCmPgn = 0xEC00;
inline constexpr uint32_t J1939TpDtPgn = 0xEB00;
enum : uint8_t {
  J1939TpRts = 16,
  J1939TpCts = 17,
  J1939TpEndOfMsgAck = 19,
  J1939TpBam = 32,
  J1939TpAbort = 255,
};
// The transport's longest message: 255 packets of 7 bytes.
inline constexpr int J1939TpMaxBytes = 1785;
inline constexpr int J1939TpPacketBytes = 7;
// Transfers followed at once: a bus has a few; a damaged or made-up
// recording could announce one for every pair of addresses.
inline constexpr size_t J1939TpMaxPending = 256;

struct TReassembled {
  enum class Kind : uint8_t { J1939Broadcast, J1939Connection, IsoTp };
  Kind kind = Kind::IsoTp;
  int64_t timeUs = 0;  // of the frame that completed it
  uint8_t chan = 0;
  // The identifier a DBC knows the message by: J1939, the group's own
  // identifier (priority of the announcement, group number, addresses);
  // ISO-TP, the identifier it came on.
  uint32_t id = 0;
  bool extended = false;
  uint32_t pgn = 0;  // J1939 only
  uint8_t source = 0;
  uint8_t destination = 0xFF;
  std::vector<uint8_t> data;
  // ISO-TP: the UDS service ("ReadDataByIdentifier", "ReadDataByIdentifier
  // response", "negative response 0x31 requestOutOfRange to 0x22").
  std::string text;
};

class TJ1939Reassembler {
 public:
  // True when the frame completed a message, which is then in *out.
  bool OnFrame(const CanFrame& frame, TReassembled* out);
  // Transfers under way (announced, not yet complete or aborted).
  size_t Pending() const { return sessions_.size(); }

 private:
  struct Session {
    bool broadcast = false;
    uint8_t priority = 0;
    uint32_t pgn = 0;
    int size = 0;
    int packets = 0;
    int received = 0;
    std::vector<uint8_t> data;
    std::vector<bool> seen;
  };
  // Key: channel, source, destination (0xFF for a broadcast).
  using Key = std::tuple<uint8_t, uint8_t, uint8_t>;
  std::map<Key, Session> sessions_;
};

// A request identifier and the identifier its answers come on.
struct TIsoTpPair {
  uint32_t requestId = 0x7E0;
  uint32_t responseId = 0x7E8;
  bool extended = false;
};

class TIsoTpReassembler {
 public:
  explicit TIsoTpReassembler(std::vector<TIsoTpPair> pairs) : pairs_(std::move(pairs)) {}
  // True when the frame completed a message, which is then in *out. Flow
  // control frames and frames on other identifiers are passed over.
  bool OnFrame(const CanFrame& frame, TReassembled* out);

 private:
  struct Stream {
    bool active = false;
    uint32_t size = 0;
    uint8_t next = 1;  // sequence of the next consecutive frame
    std::vector<uint8_t> data;
  };
  bool Complete(const CanFrame& frame, bool response, std::vector<uint8_t> data,
                TReassembled* out) const;
  std::vector<TIsoTpPair> pairs_;
  // Key: channel, identifier, extended.
  std::map<std::tuple<uint8_t, uint32_t, bool>, Stream> streams_;
};
