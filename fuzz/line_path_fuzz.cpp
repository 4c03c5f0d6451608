// Arbitrary adapter bytes through the whole receive path: the ring and line
// assembler (checked against a byte-by-byte model built on GetByte), the
// decoder with and without time stamps, and the encoder on what it decoded.
// Also arbitrary 0..255-byte texts straight into the decoder.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "can/line_codec.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "tests/support/replay_serial.h"
#include "tests/support/rx_reference.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Decodes into records that start out different, checks what must hold of
// any result, and re-encodes frames.
void DecodeAndEncode(std::string_view line) {
  // An exact-size copy, so that a read past the line is caught.
  std::unique_ptr<char[]> exact(new char[line.size() ? line.size() : 1]);
  std::memcpy(exact.get(), line.data(), line.size());
  const std::string_view view(exact.get(), line.size());

  for (bool timeStamp : {false, true}) {
    T_CANMSG m;
    m.Chan = 1;
    m.DLC = 5;
    m.Time = -7;
    DecodeLine(view, m, timeStamp);
    Check(m.DLC <= MaxDlc);
    Check(m.Chan <= 1);
    Check(m.Ext == ExtStandard || m.Ext == ExtExtended || m.Ext == ExtNotAFrame);
    if (m.Ext == ExtNotAFrame) continue;
    Check(m.Ext == ExtExtended || m.ID <= 0xFFF);
    Check(m.Time == -7 || (m.Time >= 0 && m.Time <= 0xFFFF));
    for (bool twoChannels : {false, true}) {
      const std::string out = EncodeLine(m, twoChannels);
      Check(out.size() <= static_cast<size_t>(EncodedLineMax));
      T_CANMSG back;
      back.Chan = 0;
      DecodeLine(out, back, false);
      Check(back.Ext == m.Ext && back.ID == m.ID && back.DLC == m.DLC);
      Check(std::equal(m.Data, m.Data + m.DLC, back.Data));
      Check(back.Chan == (twoChannels ? m.Chan : 0));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);

  // One text of up to 255 bytes straight into the decoder.
  DecodeAndEncode(in.ConsumeRandomLengthString(255));

  ReplaySerial fastSerial, refSerial;
  FakeClock clock;
  TComPort fastPort(fastSerial, clock), refPort(refSerial, clock);
  fastPort.OpenPort("fast");
  refPort.OpenPort("ref");
  static t_RXCOM fast, ref;  // 10 KB each: reused, reset per input
  fast.Reset();
  ref.Reset();
  fast.CurLen = ref.CurLen = 0;
  fast.RxLines = ref.RxLines = 0;
  fast.DroppedLines = ref.DroppedLines = 0;
  fast.AdapterBusy.store(false);
  ref.AdapterBusy.store(false);
  fast.Attach(&fastPort);
  ref.Attach(&refPort);
  fast.ixw = ref.ixw = in.ConsumeIntegralInRange<int32_t>(0, RxRingSize - 1);
  const size_t maxRead = in.ConsumeIntegralInRange<size_t>(1, 2 * RxRingSize);
  fastSerial.LimitRead(maxRead);
  refSerial.LimitRead(maxRead);

  while (in.remaining_bytes() > 0) {
    // A burst can be large enough to fill the ring and stay queued.
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, in.ConsumeBool() ? 300 : 12000);
    const std::string bytes = in.ConsumeBytesAsString(n);
    fastSerial.Feed(bytes);
    refSerial.Feed(bytes);
    const int calls = in.ConsumeIntegralInRange(1, 8);
    for (int c = 0; c < calls; ++c) {
      const std::string_view line = fast.GetStr();
      const std::string expect = test_support::ReferenceGetStr(ref);
      Check(line == expect);
      Check(fast.Len == ref.Len && fast.ixw == ref.ixw && fast.Sta == ref.Sta);
      Check(fast.Len >= 0 && fast.Len <= RxRingSize && fast.ixw >= 0 && fast.ixw < RxRingSize);
      Check(fast.CurLen == ref.CurLen && fast.RxLines == ref.RxLines);
      Check(fast.DroppedLines == ref.DroppedLines);
      Check(fast.AdapterBusy.load() == ref.AdapterBusy.load());
      Check(fastSerial.Queued() == refSerial.Queued());
      if (!line.empty()) {
        Check(line.size() <= static_cast<size_t>(MaxLineChars));
        for (char ch : line)
          Check(static_cast<uint8_t>(ch) >= 32 && static_cast<uint8_t>(ch) <= 127);
        DecodeAndEncode(line);
      }
    }
  }
  return 0;
}
