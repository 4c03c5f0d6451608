// The Trace tab's signal pane, its text: each signal a frame carries with
// its value, label, unit and raw value, and the reason when a frame shows
// none or only some.
#include "expr/trace_signal_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbc/dbc_reader.h"

namespace {

const char* const Net =
    "VERSION \"\"\n"
    "BU_: Engine Transmission\n"
    "BO_ 192 EngineData: 8 Engine\n"
    " SG_ EngineSpeed : 0|16@1+ (1,0) [0|8000] \"rpm\" Transmission\n"
    " SG_ Coolant : 16|8@1- (0.5,-10) [-50|100] \"degC\" Transmission\n"
    "BO_ 416 GearBrake: 2 Transmission\n"
    " SG_ Gear : 0|8@1+ (1,0) [0|6] \"\" Engine\n"
    " SG_ BrakePedal : 8|1@1+ (1,0) [0|1] \"\" Engine\n"
    "BO_ 2566844672 CCVS: 8 Engine\n"
    " SG_ Speed : 8|16@1+ (0.00390625,0) [0|250.996] \"km/h\" Transmission\n"
    "BO_ 512 Muxed: 8 Engine\n"
    " SG_ Page M : 0|8@1+ (1,0) [0|3] \"\" Engine\n"
    " SG_ A m0 : 8|8@1+ (1,0) [0|255] \"\" Engine\n"
    " SG_ B m1 : 8|8@1+ (1,0) [0|255] \"\" Engine\n"
    "VAL_ 416 Gear 0 \"Neutral\" 1 \"First\" 2 \"Second\" ;\n";

const TDbcDatabase& Db() {
  static const TDbcDatabase db = [] {
    std::string why;
    auto parsed = ParseDbc(Net, "net.dbc", &why);
    EXPECT_TRUE(parsed) << why;
    return parsed ? std::move(*parsed) : TDbcDatabase{};
  }();
  return db;
}

CanFrame Frame(uint32_t id, std::vector<uint8_t> data, bool extended = false) {
  CanFrame f;
  f.id = id;
  f.extended = extended;
  f.len = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) f.data[i] = data[i];
  return f;
}

TEST(TraceSignalLines, EachSignalTheFrameCarries) {
  CanFrame remote = Frame(192, {});
  remote.remote = true;
  remote.len = 8;
  CanFrame error;
  error.error = true;
  const struct {
    const char* what;
    const TDbcDatabase* db;
    CanFrame f;
    std::string message;
    std::vector<TSignalLine> lines;
    std::string noteHas;  // empty: no note
  } cases[] = {
      {"scaled, signed and unit",
       &Db(),
       Frame(192, {0xDC, 0x05, 0xF6, 0, 0, 0, 0, 0}),
       "EngineData (0C0)",
       {{"EngineSpeed", "1500", "rpm", "1500"}, {"Coolant", "-15", "degC", "-10"}},
       ""},
      {"a value label",
       &Db(),
       Frame(416, {2, 1}),
       "GearBrake (1A0)",
       {{"Gear", "2 (Second)", "", "2"}, {"BrakePedal", "1", "", "1"}},
       ""},
      {"extended identifier",
       &Db(),
       Frame(0x18FEF100, {0, 0x00, 0x10, 0, 0, 0, 0, 0}, true),
       "CCVS (18FEF100)",
       {{"Speed", "16", "km/h", "4096"}},
       ""},
      {"the multiplexer picks the page's signal",
       &Db(),
       Frame(512, {1, 42, 0, 0, 0, 0, 0, 0}),
       "Muxed (200)",
       {{"Page", "1", "", "1"}, {"B", "42", "", "42"}},
       ""},
      {"shorter than the DBC says",
       &Db(),
       Frame(192, {0xDC, 0x05}),
       "EngineData (0C0)",
       {{"EngineSpeed", "1500", "rpm", "1500"}},
       "2 of the 8 bytes"},
      {"unknown identifier", &Db(), Frame(0x123, {1, 2}), "", {}, "no message"},
      {"remote request", &Db(), remote, "EngineData (0C0)", {}, "remote"},
      {"error frame", &Db(), error, "", {}, "error frame"},
      {"no DBC", nullptr, Frame(192, {0, 0, 0, 0, 0, 0, 0, 0}), "", {}, "No DBC"},
  };
  for (const auto& c : cases) {
    const TFrameSignals s = DecodeSignalLines(c.db, c.f);
    EXPECT_EQ(s.message, c.message) << c.what;
    EXPECT_EQ(s.lines, c.lines) << c.what;
    if (c.noteHas.empty()) {
      EXPECT_EQ(s.note, "") << c.what;
    } else {
      EXPECT_NE(s.note.find(c.noteHas), std::string::npos) << c.what << ": " << s.note;
    }
  }
}

}  // namespace
