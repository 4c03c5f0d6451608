// TBusLoadGauge: each channel's bus load as the left panel shows it once a
// second: the bits on the wire (trace/bus_load.h) of the frames the poll tick
// files (a frame tap) and of the frames the program sends (a send tap), over
// the time since the last reading, at the bit rate in use, which is the one
// the last "S" command chose.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "link/poll_hooks.h"
#include "link/tx_sink.h"

inline constexpr int LoadChannels = 2;
// Percent of each channel (CAN1, CAN2).
using BusLoadPercent = std::array<double, LoadChannels>;

// The adapter's bit rate for an "S" index (SpeedItems), in bit/s; 0 for an
// index it does not know.
uint32_t SpeedIndexBitrate(int index);

class TBusLoadGauge final : public IFrameTap, public ISendTap {
 public:
  TBusLoadGauge();

  // IFrameTap: every frame received, filed or not (the tick's thread).
  void FrameFiled(const CanFrame& frame, const T_CANMSG&) override { Count(frame); }
  void FrameSeen(const CanFrame& frame) override { Count(frame); }
  // ISendTap: a frame sent counts its bits; "S<index>" sets the rate.
  // Any thread, under the port's SendLock; takes no lock.
  void FrameSent(const CanFrame& frame) override { Count(frame); }
  void CommandSent(std::string_view text) override;

  // Bit/s; 0 leaves the load at 0 %.
  void SetBitrate(uint32_t bitsPerSecond) { bitrate_.store(bitsPerSecond); }
  uint32_t Bitrate() const { return bitrate_.load(); }
  // CAN FD's data-phase rate (bit/s) of the connection: frames with the
  // bit-rate switch count their data phase at it. 0 (a classic
  // connection): both phases at the nominal rate.
  void SetDataBitrate(uint32_t bitsPerSecond) { dataBitrate_.store(bitsPerSecond); }
  uint32_t DataBitrate() const { return dataBitrate_.load(); }

  // The bits counted since the last call, as percent of what the bit rate
  // carries in spanUs, per channel, by the one rule (trace/bus_load.h
  // LoadPercent): 0 for a span of 0 or less; frames filed a tick late can
  // push a second's count past what the wire carried, and read 100 %.
  BusLoadPercent Take(int64_t spanUs);

 private:
  void Count(const CanFrame& frame);

  std::array<std::atomic<int64_t>, LoadChannels> bits_;
  std::atomic<uint32_t> bitrate_;
  std::atomic<uint32_t> dataBitrate_{0};
};
