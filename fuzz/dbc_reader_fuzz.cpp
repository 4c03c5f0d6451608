// Arbitrary text through the DBC reader, then its model through the signal
// decoder and encoder: every kept signal must fit its message, every
// multiplexer chain must end, and decoding and encoding must stay inside
// the frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dbc/dbc_codec.h"
#include "dbc/dbc_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto db = ParseDbc(text, "fuzz.dbc", &why);
  if (!db) {
    if (why.rfind("fuzz.dbc:", 0) != 0) std::abort();  // errors name the place
    return 0;
  }
  TDecodedFrame out;
  uint8_t frame[DbcMaxDataBytes];
  for (size_t i = 0; i < sizeof frame; ++i) frame[i] = size ? data[i % size] : 0;
  for (const auto& m : db->messages) {
    if (db->FindMessage(m.id, m.extended) != &m) std::abort();
    if (m.length < 0 || m.length > DbcMaxDataBytes) std::abort();
    for (size_t i = 0; i < m.signals.size(); ++i) {
      const TDbcSignal& s = m.signals[i];
      if (s.length < 1 || s.length > DbcMaxSignalBits || s.bytesNeeded > m.length) std::abort();
      if (s.muxSwitch >= static_cast<int>(m.signals.size()) || s.muxSwitch == static_cast<int>(i))
        std::abort();
      if (s.muxSwitch >= 0 && m.signals[static_cast<size_t>(s.muxSwitch)].switchSlot < 0)
        std::abort();
    }
    for (int len : {0, m.length / 2, m.length}) {
      DecodeMessage(m, std::span<const uint8_t>(frame, static_cast<size_t>(len)), out);
      for (const auto& d : out.signals) {
        if (d.signal->bytesNeeded > len) std::abort();
        uint8_t copy[DbcMaxDataBytes];
        std::memcpy(copy, frame, sizeof copy);
        TRawValue raw;
        if (PhysicalToRaw(*d.signal, d.value, &raw, &why))
          InsertRaw(*d.signal, raw, std::span<uint8_t>(copy, static_cast<size_t>(len)));
      }
    }
  }
  return 0;
}
