// The texts of a whole message's row in the trace (trace/trace_messages.h):
// what it is, and its signals by the DBC. No Qt.
#pragma once

#include <string>

#include "trace/trace_messages.h"

struct TDbcDatabase;

// "J1939 BAM: DM1" (the DBC's message for the group, from any source),
// "J1939 RTS/CTS" (none known), "ISO-TP: ReadDataByIdentifier response".
std::string TraceMessageName(const TTraceMessage& m, const TDbcDatabase* db);
// A J1939 message's signals by the DBC, a line each as `zorvan monitor
// --dbc` prints them ("DM1.SPN1 = 110"); empty when the DBC does not know it.
std::string TraceMessageSignals(const TTraceMessage& m, const TDbcDatabase* db);
