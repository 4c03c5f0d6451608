#include "sim/sim_bus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int FrameBits(bool ext, bool remote, int dlc) {
  const int dataBits = remote ? 0 : 8 * dlc;
  // SOF, identifier, RTR/SRR/IDE, reserved, DLC, data, CRC: the stuffed part.
  const int stuffed = (ext ? 54 : 34) + dataBits;
  // CRC delimiter, ACK slot and delimiter, end of frame, interframe space.
  constexpr int tail = 1 + 2 + 7 + 3;
  return stuffed + stuffed / 8 + tail;
}

int64_t FrameNs(bool ext, bool remote, int dlc, int bitRate) {
  if (bitRate <= 0) return 0;
  return static_cast<int64_t>(FrameBits(ext, remote, dlc)) * 1'000'000'000 / bitRate;
}

int64_t FdFrameNs(bool ext, bool brs, int len, int bitRate, int dataRate) {
  if (bitRate <= 0) return 0;
  if (!brs || dataRate <= 0) dataRate = bitRate;
  // SOF to BRS at the nominal rate; ESI, DLC, data and the CRC (17 bits up to
  // 16 bytes, else 21, with its fixed stuff bits) at the data rate; CRC
  // delimiter to interframe space at the nominal rate again.
  const int arb = ext ? 33 : 14;
  const int crc = len > 16 ? 21 + 6 : 17 + 5;
  const int data = 1 + 4 + 8 * len + 4 + crc;
  constexpr int tail = 1 + 2 + 7 + 3;
  const int64_t nominalBits = arb + arb / 8 + tail;
  const int64_t dataBits = data + (8 * len) / 8;
  return nominalBits * 1'000'000'000 / bitRate + dataBits * 1'000'000'000 / dataRate;
}

int SimDataBitRate(char digit) {
  switch (digit) {
    case '1':
      return 1'000'000;
    case '2':
      return 2'000'000;
    case '4':
      return 4'000'000;
    case '5':
      return 5'000'000;
    case '8':
      return 8'000'000;
    default:
      return 0;
  }
}

int BtrBitRate(uint8_t btr0, uint8_t btr1) {
  const int brp = (btr0 & 0x3F) + 1;
  const int tseg1 = (btr1 & 0x0F) + 1;
  const int tseg2 = ((btr1 >> 4) & 0x07) + 1;
  // One time quantum is 2 * brp clocks of 16 MHz.
  const int quanta = 1 + tseg1 + tseg2;
  if (quanta < 8) return 0;
  return 8'000'000 / (brp * quanta);
}

namespace {

enum NodeKind {
  KindEngine,     // rpm (slow wave), throttle, alive counter
  KindWheels,     // four 16-bit wheel speeds
  KindGearBrake,  // gear 1..6, brake flag
  KindCoolant,    // temperature warming up to 90 C, oil pressure
  KindCounters,   // 8-bit counter, 16-bit counter, count of wraps
  KindBattery,    // voltage in 10 mV, slowly varying
  KindText,       // scrolling text, eight characters at a time
  KindSpeed,      // J1939-like vehicle speed, 1/256 km/h
  KindHours,      // seconds since start, 32 bit
  KindEec1,       // J1939-like engine speed, 0.125 rpm
  KindHeartbeat,  // CANopen-like heartbeat: state 5 (operational)
  KindCells,      // FD: 16 cell voltages and a counter in 64 bytes
  KindCharger,    // FD: charger current and voltage, counter in byte 11
  KindDiag,       // request/response-like pattern
  KindSteering,   // signed angle in 0.1 degree, sweeping
};

constexpr char kScrollText[] = "ZORVAN SCANNER DEMO BUS -- NO HARDWARE NEEDED -- ";

// A triangle wave between lo and hi over periodMs, easier to read than a sine.
int Wave(int64_t timeMs, int64_t periodMs, int lo, int hi) {
  const int64_t half = periodMs / 2;
  const int64_t ph = timeMs % periodMs;
  const int64_t up = ph < half ? ph : periodMs - ph;
  return lo + static_cast<int>((hi - lo) * up / half);
}

void Put16(uint8_t* d, int v) {
  d[0] = static_cast<uint8_t>(v & 0xFF);
  d[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

const std::vector<SimNode>& DemoNodes() {
  static const std::vector<SimNode> nodes = {
      {0x0C0, false, 0, 10, 8, KindEngine},      {0x0D0, false, 0, 20, 8, KindWheels},
      {0x1A0, false, 0, 50, 2, KindGearBrake},   {0x2F0, false, 0, 100, 4, KindCoolant},
      {0x3E8, false, 0, 100, 4, KindCounters},   {0x420, false, 0, 200, 2, KindBattery},
      {0x500, false, 0, 500, 8, KindText},       {0x18FEF100, true, 0, 100, 8, KindSpeed},
      {0x18FF1302, true, 0, 1000, 4, KindHours}, {0x0CF00400, true, 0, 50, 8, KindEec1},
      {0x100, false, 1, 20, 2, KindSteering},    {0x18DAF110, true, 1, 250, 8, KindDiag},
      {0x705, false, 1, 1000, 1, KindHeartbeat},
  };
  return nodes;
}

const std::vector<SimNode>& DemoFdNodes() {
  static const std::vector<SimNode> nodes = {
      {0x2A0, false, 0, 100, 64, KindCells, true, true},
      {0x2B0, false, 0, 200, 12, KindCharger, true, false},
  };
  return nodes;
}

void MakeNodeData(const SimNode& node, uint32_t count, int64_t timeMs, uint8_t* d) {
  std::memset(d, 0, node.dlc > 8 ? node.dlc : 8);
  switch (node.kind) {
    case KindEngine: {
      Put16(d, Wave(timeMs, 20000, 800, 3200));
      d[2] = static_cast<uint8_t>(Wave(timeMs, 7000, 0, 100));
      d[7] = static_cast<uint8_t>(count & 0x0F);
      break;
    }
    case KindWheels:
      for (int w = 0; w < 4; ++w) Put16(d + 2 * w, Wave(timeMs + 150 * w, 30000, 0, 12000));
      break;
    case KindGearBrake:
      d[0] = static_cast<uint8_t>(1 + (timeMs / 3000) % 6);
      d[1] = (timeMs / 1000) % 4 == 0 ? 1 : 0;
      break;
    case KindCoolant:
      // Degrees C + 40, warming from 40 to 90 over the first 100 s.
      d[0] = static_cast<uint8_t>(40 + 40 + (timeMs < 100000 ? timeMs * 50 / 100000 : 50));
      Put16(d + 1, Wave(timeMs, 10000, 150, 450));
      d[3] = static_cast<uint8_t>(count);
      break;
    case KindCounters:
      d[0] = static_cast<uint8_t>(count);
      Put16(d + 1, static_cast<int>(count & 0xFFFF));
      d[3] = static_cast<uint8_t>(count >> 16);
      break;
    case KindBattery:
      Put16(d, Wave(timeMs, 60000, 1340, 1420));
      break;
    case KindText: {
      const size_t n = sizeof(kScrollText) - 1;
      for (uint32_t i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(kScrollText[(count + i) % n]);
      break;
    }
    case KindSpeed:
      Put16(d + 1, Wave(timeMs, 40000, 0, 100 * 256));
      break;
    case KindHours: {
      const uint32_t s = static_cast<uint32_t>(timeMs / 1000);
      for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(s >> (8 * i));
      break;
    }
    case KindEec1:
      d[0] = 0xF0;
      Put16(d + 3, Wave(timeMs, 20000, 800, 3200) * 8);
      break;
    case KindSteering:
      Put16(d, Wave(timeMs, 8000, -4500, 4500) & 0xFFFF);
      break;
    case KindDiag:
      d[0] = 0x03;
      d[1] = 0x62;
      d[2] = 0xF1;
      d[3] = 0x90;
      d[4] = static_cast<uint8_t>(count);
      d[5] = d[6] = d[7] = 0xAA;
      break;
    case KindHeartbeat:
      d[0] = 0x05;
      break;
    case KindCells:
      // 16 cell voltages in mV around 3.7 V, bytes 32-62 a pattern, 63 a counter.
      for (int c = 0; c < 16; ++c) Put16(d + 2 * c, Wave(timeMs + 250 * c, 30000, 3600, 3800));
      for (int i = 32; i < 63; ++i) d[i] = static_cast<uint8_t>(i);
      d[63] = static_cast<uint8_t>(count);
      break;
    case KindCharger:
      Put16(d, Wave(timeMs, 20000, 0, 3200));
      Put16(d + 2, Wave(timeMs, 60000, 3500, 4100));
      d[11] = static_cast<uint8_t>(count);
      break;
    default:
      break;
  }
}

uint32_t FloodId(int index, bool* ext) {
  constexpr int stdRoom = 0x700 - 0x100;
  *ext = index >= stdRoom;
  return *ext ? 0x10000000u + static_cast<uint32_t>(index) : 0x100u + static_cast<uint32_t>(index);
}

T_CANMSG FloodFrame(int index, uint32_t seq) {
  T_CANMSG m;
  bool ext = false;
  m.ID = FloodId(index, &ext);
  m.Ext = ext ? ExtExtended : ExtStandard;
  m.DLC = 8;
  for (int i = 0; i < 4; ++i) m.Data[i] = static_cast<uint8_t>(seq >> (8 * i));
  m.Data[4] = static_cast<uint8_t>(index & 0xFF);
  m.Data[5] = static_cast<uint8_t>((index >> 8) & 0xFF);
  m.Data[6] = 0xA5;
  uint8_t x = 0;
  for (int i = 0; i < 7; ++i) x ^= m.Data[i];
  m.Data[7] = x;
  return m;
}

bool CheckFloodFrame(const T_CANMSG& msg, uint32_t* seq) {
  if (msg.DLC != 8) return false;
  const int index = msg.Data[4] | (msg.Data[5] << 8);
  uint32_t s = 0;
  for (int i = 0; i < 4; ++i) s |= static_cast<uint32_t>(msg.Data[i]) << (8 * i);
  const T_CANMSG want = FloodFrame(index, s);
  if (want.ID != msg.ID || want.Ext != msg.Ext) return false;
  if (std::memcmp(want.Data, msg.Data, 8) != 0) return false;
  if (seq) *seq = s;
  return true;
}

std::vector<uint8_t> SimJ1939BamMessage(uint32_t count) {
  const auto occurrences = static_cast<uint8_t>(1 + count % 126);
  // Lamps (amber warning on), then two codes: SPN 110 (coolant temperature)
  // failure mode 16, and SPN 190 (engine speed) failure mode 2, each with
  // its occurrence count in the low seven bits of the last byte.
  return {0x04, 0xFF, 0x6E, 0x00, 0x10, occurrences, 0xBE, 0x00, 0x02, occurrences};
}

std::vector<T_CANMSG> SimJ1939BamFrames(uint32_t count) {
  const std::vector<uint8_t> message = SimJ1939BamMessage(count);
  const int packets = (SimJ1939BamBytes + 6) / 7;
  std::vector<T_CANMSG> frames;
  T_CANMSG cm{};
  cm.ID = SimJ1939BamCmId;
  cm.Ext = ExtExtended;
  cm.DLC = 8;
  const uint8_t announce[8] = {
      0x20, SimJ1939BamBytes, 0x00, static_cast<uint8_t>(packets), 0xFF, 0xCA, 0xFE, 0x00};
  std::copy(announce, announce + 8, cm.Data);
  frames.push_back(cm);
  for (int p = 0; p < packets; ++p) {
    T_CANMSG dt{};
    dt.ID = SimJ1939BamDtId;
    dt.Ext = ExtExtended;
    dt.DLC = 8;
    dt.Data[0] = static_cast<uint8_t>(p + 1);
    for (int i = 0; i < 7; ++i) {
      const size_t at = static_cast<size_t>(p * 7 + i);
      dt.Data[1 + i] = at < message.size() ? message[at] : 0xFF;
    }
    frames.push_back(dt);
  }
  return frames;
}
