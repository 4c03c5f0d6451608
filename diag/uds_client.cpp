#include "diag/uds_client.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "diag/uds_text.h"

namespace {

constexpr uint8_t SidSessionControl = 0x10;
constexpr uint8_t SidEcuReset = 0x11;
constexpr uint8_t SidReadDtc = 0x19;
constexpr uint8_t SidReadDid = 0x22;
constexpr uint8_t SidSecurityAccess = 0x27;
constexpr uint8_t SidRequestDownload = 0x34;
constexpr uint8_t SidTransferData = 0x36;
constexpr uint8_t SidTransferExit = 0x37;
constexpr uint8_t SidTesterPresent = 0x3E;

// Services whose second byte is a sub-function, and so may carry the
// suppress bit.
bool HasSubFunction(uint8_t sid) {
  switch (sid) {
    case 0x10:
    case 0x11:
    case 0x27:
    case 0x28:
    case 0x31:
    case 0x3E:
    case 0x85:
    case 0x87:
      return true;
    default:
      return false;
  }
}

// The format of a download's addresses: four bytes of size, four of address.
constexpr uint8_t AddressAndLengthFormat = 0x44;
// A block carries its service byte and counter besides the data.
constexpr size_t TransferHeader = 2;

void PutBig(UdsBytes& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string UdsResultText(const UdsResult& r) {
  switch (r.status) {
    case UdsStatus::Positive:
      return "positive response";
    case UdsStatus::Negative:
      return UdsNegativeText(r.sid, r.nrc);
    case UdsStatus::NoResponse:
    case UdsStatus::Failed:
    case UdsStatus::Stopped:
      return r.why;
  }
  return r.why;
}

TUdsClient::TUdsClient(TIsoTp& transport, UdsTiming timing) : tp_(transport), timing_(timing) {}

bool TUdsClient::Start(const UdsBytes& request, int64_t nowUs, bool functional) {
  if (Busy() || tp_.Sending() || request.empty()) return false;
  result_ = UdsResult{};
  result_.sid = request[0];
  request_ = request;
  suppress_ = request.size() >= 2 && HasSubFunction(request[0]) && (request[1] & UdsSuppressBit);
  if (!tp_.Send(request, nowUs, functional)) {
    result_.status = UdsStatus::Failed;
    result_.why = functional ? "a functional request must fit one frame"
                             : IsoTpErrorText(tp_.TakeError(), tp_.Params());
    return false;
  }
  state_ = State::Sending;
  presentDueUs_ = nowUs + int64_t{timing_.testerPresentMs} * 1000;
  return true;
}

void TUdsClient::Abort() {
  tp_.Reset();
  tp_.TakeError();
  state_ = State::Idle;
  result_.status = UdsStatus::Stopped;
}

void TUdsClient::Finish(UdsStatus status) {
  result_.status = status;
  state_ = State::Idle;
}

void TUdsClient::Take(const UdsBytes& m, int64_t nowUs) {
  if (state_ == State::Idle || m.empty()) return;  // nobody asked
  const uint8_t sid = request_[0];
  if (m[0] == UdsNegativeSid && m.size() >= 3 && m[1] == sid) {
    if (m[2] == UdsNrcResponsePending) {
      state_ = State::Waiting;
      waitMs_ = timing_.p2StarMs;
      dueUs_ = nowUs + int64_t{waitMs_} * 1000;
      return;
    }
    result_.nrc = m[2];
    result_.response = m;
    Finish(UdsStatus::Negative);
    return;
  }
  if (m[0] != static_cast<uint8_t>(sid + UdsPositiveOffset)) return;  // not ours
  result_.response = m;
  if (sid == SidSessionControl && m.size() >= 2) {
    session_ = m[1] & 0x7F;
    // The ECU states its P2* (in 10 ms) after its P2: wait at least that.
    if (m.size() >= 6) {
      const int p2Star = (m[4] << 8 | m[5]) * 10;
      timing_.p2StarMs = std::max(timing_.p2StarMs, p2Star);
    }
  } else if (sid == SidEcuReset) {
    session_ = UdsDefaultSession;
  }
  Finish(UdsStatus::Positive);
}

void TUdsClient::OnFrame(const CanFrame& frame, int64_t nowUs) {
  tp_.OnFrame(frame, nowUs);
  UdsBytes m;
  while (tp_.TakeMessage(m)) Take(m, nowUs);
  Advance(nowUs);
}

void TUdsClient::Advance(int64_t nowUs) {
  tp_.Advance(nowUs);
  const IsoTpError e = tp_.TakeError();
  if (e != IsoTpError::None && Busy()) {
    // A transfer that stops on the transport's time-outs is no answer.
    result_.why = IsoTpErrorText(e, tp_.Params());
    Finish(UdsStatus::NoResponse);
    return;
  }
  if (state_ == State::Sending && !tp_.Sending() && !tp_.HasFrames()) {
    if (suppress_) {
      Finish(UdsStatus::Positive);
      return;
    }
    state_ = State::Waiting;
    waitMs_ = timing_.p2Ms;
    dueUs_ = nowUs + int64_t{waitMs_} * 1000;
  }
  if (state_ == State::Waiting && nowUs >= dueUs_ && !tp_.Receiving()) {
    result_.why = "no response to 0x" + HexBytes({request_[0]}) + " within " +
                  std::to_string(waitMs_) + " ms";
    Finish(UdsStatus::NoResponse);
    return;
  }
  if (!Busy() && testerPresent_ && session_ != UdsDefaultSession && !tp_.Sending() &&
      nowUs >= presentDueUs_) {
    tp_.Send({SidTesterPresent, UdsSuppressBit}, nowUs);
    presentDueUs_ = nowUs + int64_t{timing_.testerPresentMs} * 1000;
  }
}

int64_t TUdsClient::NextDueUs() const {
  int64_t t = tp_.NextDueUs();
  if (state_ == State::Waiting) t = std::min(t, dueUs_);
  if (state_ == State::Idle && testerPresent_ && session_ != UdsDefaultSession)
    t = std::min(t, presentDueUs_);
  return t;
}

// ---- the session --------------------------------------------------------------

TUdsSession::TUdsSession(IDiagLink& link, IsoTpAddress address, IsoTpParams params,
                         UdsTiming timing)
    : link_(link), tp_(address, params), client_(tp_, timing) {}

void TUdsSession::FrameFiled(const CanFrame& frame, const T_CANMSG&) {
  client_.OnFrame(frame, link_.NowUs());
}

void TUdsSession::FrameSeen(const CanFrame& frame) {
  client_.OnFrame(frame, link_.NowUs());
}

bool TUdsSession::Flush(std::string* why) {
  CanFrame f;
  while (tp_.TakeFrame(f)) {
    if (!link_.SendFrame(f, why)) return false;
  }
  return true;
}

UdsResult TUdsSession::Request(const UdsBytes& request, bool functional) {
  if (OnRequest) OnRequest(request);
  UdsResult r = Run(request, functional);
  if (OnResult) OnResult(r);
  return r;
}

void TUdsSession::Idle() {
  if (client_.Busy()) return;
  client_.Advance(link_.NowUs());
  std::string why;
  Flush(&why);
}

UdsResult TUdsSession::Run(const UdsBytes& request, bool functional) {
  client_.Advance(link_.NowUs());  // a due tester present goes first
  std::string why;
  if (!Flush(&why)) {
    UdsResult r;
    r.status = UdsStatus::Failed;
    r.why = why;
    return r;
  }
  if (!client_.Start(request, link_.NowUs(), functional)) {
    UdsResult r = client_.Result();
    if (r.status != UdsStatus::Failed) {
      r = UdsResult{};
      r.status = UdsStatus::Failed;
      r.why = "a request is still under way";
    }
    r.sid = request.empty() ? 0 : request[0];
    return r;
  }
  for (;;) {
    if (!Flush(&why)) {
      client_.Abort();
      UdsResult r;
      r.sid = request[0];
      r.status = UdsStatus::Failed;
      r.why = why;
      return r;
    }
    client_.Advance(link_.NowUs());
    if (!client_.Busy()) {
      Flush(&why);
      return client_.Result();
    }
    if (link_.Stopped()) {
      client_.Abort();
      UdsResult r;
      r.sid = request[0];
      r.status = UdsStatus::Stopped;
      r.why = "stopped";
      return r;
    }
    if (tp_.HasFrames()) continue;
    link_.WaitUntil(client_.NextDueUs(), [&] { return tp_.HasFrames() || !client_.Busy(); });
  }
}

void TUdsSession::KeepAlive(int64_t untilUs) {
  std::string why;
  while (link_.NowUs() < untilUs && !link_.Stopped()) {
    client_.Advance(link_.NowUs());
    if (!Flush(&why)) return;
    link_.WaitUntil(std::min(untilUs, client_.NextDueUs()), [] { return false; });
  }
}

UdsResult TUdsSession::ReadDids(const std::vector<uint16_t>& dids,
                                std::vector<std::pair<uint16_t, UdsBytes>>* values) {
  UdsBytes req{SidReadDid};
  for (uint16_t d : dids) PutBig(req, d, 2);
  UdsResult r = Request(req);
  values->clear();
  if (!r.ok()) return r;
  const UdsBytes& m = r.response;
  size_t p = 1;
  for (size_t i = 0; i < dids.size() && p + 2 <= m.size(); ++i) {
    const uint16_t did = static_cast<uint16_t>(m[p] << 8 | m[p + 1]);
    size_t end = m.size();
    if (i + 1 < dids.size()) {
      const uint8_t hi = static_cast<uint8_t>(dids[i + 1] >> 8);
      const uint8_t lo = static_cast<uint8_t>(dids[i + 1]);
      for (size_t q = p + 2; q + 1 < m.size(); ++q) {
        if (m[q] == hi && m[q + 1] == lo) {
          end = q;
          break;
        }
      }
    }
    values->emplace_back(did, UdsBytes(m.begin() + static_cast<ptrdiff_t>(p + 2),
                                       m.begin() + static_cast<ptrdiff_t>(end)));
    p = end;
  }
  return r;
}

UdsResult TUdsSession::ReadDtcs(uint8_t subFunction, uint8_t mask, std::vector<UdsDtc>* dtcs) {
  UdsBytes req{SidReadDtc, subFunction};
  if (subFunction == 0x02) req.push_back(mask);
  UdsResult r = Request(req);
  dtcs->clear();
  if (!r.ok()) return r;
  // 59 <sub> <availability mask> then four bytes a code: three of code, one of status.
  const UdsBytes& m = r.response;
  for (size_t p = 3; p + 4 <= m.size(); p += 4) {
    UdsDtc d;
    d.code = uint32_t{m[p]} << 16 | uint32_t{m[p + 1]} << 8 | m[p + 2];
    d.status = m[p + 3];
    dtcs->push_back(d);
  }
  return r;
}

UdsResult TUdsSession::Unlock(uint8_t level, const UdsKeyFunction& keyFor, bool* alreadyUnlocked) {
  *alreadyUnlocked = false;
  UdsResult r = Request({SidSecurityAccess, level});
  if (!r.ok()) return r;
  const UdsBytes seed(r.response.begin() + std::min<ptrdiff_t>(2, std::ssize(r.response)),
                      r.response.end());
  if (std::all_of(seed.begin(), seed.end(), [](uint8_t b) { return b == 0; })) {
    *alreadyUnlocked = true;
    return r;
  }
  UdsBytes key;
  std::string why;
  if (!keyFor(level, seed, &key, &why)) {
    r.status = UdsStatus::Failed;
    r.why = why;
    return r;
  }
  UdsBytes req(2 + key.size());
  req[0] = SidSecurityAccess;
  req[1] = static_cast<uint8_t>(level + 1);
  std::copy(key.begin(), key.end(), req.begin() + 2);
  return Request(req);
}

UdsResult TUdsSession::Download(uint32_t address, const UdsBytes& image,
                                const UdsProgress& progress) {
  UdsBytes req{SidRequestDownload, 0x00, AddressAndLengthFormat};
  PutBig(req, address, 4);
  PutBig(req, image.size(), 4);
  UdsResult r = Request(req);
  if (!r.ok()) return r;
  // 74 <length format: byte count in the high nibble> <maxNumberOfBlockLength>
  const UdsBytes& m = r.response;
  const size_t n = m.size() >= 2 ? static_cast<size_t>(m[1] >> 4) : 0;
  uint64_t maxBlock = 0;
  for (size_t i = 0; i < n && 2 + i < m.size(); ++i) maxBlock = maxBlock << 8 | m[2 + i];
  if (n == 0 || n > 8 || m.size() < 2 + n || maxBlock <= TransferHeader) {
    r.status = UdsStatus::Failed;
    r.why = "the answer to RequestDownload states no usable block length (" + HexBytes(m) + ")";
    return r;
  }
  const size_t chunk =
      static_cast<size_t>(std::min<uint64_t>(maxBlock - TransferHeader, UINT32_MAX));
  uint8_t counter = 1;
  size_t done = 0;
  if (progress) progress(0, image.size());
  while (done < image.size()) {
    const size_t take = std::min(chunk, image.size() - done);
    UdsBytes block(2 + take);
    block[0] = SidTransferData;
    block[1] = counter;
    std::copy_n(image.begin() + static_cast<ptrdiff_t>(done), take, block.begin() + 2);
    r = Request(block);
    if (!r.ok()) return r;
    done += take;
    ++counter;  // 0xFF wraps to 0x00
    if (progress) progress(done, image.size());
  }
  return Request({SidTransferExit});
}
