#include "sim/boot_block.h"

#include <algorithm>
#include <climits>
#include <cstring>

TSimBlock::TSimBlock(const SimBlockConfig& config, uint32_t seed, int64_t nowNs)
    : config_(config),
      rng_(seed ? seed : 0x9E3779B9u),
      silentLeft_(config.silentFirst),
      rejectsLeft_(config.rejectTimes) {
  memory_.fill(0xFF);  // erased flash
  if (config_.startInBootloader) PowerUp(nowNs);
}

uint32_t TSimBlock::Random() {
  // xorshift32: deterministic for a seed, good enough to pick shares.
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  return rng_;
}

void TSimBlock::PowerUp(int64_t nowNs) {
  mode_ = SimMode::Bootloader;
  powerOnNs_ = 0;
  windowEndNs_ = nowNs + int64_t{config_.powerUpWindowMs} * 1'000'000;
  if (windowEndNs_ <= 0) windowEndNs_ = 1;
  expect_ = 0;
  pageSet_ = false;
  framesSeen_ = 0;
}

void TSimBlock::PowerCycle(int64_t nowNs, int offMs) {
  mode_ = SimMode::Off;
  windowEndNs_ = 0;
  powerOnNs_ = nowNs + int64_t{std::max(offMs, 0)} * 1'000'000;
  if (powerOnNs_ <= 0) powerOnNs_ = 1;
  Advance(nowNs);
}

void TSimBlock::Advance(int64_t nowNs) {
  if (mode_ == SimMode::Off && powerOnNs_ > 0 && powerOnNs_ <= nowNs) PowerUp(powerOnNs_);
  if (windowEndNs_ > 0 && windowEndNs_ <= nowNs) {
    // Nobody called during the window: start the application.
    windowEndNs_ = 0;
    mode_ = SimMode::Application;
  }
}

int64_t TSimBlock::NextEventNs() const {
  if (mode_ == SimMode::Off && powerOnNs_ > 0) return powerOnNs_;
  if (windowEndNs_ > 0) return windowEndNs_;
  return INT64_MAX;
}

T_CANMSG TSimBlock::Reply(uint8_t status, uint8_t cmd) const {
  T_CANMSG r;
  r.ID = SimBootReplyId;
  r.Ext = ExtStandard;
  r.DLC = 4;
  r.Data[0] = config_.number;
  r.Data[1] = status;
  r.Data[2] = expect_;
  r.Data[3] = cmd;
  return r;
}

bool TSimBlock::OnFrame(const T_CANMSG& msg, int64_t nowNs, T_CANMSG& reply) {
  Advance(nowNs);
  if (msg.ID != SimBootCmdId || msg.Ext != ExtStandard || msg.DLC < 4) return false;
  if (msg.Data[0] != config_.number || mode_ == SimMode::Off) return false;
  const uint8_t cmd = msg.Data[1];
  const uint8_t seq = msg.Data[2];
  const uint8_t arg = msg.Data[3];

  if (mode_ == SimMode::Application) {
    // The application knows one command: go to the bootloader. The
    // bootloader takes over the sequence the command carries (127 does not
    // use its number up), so the ackN after it is in step.
    if (cmd != SimBootCmdJumpBoot || config_.lockOnly) return false;
    mode_ = SimMode::Bootloader;
    expect_ = seq;
    pageSet_ = false;
    framesSeen_ = 0;
    return false;
  }

  // Bootloader. Any command for this block in the power-up window keeps it here.
  windowEndNs_ = 0;
  if (silentLeft_ > 0) {
    --silentLeft_;
    return false;
  }
  if (cmd == SimBootCmdSetAddr && msg.DLC >= 8) {
    const int page = (msg.Data[4] << 8) | msg.Data[5];
    if (page == config_.mutePage) return false;
    if (page == config_.rejectPage && rejectsLeft_ > 0) {
      --rejectsLeft_;
      if (config_.rejectResyncSeq >= 0) expect_ = static_cast<uint8_t>(config_.rejectResyncSeq);
      reply = Reply(SimBootStaBadSeq, cmd);
      return true;
    }
  }
  const uint32_t roll = Random() % 100;
  if (roll < static_cast<uint32_t>(std::max(config_.dropPercent, 0))) return false;
  if (roll < static_cast<uint32_t>(std::max(config_.dropPercent, 0) +
                                   std::max(config_.rejectPercent, 0))) {
    reply = Reply(SimBootStaBusy, cmd);
    return true;
  }

  if (cmd == SimBootCmdJumpBoot) {
    expect_ = seq;
    reply = Reply(SimBootStaOk, cmd);
    return true;
  }
  if (seq != expect_) {
    reply = Reply(SimBootStaBadSeq, cmd);
    return true;
  }
  ++expect_;

  switch (cmd) {
    case SimBootCmdAckN:
      reply = Reply(SimBootStaOk, cmd);
      return true;
    case SimBootCmdSetAddr: {
      if (msg.DLC < 8) break;
      const int page = (msg.Data[4] << 8) | msg.Data[5];
      if (page >= SimBootMemoryBytes / SimBootPageBytes) break;
      page_ = page;
      pageSet_ = true;
      framesSeen_ = 0;
      pageBuf_.fill(0xFF);
      reply = Reply(SimBootStaOk, cmd);
      return true;
    }
    case SimBootCmdWrite: {
      if (msg.DLC < 8 || !pageSet_) break;
      const int left = arg & 0x7F;  // frames still to come after this one
      if (left >= SimBootFramesPerPage) break;
      if (arg & 0x80) framesSeen_ = 0;  // first frame of a page
      const int index = SimBootFramesPerPage - 1 - left;
      std::memcpy(pageBuf_.data() + 4 * index, msg.Data + 4, 4);
      framesSeen_ |= uint64_t{1} << index;
      if (left != 0) return false;  // only the last frame of a page is answered
      if (framesSeen_ != ~uint64_t{0}) {
        framesSeen_ = 0;
        reply = Reply(SimBootStaPageIncomplete, cmd);
        return true;
      }
      std::memcpy(memory_.data() + page_ * SimBootPageBytes, pageBuf_.data(), SimBootPageBytes);
      ++pagesWritten_;
      framesSeen_ = 0;
      reply = Reply(SimBootStaOk, cmd);
      return true;
    }
    case SimBootCmdJumpApp:
      reply = Reply(SimBootStaOk, cmd);
      mode_ = SimMode::Application;
      return true;
    default:
      break;
  }
  reply = Reply(SimBootStaBadCmd, cmd);
  return true;
}
