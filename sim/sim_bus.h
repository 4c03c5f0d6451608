// What travels on the simulated bus: how long a frame occupies it at a bit
// rate, the demo node set that looks like a small vehicle network, and the
// deterministic flood frames a receiver can check.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "can/can_msg.h"

// Bit rates selected by "S0".."S8", in bit/s.
inline constexpr int SimBitRates[] = {10000,  20000,  50000,  100000, 125000,
                                      250000, 500000, 800000, 1000000};
inline constexpr int SimBitRateCount = 9;
inline constexpr int64_t SimNsPerMs = 1000000;

// Bits one data or remote frame occupies on the bus, interframe space
// included, with an estimate of the stuff bits (one per eight bits of the
// stuffed region: SOF to CRC).
int FrameBits(bool ext, bool remote, int dlc);
// The same in nanoseconds at the given bit rate.
int64_t FrameNs(bool ext, bool remote, int dlc, int bitRate);
// An FD frame of len bytes: the arbitration and the tail at the nominal
// rate, the data phase at dataRate when brs is set (else at the nominal).
int64_t FdFrameNs(bool ext, bool brs, int len, int bitRate, int dataRate);

// Data bit rates selected by "Y1".."Y8" (only these digits), in bit/s; 0 for
// a digit the adapter does not take.
int SimDataBitRate(char digit);

// Bit rate of an SJA1000 BTR0/BTR1 pair ("s" command, 16 MHz clock); 0 when
// the pair gives no sensible rate.
int BtrBitRate(uint8_t btr0, uint8_t btr1);

// One periodic node of the demo set.
struct SimNode {
  uint32_t id;
  bool ext;
  uint8_t chan;  // 0 = CAN1, 1 = CAN2
  int periodMs;
  uint8_t dlc;  // data bytes (FD: up to 64)
  int kind;     // which data pattern MakeNodeData writes
  bool fd = false;
  bool brs = false;
};

// About a dozen identifiers on CAN1 and CAN2, periods 10 ms to 1 s.
const std::vector<SimNode>& DemoNodes();
// The FD nodes on CAN1, on the bus only of an adapter that speaks FD (a
// classic controller would see nothing but errors from them): one of 64
// bytes with bit-rate switch, one of 12 bytes without.
const std::vector<SimNode>& DemoFdNodes();
// Data of the count-th frame of a node sent at timeMs: node.dlc bytes, and
// at least 8 (a classic node's unused bytes are 0).
void MakeNodeData(const SimNode& node, uint32_t count, int64_t timeMs, uint8_t* data);

// The J1939 node of the demo network (source address 00) broadcasts its
// active faults now and then: a fault message (group FECA) of 10 bytes, two
// fault codes, too long for one frame, so it goes by the transport's
// broadcast: an announcement (1CECFF00: 20 0A 00 02 FF CA FE 00) and two
// data packets (1CEBFF00) 50 ms apart, the last padded with FF.
inline constexpr uint32_t SimJ1939BamCmId = 0x1CECFF00;
inline constexpr uint32_t SimJ1939BamDtId = 0x1CEBFF00;
inline constexpr int SimJ1939BamGapMs = 50;
inline constexpr int SimJ1939BamBytes = 10;
// Its period on the demo network unless told otherwise.
inline constexpr int SimJ1939BamDefaultMs = 1000;
// The count-th broadcast's message: lamps, then two codes whose occurrence
// counts follow count.
std::vector<uint8_t> SimJ1939BamMessage(uint32_t count);
// Its frames in order: the announcement and the data packets.
std::vector<T_CANMSG> SimJ1939BamFrames(uint32_t count);

// Flood: frame number k of a flood over n identifiers goes to identifier
// index k % n with per-identifier sequence k / n. Identifiers are standard
// 0x100 + index while they fit below 0x700, extended 0x10000000 + index above.
uint32_t FloodId(int index, bool* ext);
// Data: bytes 0-3 the sequence (little endian), 4-5 the index (little
// endian), 6 = 0xA5, 7 = XOR of bytes 0-6.
T_CANMSG FloodFrame(int index, uint32_t seq);
// True when a received flood frame's data is consistent with its identifier;
// seq receives the sequence it carries.
bool CheckFloodFrame(const T_CANMSG& msg, uint32_t* seq);
