#include "loader/boot_proto.h"

#include "can/line_codec.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "loader/hex_reader.h"

namespace {

// Block, command, sequence and argument come before the payload.
constexpr int DlcWithoutPayload = 4;

}  // namespace

void TComLink::SendLine(std::string_view line) {
  port_.SendLine(line);
}

bool TComLink::AdapterBusy() const {
  return rx_.AdapterBusy.load();
}

TBootResult TBootClient::Pass() {
  if (stop_) return TBootResult::Stopped;
  pump_.EventPass();
  return stop_ ? TBootResult::Stopped : TBootResult::Ok;
}

TBootResult TBootClient::Sleep(int ms) {
  if (stop_) return TBootResult::Stopped;
  pump_.SleepMs(ms);
  return TBootResult::Ok;
}

TBootResult TBootClient::WaitReady() {
  if (const TBootResult r = Pass(); r != TBootResult::Ok) return r;
  if (!link_.AdapterBusy()) return TBootResult::Ok;
  // XOFF: the ready signal (XON) is read by the poll tick inside the passes.
  const Tick limit = TickAdd(pump_.Now(), AdapterBusyLimitMs);
  while (link_.AdapterBusy()) {
    if (TickBefore(limit, pump_.Now())) return TBootResult::AdapterBusy;
    if (const TBootResult r = Sleep(BusyPassSleepMs); r != TBootResult::Ok) return r;
    if (const TBootResult r = Pass(); r != TBootResult::Ok) return r;
  }
  return TBootResult::Ok;
}

TBootResult TBootClient::BootCmd(uint8_t cmd, int payloadLen, uint8_t arg) {
  // A standard frame to 0x7FF on the single-channel format: no prefix.
  T_CANMSG m;
  m.ID = BootCmdFrameId;
  m.Ext = ExtStandard;
  m.DLC = static_cast<uint8_t>(DlcWithoutPayload + payloadLen);
  m.Data[0] = BootBlock;
  m.Data[1] = cmd;
  m.Data[2] = BootSeq;
  m.Data[3] = arg;
  for (int i = 0; i < payloadLen; ++i) m.Data[DlcWithoutPayload + i] = BootData[i];
  line_ = EncodeLine(m, false);
  ++BootSeq;  // uint8_t: counts modulo 256
  const TBootResult r = WaitReady();
  if (r == TBootResult::Ok) link_.SendLine(line_);
  return r;
}

TBootResult TBootClient::BootAckN() {
  return BootCmd(BootCmdAckN, 0, BootArgPlain);
}

TBootResult TBootClient::BootJumpApp() {
  return BootCmd(BootCmdJumpApp, 0, BootArgPlain);
}

TBootResult TBootClient::BootJumpBoot() {
  const TBootResult r = BootCmd(BootCmdJumpBoot, 0, 0x00);
  // Gives the number back; a counter wrapped from 255 to 0 stays at 0.
  if (BootSeq != 0) --BootSeq;
  return r;
}

TBootResult TBootClient::BootSetAddr(int page) {
  BootData[0] = static_cast<uint8_t>(page / 256);
  BootData[1] = static_cast<uint8_t>(page % 256);
  BootData[2] = 0;
  BootData[3] = 0;
  return BootCmd(BootCmdSetAddr, BootPayloadBytes, BootArgPlain);
}

TBootResult TBootClient::BootWriteBlock(int page, const THexImage& hex) {
  const int base = (page & 0xFF) * HexPageBytes;
  for (int i = 0; i < BootFramesPerPage; ++i) {
    for (int j = 0; j < BootPayloadBytes; ++j) {
      BootData[j] = hex.HexImage[base + BootPayloadBytes * i + j];
    }
    // Frames still to come after this one; the top bit marks the first.
    uint8_t arg = static_cast<uint8_t>(BootFramesPerPage - 1 - i);
    if (i == 0) arg += BootArgFirstFrame;
    if (const TBootResult r = BootCmd(BootCmdWrite, BootPayloadBytes, arg); r != TBootResult::Ok) {
      return r;
    }
    if (i % 2 == 0) {
      if (const TBootResult r = Sleep(WriteFramePauseMs); r != TBootResult::Ok) return r;
    }
  }
  return TBootResult::Ok;
}

void TBootClient::CaptureReply(const T_CANMSG& msg) {
  RplySta = msg.Data[1];
  if (BootRejected(RplySta)) BootSeq = msg.Data[2];
  RplyId = msg.ID;
  RplyBlock = msg.Data[0];
  RplyFlag = 1;
}

TBootResult TBootClient::WaitReply() {
  for (int passes = 0;;) {
    if (const TBootResult r = Pass(); r != TBootResult::Ok) return r;
    if (RplyFlag) return TBootResult::Ok;
    if (++passes >= ReplyWaitPasses) return TBootResult::Ok;
    if (stop_) return TBootResult::Stopped;
    // Each sleep lasts its full time unless the reply (or a stop) comes: the
    // limit stays ReplyWaitPasses passes ReplyWaitSleepMs apart.
    pump_.SleepUnless(ReplyWaitSleepMs, [this] { return RplyFlag != 0 || stop_; });
  }
}
