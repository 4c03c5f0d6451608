#include "app/bus_load_gauge.h"

#include "app/adapter_config.h"
#include "trace/bus_load.h"

uint32_t SpeedIndexBitrate(int index) {
  if (index < 0 || index >= static_cast<int>(SpeedItems.size())) return 0;
  uint32_t kbit = 0;
  for (const char c : SpeedItems[static_cast<size_t>(index)])
    kbit = kbit * 10 + static_cast<uint32_t>(c - '0');
  return kbit * 1000;
}

TBusLoadGauge::TBusLoadGauge() : bitrate_(SpeedIndexBitrate(DefaultSpeedIndex)) {
  for (auto& b : bits_) b.store(0);
}

void TBusLoadGauge::Count(const CanFrame& frame) {
  bits_[frame.chan & 1].fetch_add(FrameBitsAt(frame, bitrate_.load(std::memory_order_relaxed),
                                              dataBitrate_.load(std::memory_order_relaxed)),
                                  std::memory_order_relaxed);
}

void TBusLoadGauge::CommandSent(std::string_view text) {
  if (text.size() == 2 && text[0] == 'S' && text[1] >= '0' && text[1] <= '9') {
    if (const uint32_t rate = SpeedIndexBitrate(text[1] - '0')) bitrate_.store(rate);
  }
}

BusLoadPercent TBusLoadGauge::Take(int64_t spanUs) {
  BusLoadPercent out{};
  const uint32_t rate = bitrate_.load();
  for (size_t c = 0; c < out.size(); ++c)
    out[c] = LoadPercent(bits_[c].exchange(0, std::memory_order_relaxed), spanUs, rate);
  return out;
}
