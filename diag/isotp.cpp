#include "diag/isotp.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace {

// Header bytes of each frame form.
constexpr int SingleHeader = 1;
constexpr int SingleEscapeHeader = 2;  // 00 LL: FD frames above 8 bytes
constexpr int FirstHeader = 2;
constexpr int FirstEscapeHeader = 6;  // 10 00 LLLLLLLL
constexpr int ConsecutiveHeader = 1;
constexpr int ClassicLen = 8;

}  // namespace

IsoTpAddress NormalFixedAddress(uint8_t target, uint8_t source) {
  IsoTpAddress a;
  a.txId = 0x18DA0000u | (uint32_t{target} << 8) | source;
  a.rxId = 0x18DA0000u | (uint32_t{source} << 8) | target;
  a.functionalId = 0x18DB0000u | (uint32_t{0x33} << 8) | source;
  a.extended = true;
  return a;
}

int64_t StMinUs(uint8_t stMin) {
  if (stMin <= 0x7F) return int64_t{stMin} * 1000;
  if (stMin >= 0xF1 && stMin <= 0xF9) return int64_t{stMin - 0xF0} * 100;
  return IsoTpStMinReservedUs;
}

std::string IsoTpErrorText(IsoTpError e, const IsoTpParams& p) {
  switch (e) {
    case IsoTpError::None:
      return "";
    case IsoTpError::TimeoutBs:
      return "N_Bs time-out: no flow control within " + std::to_string(p.nBsMs) + " ms";
    case IsoTpError::TimeoutCr:
      return "N_Cr time-out: no consecutive frame within " + std::to_string(p.nCrMs) + " ms";
    case IsoTpError::Overflow:
      return "the receiver answered overflow: the message is too long for it";
    case IsoTpError::TooManyWaits:
      return "more than " + std::to_string(p.maxWaits) + " wait frames in a row";
    case IsoTpError::BadFlowStatus:
      return "a flow control frame with an unknown status";
    case IsoTpError::WrongSequence:
      return "a consecutive frame out of sequence";
    case IsoTpError::TooLongToTake:
      return "a message longer than " + std::to_string(p.maxReceive) +
             " bytes was refused (overflow)";
    case IsoTpError::TooLongToSend:
      return "the message is too long to send";
  }
  return "";
}

TIsoTp::TIsoTp(IsoTpAddress address, IsoTpParams params) : addr_(address), params_(params) {}

void TIsoTp::Reset() {
  tx_ = Tx{};
  rx_ = Rx{};
  out_.clear();
}

void TIsoTp::Fail(IsoTpError e) {
  if (error_ == IsoTpError::None) error_ = e;
}

IsoTpError TIsoTp::TakeError() {
  const IsoTpError e = error_;
  error_ = IsoTpError::None;
  return e;
}

void TIsoTp::Queue(uint32_t id, const uint8_t* bytes, int len) {
  CanFrame f;
  f.id = id;
  f.extended = addr_.extended;
  std::copy(bytes, bytes + len, f.data);
  int full = len;
  if (params_.fd() && len > ClassicLen) {
    // An FD frame above 8 bytes has only the lengths of its length codes.
    full = FdLenOfCode[FdCodeOfLen(len)];
    f.fd = true;
    f.brs = params_.bitRateSwitch;
  } else if (params_.padding) {
    full = ClassicLen;
  }
  std::fill(f.data + len, f.data + full, params_.padding.value_or(0xCC));
  f.len = static_cast<uint8_t>(full);
  out_.push_back(f);
}

void TIsoTp::QueueFlow(uint8_t status, uint8_t bs, uint8_t stMin) {
  const uint8_t fc[3] = {static_cast<uint8_t>(IsoTpFlowControl << 4 | status), bs, stMin};
  Queue(addr_.txId, fc, 3);
}

bool TIsoTp::Send(const std::vector<uint8_t>& message, int64_t nowUs, bool functional) {
  if (Sending() || message.empty()) return false;
  uint8_t buf[MaxFdLen];
  const size_t n = message.size();
  const uint32_t id = functional ? addr_.functionalId : addr_.txId;
  if (n <= static_cast<size_t>(std::min(Room(SingleHeader), ClassicLen - SingleHeader))) {
    buf[0] = static_cast<uint8_t>(n);
    std::copy(message.begin(), message.end(), buf + SingleHeader);
    Queue(id, buf, static_cast<int>(n) + SingleHeader);
    return true;
  }
  if (params_.fd() && n <= static_cast<size_t>(Room(SingleEscapeHeader))) {
    buf[0] = 0;
    buf[1] = static_cast<uint8_t>(n);
    std::copy(message.begin(), message.end(), buf + SingleEscapeHeader);
    Queue(id, buf, static_cast<int>(n) + SingleEscapeHeader);
    return true;
  }
  if (functional) return false;  // a functional request is one frame
  if (n > UINT32_MAX) {
    Fail(IsoTpError::TooLongToSend);
    return false;
  }
  int header = FirstHeader;
  if (n <= IsoTpShortFirstMax) {
    buf[0] = static_cast<uint8_t>(IsoTpFirst << 4 | (n >> 8));
    buf[1] = static_cast<uint8_t>(n & 0xFF);
  } else {
    header = FirstEscapeHeader;
    buf[0] = IsoTpFirst << 4;
    buf[1] = 0;
    for (int i = 0; i < 4; ++i) buf[2 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  }
  const int take = Room(header);
  std::copy(message.begin(), message.begin() + take, buf + header);
  Queue(id, buf, params_.frameLen);
  tx_ = Tx{};
  tx_.state = TxState::WaitFlow;
  tx_.data = message;
  tx_.pos = static_cast<size_t>(take);
  tx_.seq = 1;
  tx_.dueUs = nowUs + int64_t{params_.nBsMs} * 1000;
  return true;
}

void TIsoTp::OnFrame(const CanFrame& f, int64_t nowUs) {
  if (f.id != addr_.rxId || f.extended != addr_.extended || f.remote || f.error || f.len < 1)
    return;
  const int kind = f.data[0] >> 4;
  if (kind == IsoTpFlowControl) {
    OnFlowControl(f.data, f.len, nowUs);
  } else {
    OnReception(f.data, f.len, nowUs);
  }
}

void TIsoTp::OnFlowControl(const uint8_t* d, int len, int64_t nowUs) {
  if (tx_.state != TxState::WaitFlow || len < 3) return;
  switch (d[0] & 0x0F) {
    case IsoTpContinue:
      tx_.state = TxState::SendBlock;
      tx_.blockLeft = d[1];
      tx_.waits = 0;
      tx_.gapUs = StMinUs(d[2]);
      tx_.dueUs = nowUs;
      Advance(nowUs);
      return;
    case IsoTpWait:
      if (++tx_.waits > params_.maxWaits) {
        tx_ = Tx{};
        Fail(IsoTpError::TooManyWaits);
        return;
      }
      tx_.dueUs = nowUs + int64_t{params_.nBsMs} * 1000;
      return;
    case IsoTpOverflow:
      tx_ = Tx{};
      Fail(IsoTpError::Overflow);
      return;
    default:
      tx_ = Tx{};
      Fail(IsoTpError::BadFlowStatus);
      return;
  }
}

void TIsoTp::OnReception(const uint8_t* d, int len, int64_t nowUs) {
  const int kind = d[0] >> 4;
  if (kind == IsoTpSingle) {
    int n = d[0] & 0x0F;
    int header = SingleHeader;
    if (n == 0 && len > ClassicLen) {
      n = d[1];
      header = SingleEscapeHeader;
      if (n <= ClassicLen - SingleEscapeHeader) return;  // the escape is for long ones only
    }
    if (n == 0 || n > len - header) return;
    rx_ = Rx{};  // a single frame ends a message in reception
    messages_.emplace_back(d + header, d + header + n);
    return;
  }
  if (kind == IsoTpFirst) {
    if (len < ClassicLen) return;  // a first frame fills its frame
    size_t total = static_cast<size_t>((d[0] & 0x0F) << 8 | d[1]);
    int header = FirstHeader;
    if (total == 0) {
      header = FirstEscapeHeader;
      total = static_cast<size_t>(uint32_t{d[2]} << 24 | uint32_t{d[3]} << 16 |
                                  uint32_t{d[4]} << 8 | d[5]);
      if (total <= IsoTpShortFirstMax) return;
    }
    if (total < static_cast<size_t>(len - header)) return;  // would have fitted a single frame
    rx_ = Rx{};
    if (total > params_.maxReceive) {
      QueueFlow(IsoTpOverflow, 0, 0);
      Fail(IsoTpError::TooLongToTake);
      return;
    }
    rx_.active = true;
    rx_.total = total;
    rx_.data.reserve(total);
    rx_.data.assign(d + header, d + len);
    rx_.seq = 1;
    rx_.blockLeft = params_.blockSize;
    rx_.dueUs = nowUs + int64_t{params_.nCrMs} * 1000;
    QueueFlow(IsoTpContinue, params_.blockSize, params_.stMin);
    return;
  }
  if (kind != IsoTpConsecutive || !rx_.active) return;
  if ((d[0] & 0x0F) != (rx_.seq & 0x0F)) {
    rx_ = Rx{};
    Fail(IsoTpError::WrongSequence);
    return;
  }
  ++rx_.seq;
  const size_t take = std::min(rx_.total - rx_.data.size(), static_cast<size_t>(len - 1));
  rx_.data.insert(rx_.data.end(), d + ConsecutiveHeader, d + ConsecutiveHeader + take);
  if (rx_.data.size() >= rx_.total) {
    messages_.push_back(std::move(rx_.data));
    rx_ = Rx{};
    return;
  }
  rx_.dueUs = nowUs + int64_t{params_.nCrMs} * 1000;
  if (params_.blockSize != 0 && --rx_.blockLeft == 0) {
    rx_.blockLeft = params_.blockSize;
    QueueFlow(IsoTpContinue, params_.blockSize, params_.stMin);
  }
}

void TIsoTp::Advance(int64_t nowUs) {
  if (rx_.active && nowUs >= rx_.dueUs) {
    rx_ = Rx{};
    Fail(IsoTpError::TimeoutCr);
  }
  if (tx_.state == TxState::WaitFlow && nowUs >= tx_.dueUs) {
    tx_ = Tx{};
    Fail(IsoTpError::TimeoutBs);
  }
  while (tx_.state == TxState::SendBlock && nowUs >= tx_.dueUs) {
    uint8_t buf[MaxFdLen];
    buf[0] = static_cast<uint8_t>(IsoTpConsecutive << 4 | (tx_.seq & 0x0F));
    ++tx_.seq;
    const size_t take =
        std::min(tx_.data.size() - tx_.pos, static_cast<size_t>(Room(ConsecutiveHeader)));
    std::copy(tx_.data.begin() + static_cast<ptrdiff_t>(tx_.pos),
              tx_.data.begin() + static_cast<ptrdiff_t>(tx_.pos + take), buf + ConsecutiveHeader);
    tx_.pos += take;
    Queue(addr_.txId, buf, static_cast<int>(take) + ConsecutiveHeader);
    if (tx_.pos >= tx_.data.size()) {
      tx_ = Tx{};
    } else if (tx_.blockLeft != 0 && --tx_.blockLeft == 0) {
      tx_.state = TxState::WaitFlow;
      tx_.waits = 0;
      tx_.dueUs = nowUs + int64_t{params_.nBsMs} * 1000;
    } else {
      // The gap counts from this frame's send: with STmin 0 the whole block
      // goes out now, paced by the bus.
      tx_.dueUs = nowUs + tx_.gapUs;
    }
  }
}

int64_t TIsoTp::NextDueUs() const {
  int64_t t = INT64_MAX;
  if (tx_.state != TxState::Idle) t = tx_.dueUs;
  if (rx_.active) t = std::min(t, rx_.dueUs);
  return t;
}

bool TIsoTp::TakeFrame(CanFrame& frame) {
  if (out_.empty()) return false;
  frame = out_.front();
  out_.pop_front();
  return true;
}

bool TIsoTp::TakeMessage(std::vector<uint8_t>& message) {
  if (messages_.empty()) return false;
  message = std::move(messages_.front());
  messages_.pop_front();
  return true;
}
