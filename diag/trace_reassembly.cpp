#include "diag/trace_reassembly.h"

std::vector<TIsoTpPair> DefaultTracePairs() {
  return {{0x7E0, 0x7E8, false}, {0x7DF, 0x7E8, false}};
}

TTraceReassembly::TTraceReassembly(std::vector<TIsoTpPair> pairs) : pairs_(std::move(pairs)) {
  Reset();
}

void TTraceReassembly::Reset() {
  j1939_ = std::make_unique<TJ1939Reassembler>();
  isoTp_ = std::make_unique<TIsoTpReassembler>(pairs_);
}

bool TTraceReassembly::OnFrame(const CanFrame& frame, TTraceMessage* out) {
  TReassembled r;
  // A frame belongs to one of them at most: J1939 transport frames are
  // 29-bit, on its own two groups.
  if (!(frame.extended && j1939_->OnFrame(frame, &r)) && !isoTp_->OnFrame(frame, &r)) return false;
  out->timeUs = frame.timeUs;
  out->chan = frame.chan;
  out->sent = frame.sent;
  out->id = r.id;
  out->extended = r.extended;
  switch (r.kind) {
    case TReassembled::Kind::J1939Broadcast:
      out->j1939 = true;
      out->kind = "J1939 BAM";
      break;
    case TReassembled::Kind::J1939Connection:
      out->j1939 = true;
      out->kind = "J1939 RTS/CTS";
      break;
    case TReassembled::Kind::IsoTp:
      out->kind = "ISO-TP";
      break;
  }
  out->text = std::move(r.text);
  out->data = std::move(r.data);
  return true;
}
