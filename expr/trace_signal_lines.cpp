/*
 * Turns one CAN frame into the signal pane's rows. It checks in order for an error frame, no DBC,
 * and an identifier the DBC lacks; each of these ends with only a note. Otherwise it names the
 * message, stops there for a remote frame, and decodes the data into name, labelled value, unit
 * and raw text per signal.
 */
#include "expr/trace_signal_lines.h"

#include <cstdio>
#include <span>

#include "dbc/dbc_codec.h"

TFrameSignals DecodeSignalLines(const TDbcDatabase* db, const CanFrame& f) {
  TFrameSignals out;
  if (f.error) {
    out.note = "An error frame carries no signals.";
    return out;
  }
  if (!db) {
    out.note = "No DBC open: open one in the Signals tab to see this frame's signals.";
    return out;
  }
  const TDbcMessage* m = db->FindMessage(f.id, f.extended);
  if (!m) {
    out.note = "The DBC has no message of this identifier.";
    return out;
  }
  char id[16];
  // An extended identifier takes 8 hex digits and a standard one 3, so standard 0x0C0 gives
  // "EngineData (0C0)".
  std::snprintf(id, sizeof id, f.extended ? "%08X" : "%03X", static_cast<unsigned>(f.id));
  out.message = m->name + " (" + id + ")";
  if (f.remote) {
    out.note = "A remote request carries no data.";
    return out;
  }
  TDecodedFrame decoded;
  DecodeMessage(*m, std::span<const uint8_t>(f.data, f.len), decoded);
  for (const TDecodedSignal& s : decoded.signals) {
    TSignalLine line;
    line.name = s.signal->name;
    AppendDisplayValue(s.value, line.value);
    if (!s.label.empty()) line.value += " (" + std::string(s.label) + ")";
    line.unit = s.signal->unit;
    AppendRawText(s, line.raw);
    out.lines.push_back(std::move(line));
  }
  // A short frame's note takes the place of the no-signal note, so only one reason shows.
  if (f.len < m->length) {
    out.note = "The frame has " + std::to_string(f.len) + " of the " + std::to_string(m->length) +
               " bytes the DBC declares: signals beyond them are not shown.";
  } else if (out.lines.empty() && !m->signals.empty()) {
    out.note = "No signal of this message is in this frame.";
  }
  return out;
}
