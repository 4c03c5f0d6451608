// The line assembler exactly as stated, one GetByte per byte, reading the
// port only when the ring runs dry. The span-wise GetStr must agree with it on
// every stream (unit test and fuzzer).
#pragma once

#include <string>

#include "link/rx_buffer.h"

namespace test_support {

inline std::string ReferenceGetStr(t_RXCOM& r) {
  // More bytes are read from the port only when the ring runs dry.
  for (bool filled = false;; filled = true) {
    while (r.Len > 0) {
      const uint8_t b = r.GetByte();
      if (b == 7 || b == 10) continue;
      if (b == 17 || b == 19) {
        r.AdapterBusy.store(b == 19);
        continue;
      }
      if (b == 13) {
        const bool deliver = r.Sta == StaCollecting;
        r.Sta = StaIdle;
        if (deliver) {
          ++r.RxLines;
          return std::string(r.CurLine, static_cast<size_t>(r.CurLen));
        }
        continue;
      }
      if (b >= 32 && b <= 127) {
        if (r.Sta == StaIdle) {
          r.CurLine[0] = static_cast<char>(b);
          r.CurLen = 1;
          r.Sta = StaCollecting;
        } else if (r.Sta == StaCollecting) {
          if (r.CurLen == MaxLineChars) {
            r.Sta = StaDiscarding;
            ++r.DroppedLines;
          } else {
            r.CurLine[r.CurLen++] = static_cast<char>(b);
          }
        }
        continue;
      }
      if (r.Sta != StaDiscarding) ++r.DroppedLines;
      r.Sta = StaDiscarding;
    }
    if (filled) return {};
    r.FillBuf();
    if (r.Len == 0) return {};
  }
}

}  // namespace test_support
