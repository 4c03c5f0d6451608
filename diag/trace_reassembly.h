// The trace's reassembly: J1939 transport messages (broadcast and
// connection mode) and ISO-TP on the diagnostic identifier pairs, handed to
// the trace (trace/trace_messages.h) as whole messages after the frame that
// completed each. No Qt.
#pragma once

#include <memory>
#include <vector>

#include "diag/reassembly.h"
#include "trace/trace_messages.h"

// The pairs the trace follows by default: the Diagnostics tab's 7E0/7E8 and
// the functional request 7DF, whose answers come on 7E8 as well.
std::vector<TIsoTpPair> DefaultTracePairs();

class TTraceReassembly final : public IMessageAssembler {
 public:
  explicit TTraceReassembly(std::vector<TIsoTpPair> pairs = DefaultTracePairs());
  bool OnFrame(const CanFrame& frame, TTraceMessage* out) override;
  void Reset() override;

 private:
  std::vector<TIsoTpPair> pairs_;
  std::unique_ptr<TJ1939Reassembler> j1939_;
  std::unique_ptr<TIsoTpReassembler> isoTp_;
};
