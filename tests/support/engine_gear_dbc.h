// Two messages of the demo network, the engine's speed and the gearbox's
// gear: enough for the trace's filter example
// `EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1`, shared by
// the trace's tests and benchmarks.
#pragma once

#include <cstdio>
#include <string>

#include "dbc/dbc_reader.h"

inline constexpr const char* EngineGearDbc =
    "VERSION \"\"\n"
    "BU_: Engine Transmission\n"
    "BO_ 192 EngineData: 8 Engine\n"
    " SG_ EngineSpeed : 0|16@1+ (1,0) [0|8000] \"rpm\" Transmission\n"
    "BO_ 416 GearBrake: 2 Transmission\n"
    " SG_ Gear : 0|8@1+ (1,0) [0|6] \"\" Engine\n";

// Read once. Should the text not read, the reason goes to stderr and the
// database is empty, so every signal named in an expression is unknown.
inline const TDbcDatabase& EngineGearDb() {
  static const TDbcDatabase db = [] {
    std::string why;
    auto parsed = ParseDbc(EngineGearDbc, "net.dbc", &why);
    if (!parsed) std::fprintf(stderr, "net.dbc: %s\n", why.c_str());
    return parsed ? std::move(*parsed) : TDbcDatabase{};
  }();
  return db;
}
