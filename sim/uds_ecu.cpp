#include "sim/uds_ecu.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "sim/sim_bus.h"

namespace {

// How long the ECU waits for the client's flow control before it drops its
// own answer.
constexpr int64_t FlowWaitNs = 1000 * SimNsPerMs;
constexpr int64_t WaitFrameGapNs = 100 * SimNsPerMs;
// A long wait is kept up with a 0x78 this often (well inside the client's P2*).
constexpr int64_t PendingRepeatNs = 2000 * SimNsPerMs;
constexpr uint8_t Padding = 0xAA;
constexpr size_t ReceiveMax = 4095;

constexpr char kVin[] = "ZRV1SIM0000042017";
constexpr char kSerial[] = "SIM-7E0-0001";
constexpr char kPart[] = "ZV-ECU-07";
constexpr uint16_t LongDid = 0xF1F0;
constexpr size_t LongDidBytes = 4092;

std::vector<uint8_t> Negative(uint8_t sid, uint8_t nrc) {
  return {0x7F, sid, nrc};
}

std::vector<uint8_t> Text(const char* s) {
  return std::vector<uint8_t>(s, s + std::strlen(s));
}

uint32_t Big(const std::vector<uint8_t>& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

int64_t StMinNs(uint8_t st) {
  if (st <= 0x7F) return st * SimNsPerMs;
  if (st >= 0xF1 && st <= 0xF9) return (st - 0xF0) * 100000;
  return 127 * SimNsPerMs;
}

}  // namespace

TSimEcu::TSimEcu(const SimEcuConfig& config, uint32_t seed)
    : cfg_(config), rng_(seed ? seed : 1), memory_(SimEcuMemoryBytes, 0xFF) {
  dtcs_ = {{0x012300, 0x2F}, {0x430001, 0x09}, {0x923456, 0x24}, {0xC10000, 0x88}};
}

void TSimEcu::Emit(const uint8_t* data, int len) {
  T_CANMSG m;
  m.ID = SimEcuResponseId;
  m.Ext = ExtStandard;
  m.DLC = 8;
  for (int i = 0; i < 8; ++i) m.Data[i] = i < len ? data[i] : Padding;
  out_.push_back(m);
}

bool TSimEcu::TakeFrame(T_CANMSG& msg) {
  if (out_.empty()) return false;
  msg = out_.front();
  out_.pop_front();
  return true;
}

void TSimEcu::OnFrame(const T_CANMSG& msg, int64_t now) {
  if (!cfg_.enabled || muted_ || msg.Ext != ExtStandard || msg.DLC < 1) return;
  const bool functional = msg.ID == SimEcuFunctionalId;
  if (msg.ID != SimEcuRequestId && !functional) return;
  const uint8_t* d = msg.Data;
  const int kind = d[0] >> 4;
  if (kind == 0) {
    const int n = d[0] & 0x0F;
    if (n >= 1 && n < msg.DLC) Handle(std::vector<uint8_t>(d + 1, d + 1 + n), now);
    return;
  }
  if (functional) return;  // a functional request is one frame
  if (kind == 1 && msg.DLC == 8) {
    const size_t total = static_cast<size_t>((d[0] & 0x0F) << 8 | d[1]);
    if (total == 0 || total > ReceiveMax) {
      const uint8_t fc[3] = {0x32, 0, 0};
      Emit(fc, 3);
      return;
    }
    rxActive_ = true;
    rxTotal_ = total;
    rxBuf_.assign(d + 2, d + 8);
    rxSeq_ = 1;
    rxLastNs_ = now;
    waitsLeft_ = cfg_.waitFrames;
    flowDueNs_ = now;
    return;
  }
  if (kind == 2 && rxActive_) {
    ++cfSeen_;
    if (cfg_.muteAfterFrames >= 0 && cfSeen_ >= cfg_.muteAfterFrames) {
      muted_ = true;  // gone quiet mid-transfer: nothing more, ever
      rxActive_ = false;
      flowDueNs_ = INT64_MAX;
      return;
    }
    if ((d[0] & 0x0F) != (rxSeq_ & 0x0F) || flowDueNs_ != INT64_MAX) {
      rxActive_ = false;
      return;
    }
    if (cfg_.stMin != 0 && now - rxLastNs_ < StMinNs(cfg_.stMin) / 2) {
      ++stMinViolations_;
      rxActive_ = false;  // no room for it yet: the message is lost
      return;
    }
    rxLastNs_ = now;
    ++rxSeq_;
    const size_t take = std::min(rxTotal_ - rxBuf_.size(), size_t{7});
    rxBuf_.insert(rxBuf_.end(), d + 1, d + 1 + take);
    if (rxBuf_.size() >= rxTotal_) {
      rxActive_ = false;
      Handle(rxBuf_, now);
      return;
    }
    if (cfg_.blockSize != 0 && --rxBlockLeft_ == 0) {
      waitsLeft_ = cfg_.waitFrames;
      flowDueNs_ = now;
    }
    return;
  }
  if (kind == 3 && txWaitFlow_ && msg.DLC >= 3) {
    switch (d[0] & 0x0F) {
      case 0:
        txWaitFlow_ = false;
        txBlockLeft_ = d[1];
        txGapNs_ = StMinNs(d[2]);
        txDueNs_ = now;
        break;
      case 1:
        txDueNs_ = now + FlowWaitNs;
        break;
      default:
        tx_.clear();
        txWaitFlow_ = false;
        txDueNs_ = INT64_MAX;
        break;
    }
  }
}

void TSimEcu::SendFlow(int64_t now) {
  if (waitsLeft_ > 0) {
    --waitsLeft_;
    const uint8_t fc[3] = {0x31, 0, 0};
    Emit(fc, 3);
    flowDueNs_ = now + WaitFrameGapNs;
    return;
  }
  const uint8_t fc[3] = {0x30, cfg_.blockSize, cfg_.stMin};
  Emit(fc, 3);
  rxBlockLeft_ = cfg_.blockSize;
  // The first frame after a flow control may come at once.
  rxLastNs_ = now - StMinNs(cfg_.stMin);
  flowDueNs_ = INT64_MAX;
}

void TSimEcu::Advance(int64_t now) {
  if (muted_) return;
  if (session_ != 1 && now - lastRequestNs_ > SimEcuSessionHoldMs * SimNsPerMs) {
    session_ = 1;
    unlocked_ = false;
    downloading_ = false;
  }
  if (flowDueNs_ <= now) SendFlow(now);
  if (pendingAgainNs_ <= now && !held_.empty()) {
    const uint8_t p[3] = {0x7F, held_[0] == 0x7F ? held_[1] : static_cast<uint8_t>(held_[0] - 0x40),
                          0x78};
    const uint8_t sf[4] = {3, p[0], p[1], p[2]};
    Emit(sf, 4);
    pendingAgainNs_ = now + PendingRepeatNs < heldDueNs_ ? now + PendingRepeatNs : INT64_MAX;
  }
  if (heldDueNs_ <= now) {
    heldDueNs_ = INT64_MAX;
    pendingAgainNs_ = INT64_MAX;
    StartSending(held_, now);
    held_.clear();
  }
  if (txWaitFlow_ && now >= txDueNs_) {
    tx_.clear();  // the client never let it go on
    txWaitFlow_ = false;
    txDueNs_ = INT64_MAX;
  }
  while (!tx_.empty() && !txWaitFlow_ && txDueNs_ <= now) {
    uint8_t f[8];
    f[0] = static_cast<uint8_t>(0x20 | (txSeq_ & 0x0F));
    ++txSeq_;
    const size_t take = std::min(tx_.size() - txPos_, size_t{7});
    std::copy(tx_.begin() + static_cast<ptrdiff_t>(txPos_),
              tx_.begin() + static_cast<ptrdiff_t>(txPos_ + take), f + 1);
    txPos_ += take;
    Emit(f, static_cast<int>(take) + 1);
    if (txPos_ >= tx_.size()) {
      tx_.clear();
      txDueNs_ = INT64_MAX;
    } else if (txBlockLeft_ != 0 && --txBlockLeft_ == 0) {
      txWaitFlow_ = true;
      txDueNs_ = now + FlowWaitNs;
    } else {
      txDueNs_ = now + txGapNs_;
    }
  }
}

int64_t TSimEcu::NextEventNs() const {
  if (muted_) return INT64_MAX;
  int64_t t = std::min({flowDueNs_, heldDueNs_, pendingAgainNs_, txDueNs_});
  if (session_ != 1) t = std::min(t, lastRequestNs_ + SimEcuSessionHoldMs * SimNsPerMs + 1);
  return t;
}

void TSimEcu::StartSending(const std::vector<uint8_t>& msg, int64_t now) {
  if (msg.empty()) return;
  if (msg.size() <= 7) {
    uint8_t f[8];
    f[0] = static_cast<uint8_t>(msg.size());
    std::copy(msg.begin(), msg.end(), f + 1);
    Emit(f, static_cast<int>(msg.size()) + 1);
    return;
  }
  uint8_t f[8];
  f[0] = static_cast<uint8_t>(0x10 | (msg.size() >> 8));
  f[1] = static_cast<uint8_t>(msg.size());
  std::copy(msg.begin(), msg.begin() + 6, f + 2);
  Emit(f, 8);
  tx_ = msg;
  txPos_ = 6;
  txSeq_ = 1;
  txWaitFlow_ = true;
  txDueNs_ = now + FlowWaitNs;
}

void TSimEcu::Handle(const std::vector<uint8_t>& req, int64_t now) {
  lastRequestNs_ = now;
  std::vector<uint8_t> ans = Answer(req, now);
  if (ans.empty()) return;
  if (cfg_.pendingMs > 0 && req[0] != 0x3E) {
    const uint8_t sf[4] = {3, 0x7F, req[0], 0x78};
    Emit(sf, 4);
    held_ = std::move(ans);
    heldDueNs_ = now + cfg_.pendingMs * SimNsPerMs;
    pendingAgainNs_ = now + PendingRepeatNs < heldDueNs_ ? now + PendingRepeatNs : INT64_MAX;
    return;
  }
  StartSending(ans, now);
}

std::vector<uint8_t> TSimEcu::Answer(const std::vector<uint8_t>& req, int64_t now) {
  (void)now;
  const uint8_t sid = req[0];
  const size_t n = req.size();
  const bool suppress = n >= 2 && (req[1] & 0x80);
  const uint8_t sub = n >= 2 ? req[1] & 0x7F : 0;
  std::vector<uint8_t> pos{static_cast<uint8_t>(sid + 0x40)};
  switch (sid) {
    case 0x10: {
      if (n != 2) return Negative(sid, 0x13);
      if (sub < 1 || sub > 3) return Negative(sid, 0x12);
      if (sub != session_) unlocked_ = false;
      session_ = sub;
      downloading_ = false;
      if (suppress) return {};
      // P2 50 ms, P2* 5000 ms (in 10 ms).
      return {0x50, sub, 0x00, 0x32, 0x01, 0xF4};
    }
    case 0x11:
      if (n != 2) return Negative(sid, 0x13);
      if (sub != 1 && sub != 3) return Negative(sid, 0x12);
      session_ = 1;
      unlocked_ = false;
      downloading_ = false;
      if (suppress) return {};
      return {0x51, sub};
    case 0x3E:
      if (n != 2) return Negative(sid, 0x13);
      if (sub != 0) return Negative(sid, 0x12);
      if (suppress) return {};
      return {0x7E, 0x00};
    case 0x22: {
      if (n < 3 || (n - 1) % 2) return Negative(sid, 0x13);
      for (size_t i = 1; i + 1 < n; i += 2) {
        const uint16_t did = static_cast<uint16_t>(req[i] << 8 | req[i + 1]);
        std::vector<uint8_t> v;
        if (did == 0xF190) {
          v = Text(kVin);
        } else if (did == 0xF18C) {
          v = Text(kSerial);
        } else if (did == 0xF187) {
          v = Text(kPart);
        } else if (did == 0x0101) {
          ++readCount_;
          v = {static_cast<uint8_t>(readCount_ >> 8), static_cast<uint8_t>(readCount_)};
        } else if (did == 0xF1A0) {
          v = f1a0_;
        } else if (did == LongDid) {
          v.resize(LongDidBytes);
          for (size_t k = 0; k < LongDidBytes; ++k) v[k] = static_cast<uint8_t>(k * 7);
        } else {
          return Negative(sid, 0x31);
        }
        pos.push_back(req[i]);
        pos.push_back(req[i + 1]);
        pos.insert(pos.end(), v.begin(), v.end());
      }
      if (pos.size() > ReceiveMax) return Negative(sid, 0x14);
      return pos;
    }
    case 0x2E: {
      if (n < 4) return Negative(sid, 0x13);
      const uint16_t did = static_cast<uint16_t>(req[1] << 8 | req[2]);
      if (did != 0xF1A0) return Negative(sid, 0x31);
      if (n != 3 + f1a0_.size()) return Negative(sid, 0x13);
      f1a0_.assign(req.begin() + 3, req.end());
      return {0x6E, req[1], req[2]};
    }
    case 0x19: {
      if (n < 2) return Negative(sid, 0x13);
      if (sub == 0x01 || sub == 0x02) {
        if (n != 3) return Negative(sid, 0x13);
        const uint8_t mask = req[2];
        if (sub == 0x01) {
          const auto count = std::count_if(dtcs_.begin(), dtcs_.end(),
                                           [&](const auto& d) { return d.second & mask; });
          return {0x59,
                  0x01,
                  0xFF,
                  0x01,
                  static_cast<uint8_t>(count >> 8),
                  static_cast<uint8_t>(count)};
        }
        pos = {0x59, 0x02, 0xFF};
        for (const auto& d : dtcs_) {
          if (!(d.second & mask)) continue;
          pos.insert(pos.end(),
                     {static_cast<uint8_t>(d.first >> 16), static_cast<uint8_t>(d.first >> 8),
                      static_cast<uint8_t>(d.first), d.second});
        }
        return pos;
      }
      if (sub == 0x0A) {
        if (n != 2) return Negative(sid, 0x13);
        pos = {0x59, 0x0A, 0xFF};
        for (const auto& d : dtcs_) {
          pos.insert(pos.end(),
                     {static_cast<uint8_t>(d.first >> 16), static_cast<uint8_t>(d.first >> 8),
                      static_cast<uint8_t>(d.first), d.second});
        }
        return pos;
      }
      return Negative(sid, 0x12);
    }
    case 0x14: {
      if (n != 4) return Negative(sid, 0x13);
      const uint32_t group = Big(req, 1, 3);
      if (group == 0xFFFFFF) {
        dtcs_.clear();
      } else {
        const auto it = std::remove_if(dtcs_.begin(), dtcs_.end(),
                                       [&](const auto& d) { return d.first == group; });
        if (it == dtcs_.end()) return Negative(sid, 0x31);
        dtcs_.erase(it, dtcs_.end());
      }
      return {0x54};
    }
    case 0x27: {
      if (n < 2) return Negative(sid, 0x13);
      if (session_ == 1) return Negative(sid, 0x7F);
      if (sub == 0x01) {
        if (n != 2) return Negative(sid, 0x13);
        if (unlocked_) return {0x67, 0x01, 0, 0, 0, 0};
        seed_.clear();
        for (int i = 0; i < 4; ++i) {
          rng_ = rng_ * 1103515245u + 12345u;
          seed_.push_back(static_cast<uint8_t>((rng_ >> 16) | 1));
        }
        pos = {0x67, 0x01};
        pos.insert(pos.end(), seed_.begin(), seed_.end());
        return pos;
      }
      if (sub == 0x02) {
        if (seed_.empty()) return Negative(sid, 0x24);
        std::vector<uint8_t> key(req.begin() + 2, req.end());
        std::vector<uint8_t> want = seed_;
        for (uint8_t& b : want) b ^= SimEcuKeyXor;
        seed_.clear();
        if (key != want) return Negative(sid, 0x35);
        unlocked_ = true;
        return {0x67, 0x02};
      }
      return Negative(sid, 0x12);
    }
    case 0x28:
      if (n != 3) return Negative(sid, 0x13);
      if (sub > 3) return Negative(sid, 0x12);
      if (session_ == 1) return Negative(sid, 0x7F);
      if (suppress) return {};
      return {0x68, sub};
    case 0x85:
      if (n < 2) return Negative(sid, 0x13);
      if (sub != 1 && sub != 2) return Negative(sid, 0x12);
      if (session_ == 1) return Negative(sid, 0x7F);
      if (suppress) return {};
      return {0xC5, sub};
    case 0x31: {
      if (n < 4) return Negative(sid, 0x13);
      const uint16_t id = static_cast<uint16_t>(req[2] << 8 | req[3]);
      int r = id == 0xFF00 ? 0 : id == 0x0203 ? 1 : -1;
      if (r < 0) return Negative(sid, 0x31);
      if (sub < 1 || sub > 3) return Negative(sid, 0x12);
      if (r == 0 && (session_ != 2 || !unlocked_)) return Negative(sid, 0x33);
      if (sub == 1) {
        routineRunning_[r] = true;
        if (r == 0) std::fill(memory_.begin(), memory_.end(), 0xFF);
      } else if (!routineRunning_[r]) {
        return Negative(sid, 0x24);
      } else if (sub == 2) {
        routineRunning_[r] = false;
      }
      if (suppress) return {};
      return {0x71, sub, req[2], req[3], 0x00};
    }
    case 0x34: {
      if (n < 3) return Negative(sid, 0x13);
      if (session_ != 2) return Negative(sid, 0x22);
      if (!unlocked_) return Negative(sid, 0x33);
      const size_t sizeLen = req[2] >> 4, addrLen = req[2] & 0x0F;
      if (req[1] != 0 || sizeLen < 1 || sizeLen > 4 || addrLen < 1 || addrLen > 4 ||
          n != 3 + sizeLen + addrLen)
        return Negative(sid, 0x31);
      dlAddr_ = Big(req, 3, addrLen);
      dlSize_ = Big(req, 3 + addrLen, sizeLen);
      if (dlAddr_ >= SimEcuMemoryBytes || dlSize_ > SimEcuMemoryBytes - dlAddr_)
        return Negative(sid, 0x31);
      downloading_ = true;
      dlDone_ = 0;
      dlCounter_ = 1;
      return {0x74, 0x20, static_cast<uint8_t>(cfg_.maxBlock >> 8),
              static_cast<uint8_t>(cfg_.maxBlock & 0xFF)};
    }
    case 0x36: {
      if (!downloading_) return Negative(sid, 0x24);
      if (n < 2 || n > static_cast<size_t>(cfg_.maxBlock)) return Negative(sid, 0x13);
      if (req[1] == static_cast<uint8_t>(dlCounter_ - 1) && dlDone_ > 0)
        return {0x76, req[1]};  // a repeat of the last block
      if (req[1] != dlCounter_) return Negative(sid, 0x73);
      const size_t take = n - 2;
      if (take > dlSize_ - dlDone_) return Negative(sid, 0x71);
      std::copy(req.begin() + 2, req.end(), memory_.begin() + dlAddr_ + dlDone_);
      dlDone_ += static_cast<uint32_t>(take);
      ++dlCounter_;
      return {0x76, req[1]};
    }
    case 0x37:
      if (!downloading_) return Negative(sid, 0x24);
      if (dlDone_ != dlSize_) return Negative(sid, 0x24);
      downloading_ = false;
      return {0x77};
    default:
      return Negative(sid, 0x11);
  }
}
