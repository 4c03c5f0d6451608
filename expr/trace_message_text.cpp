/*
 * Gives a whole message's row its two texts: its kind with a name, and its J1939 signals decoded
 * by the DBC, one line each. The name is the DBC's message name for a J1939 message the DBC knows,
 * or else the message's own text.
 */
#include "expr/trace_message_text.h"

#include "dbc/dbc_codec.h"

std::string TraceMessageName(const TTraceMessage& m, const TDbcDatabase* db) {
  std::string s = m.kind;
  if (m.j1939 && db) {
    if (const TDbcMessage* dm = db->FindMessage(m.id, m.extended)) return s + ": " + dm->name;
  }
  if (!m.text.empty()) s += ": " + m.text;
  return s;
}

std::string TraceMessageSignals(const TTraceMessage& m, const TDbcDatabase* db) {
  if (!m.j1939 || !db) return {};
  TDecodedFrame decoded;
  if (!DecodeFrame(*db, m.id, m.extended, m.data, decoded)) return {};
  std::string out;
  for (const TDecodedSignal& s : decoded.signals) {
    std::string line;
    AppendSignalLine(*decoded.message, s, line);
    // The monitor's indent is not wanted here.
    const size_t at = line.find_first_not_of(' ');
    if (!out.empty()) out += '\n';
    // The copy starts at the first non-space character. A line of only spaces adds nothing after
    // the newline already put before it.
    out.append(line, at == std::string::npos ? line.size() : at);
  }
  return out;
}
