#include "link/rx_buffer.h"

#include <algorithm>

#include "link/com_port.h"
#include "link/tx_sink.h"

namespace {
constexpr uint8_t BEL = 7, LF = 10, CR = 13, XON = 17, XOFF = 19;
}

void t_RXCOM::Reset() {
  ixw = 0;
  Len = 0;
  Sta = StaIdle;
}

void t_RXCOM::FillBuf() {
  if (!port_ || !port_->IsOpen()) return;
  const size_t waiting = port_->BytesWaiting();
  if (waiting == 0) return;
  const int n = static_cast<int>(std::min<size_t>(waiting, RxRingSize - Len));
  const int first = std::min(RxRingSize - ixw, n);
  const int rest = n - first;
  const int got = static_cast<int>(port_->Read(Buf + ixw, first));
  Len += got;
  ixw += got;
  if (ixw >= RxRingSize) ixw = 0;
  if (rest > 0 && got == first) {
    const int got2 = static_cast<int>(port_->Read(Buf, rest));
    Len += got2;
    ixw += got2;
  }
}

uint8_t t_RXCOM::GetByte() {
  int pos = ixw - Len;
  if (pos < 0) pos += RxRingSize;
  --Len;
  return Buf[pos];
}

std::string_view t_RXCOM::GetStr() {
  FillBuf();
  while (Len > 0) {
    const uint8_t b = GetByte();
    if (b >= 32 && b <= 127) {
      if (Sta == StaIdle) {
        CurLine[0] = static_cast<char>(b);
        CurLen = 1;
        Sta = StaCollecting;
      } else if (Sta == StaCollecting) {
        if (CurLen >= MaxLineChars) {
          Sta = StaDiscarding;
          ++DroppedLines;
        } else {
          CurLine[CurLen++] = static_cast<char>(b);
        }
      }
      continue;
    }
    switch (b) {
      case BEL:
      case LF:
        break;
      case XON:
        AdapterBusy.store(false);
        if (sink_) sink_->TxIndicator(IndicatorColour::Menu);
        break;
      case XOFF:
        AdapterBusy.store(true);
        if (sink_) sink_->TxIndicator(IndicatorColour::Red);
        break;
      case CR:
        if (Sta == StaCollecting) {
          Sta = StaIdle;
          ++RxLines;
          return std::string_view(CurLine, static_cast<size_t>(CurLen));
        }
        Sta = StaIdle;
        break;
      default:
        if (Sta == StaCollecting) ++DroppedLines;
        Sta = StaDiscarding;
        break;
    }
  }
  return {};
}
