#include "diag/reassembly.h"

#include <algorithm>

#include "dbc/j1939.h"
#include "diag/isotp.h"
#include "diag/uds_client.h"
#include "diag/uds_text.h"

namespace {

constexpr uint8_t UdsPositiveBit = 0x40;

uint32_t Pgn24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16;
}

}  // namespace

bool TJ1939Reassembler::OnFrame(const CanFrame& frame, TReassembled* out) {
  if (!frame.extended || frame.remote || frame.error || frame.len < 8) return false;
  const TJ1939Id j = J1939Split(frame.id);
  const uint8_t* d = frame.data;
  if (j.pgn == J1939TpCmPgn) {
    const uint8_t control = d[0];
    if (control == J1939TpBam || control == J1939TpRts) {
      const bool broadcast = control == J1939TpBam;
      // A broadcast goes to everyone; a connection to one node only.
      if (broadcast != (j.destination == J1939GlobalAddress)) return false;
      Session s;
      s.broadcast = broadcast;
      s.priority = j.priority;
      s.pgn = Pgn24(d + 5) & J1939PgnMask;
      s.size = d[1] | d[2] << 8;
      s.packets = d[3];
      // A size the packets cannot carry is no announcement.
      if (s.size < 1 || s.size > J1939TpMaxBytes ||
          s.packets != (s.size + J1939TpPacketBytes - 1) / J1939TpPacketBytes)
        return false;
      s.data.assign(static_cast<size_t>(s.packets) * J1939TpPacketBytes, 0);
      s.seen.assign(static_cast<size_t>(s.packets), false);
      // A new announcement replaces one that never finished.
      const Key key{frame.chan, j.source, j.destination};
      if (sessions_.size() >= J1939TpMaxPending && !sessions_.count(key)) return false;
      sessions_[key] = std::move(s);
    } else if (control == J1939TpAbort) {
      // Either side may abort a connection.
      sessions_.erase({frame.chan, j.source, j.destination});
      sessions_.erase({frame.chan, j.destination, j.source});
    }
    // Clear to send and the acknowledgement only steer the sender.
    return false;
  }
  if (j.pgn != J1939TpDtPgn) return false;
  const auto it = sessions_.find({frame.chan, j.source, j.destination});
  if (it == sessions_.end()) return false;
  Session& s = it->second;
  const int seq = d[0];
  if (seq < 1 || seq > s.packets) return false;
  // A packet sent again (after a clear to send that asks for it) overwrites.
  std::copy(d + 1, d + 8, s.data.begin() + (seq - 1) * J1939TpPacketBytes);
  if (!s.seen[static_cast<size_t>(seq - 1)]) {
    s.seen[static_cast<size_t>(seq - 1)] = true;
    ++s.received;
  }
  if (s.received < s.packets) return false;
  out->kind =
      s.broadcast ? TReassembled::Kind::J1939Broadcast : TReassembled::Kind::J1939Connection;
  out->timeUs = frame.timeUs;
  out->chan = frame.chan;
  out->pgn = s.pgn;
  out->source = j.source;
  out->destination = J1939IsPdu1(s.pgn) ? j.destination : J1939GlobalAddress;
  out->id = J1939IdOf({s.priority, s.pgn, j.source, j.destination});
  out->extended = true;
  s.data.resize(static_cast<size_t>(s.size));
  out->data = std::move(s.data);
  out->text.clear();
  sessions_.erase(it);
  return true;
}

bool TIsoTpReassembler::Complete(const CanFrame& frame, bool response, std::vector<uint8_t> data,
                                 TReassembled* out) const {
  out->kind = TReassembled::Kind::IsoTp;
  out->timeUs = frame.timeUs;
  out->chan = frame.chan;
  out->id = frame.id;
  out->extended = frame.extended;
  out->pgn = 0;
  out->source = 0;
  out->destination = J1939GlobalAddress;
  out->text.clear();
  if (!data.empty()) {
    const uint8_t sid = data[0];
    if (response && sid == UdsNegativeSid && data.size() >= 3) {
      out->text = UdsNegativeText(data[1], data[2]);
    } else if (response && (sid & UdsPositiveBit)) {
      out->text = UdsServiceName(static_cast<uint8_t>(sid & ~UdsPositiveBit)) + " response";
    } else {
      out->text = UdsServiceName(sid);
    }
  }
  out->data = std::move(data);
  return true;
}

bool TIsoTpReassembler::OnFrame(const CanFrame& frame, TReassembled* out) {
  if (frame.remote || frame.error || frame.len < 1) return false;
  bool known = false;
  bool response = false;
  for (const auto& p : pairs_) {
    if (p.extended != frame.extended) continue;
    if (p.requestId == frame.id || p.responseId == frame.id) {
      known = true;
      response = p.responseId == frame.id;
      break;
    }
  }
  if (!known) return false;
  Stream& s = streams_[{frame.chan, frame.id, frame.extended}];
  const uint8_t* d = frame.data;
  const int len = frame.len;
  switch (d[0] >> 4) {
    case IsoTpSingle: {
      s.active = false;
      int size = d[0] & 0x0F;
      int at = 1;
      // The length escape of CAN FD: the length in the next byte.
      if (size == 0 && len > 8) {
        size = d[1];
        at = 2;
      }
      if (size == 0 || at + size > len) return false;
      return Complete(frame, response, std::vector<uint8_t>(d + at, d + at + size), out);
    }
    case IsoTpFirst: {
      if (len < 8) return false;
      uint32_t size = (d[0] & 0x0Fu) << 8 | d[1];
      int at = 2;
      if (size == 0) {  // above 4095 bytes: 32 bits follow
        size = static_cast<uint32_t>(d[2]) << 24 | static_cast<uint32_t>(d[3]) << 16 |
               static_cast<uint32_t>(d[4]) << 8 | d[5];
        at = 6;
      }
      // A first frame always carries a whole frame's bytes and more to come.
      if (size <= static_cast<uint32_t>(len - at)) {
        s.active = false;
        return false;
      }
      s.active = true;
      s.size = size;
      s.next = 1;
      s.data.assign(d + at, d + len);
      return false;
    }
    case IsoTpConsecutive: {
      if (!s.active) return false;
      // A frame out of order loses the message: its bytes cannot be placed.
      if ((d[0] & 0x0F) != s.next) {
        s.active = false;
        return false;
      }
      s.next = static_cast<uint8_t>((s.next + 1) & 0x0F);
      const size_t take = std::min<size_t>(static_cast<size_t>(len - 1), s.size - s.data.size());
      s.data.insert(s.data.end(), d + 1, d + 1 + take);
      if (s.data.size() < s.size) return false;
      s.active = false;
      return Complete(frame, response, std::move(s.data), out);
    }
    default:  // flow control: the other side's pacing
      return false;
  }
}
