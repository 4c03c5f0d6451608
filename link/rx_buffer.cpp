#include "link/rx_buffer.h"

#include <algorithm>
#include <array>

#include "link/com_port.h"

namespace {

constexpr uint8_t BEL = 7, LF = 10, CR = 13, XON = 17, XOFF = 19;

// What a received byte does to the assembler.
enum ByteKind : uint8_t { Printable, Skip, Bell, FlowOn, FlowOff, LineEnd, Bad };

constexpr std::array<uint8_t, 256> MakeKinds() {
  std::array<uint8_t, 256> k{};
  for (int b = 0; b < 256; ++b) k[static_cast<size_t>(b)] = (b >= 32 && b <= 127) ? Printable : Bad;
  k[BEL] = Bell;
  k[LF] = Skip;
  k[XON] = FlowOn;
  k[XOFF] = FlowOff;
  k[CR] = LineEnd;
  return k;
}

constexpr std::array<uint8_t, 256> kKind = MakeKinds();

inline bool IsPrintable(uint8_t b) {
  return static_cast<uint8_t>(b - 32) < 96;
}

}  // namespace

void t_RXCOM::Reset() {
  ixw = 0;
  Len = 0;
  Sta = StaIdle;
  CurLen = 0;
  droppedAtReset_ = DroppedLines;
  AdapterBusy.store(false);
}

void t_RXCOM::FillBuf() {
  if (!port_ || !port_->IsOpen()) return;
  const size_t waiting = port_->BytesWaiting();
  if (waiting == 0) return;
  // What does not fit stays in the driver's queue for a later call.
  const int n = static_cast<int>(std::min<size_t>(waiting, static_cast<size_t>(RxRingSize - Len)));
  if (n == 0) return;
  const int first = std::min(RxRingSize - ixw, n);
  const int rest = n - first;
  const int got = static_cast<int>(port_->Read(Buf + ixw, static_cast<size_t>(first)));
  Len += got;
  ixw += got;
  if (ixw >= RxRingSize) ixw = 0;
  // A short read ends the fill: the rest is not there yet.
  if (rest > 0 && got == first) {
    const int got2 = static_cast<int>(port_->Read(Buf, static_cast<size_t>(rest)));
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

// Works on the unread bytes a contiguous span at a time (at most two spans
// per pass over the ring) instead of one GetByte per byte; the state machine
// is the same byte by byte.
std::string_view t_RXCOM::GetStr() {
  // The port is asked for more only once the ring holds no complete line:
  // the bytes come out in the same order, but a busy line costs two system
  // calls per ring-full instead of two per line.
  for (bool filled = false;; filled = true) {
    while (Len > 0) {
      int pos = ixw - Len;
      if (pos < 0) pos += RxRingSize;
      const uint8_t* const start = Buf + pos;
      const uint8_t* const end = start + std::min(Len, RxRingSize - pos);
      const uint8_t* p = start;
      while (p < end) {
        if (Sta == StaCollecting) {
          // The common case: printable characters into the line while it has room.
          const uint8_t* const lim = p + std::min<ptrdiff_t>(end - p, MaxLineChars - CurLen);
          char* dst = CurLine + CurLen;
          const uint8_t* q = p;
          while (q < lim && IsPrintable(*q)) *dst++ = static_cast<char>(*q++);
          CurLen += static_cast<int32_t>(q - p);
          p = q;
          if (p == end) break;
        }
        const uint8_t b = *p++;
        switch (kKind[b]) {
          case Printable:
            if (Sta == StaIdle) {
              CurLine[0] = static_cast<char>(b);
              CurLen = 1;
              Sta = StaCollecting;
            } else if (Sta == StaCollecting) {
              // Only reached with a full line: a 64th character drops it.
              Sta = StaDiscarding;
              ++DroppedLines;
            }
            break;
          case Skip:
            break;
          case Bell:
            ++Bells;
            if (AdapterBusy.load(std::memory_order_relaxed)) ++BellsWhileBusy;
            break;
          case FlowOn:
            AdapterBusy.store(false);
            port_->ShowFlow(false);
            break;
          case FlowOff:
            AdapterBusy.store(true);
            port_->ShowFlow(true);
            break;
          case LineEnd:
            if (Sta == StaCollecting) {
              Sta = StaIdle;
              ++RxLines;
              Len -= static_cast<int32_t>(p - start);
              return std::string_view(CurLine, static_cast<size_t>(CurLen));
            }
            if (Sta == StaIdle) ++BareLineEnds;
            Sta = StaIdle;
            break;
          default:  // Bad: drop the line up to its CR
            if (Sta != StaDiscarding) ++DroppedLines;
            Sta = StaDiscarding;
            break;
        }
      }
      Len -= static_cast<int32_t>(p - start);
    }
    if (filled) return {};
    FillBuf();
    if (Len == 0) return {};
  }
}
