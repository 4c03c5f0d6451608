// The simulator's demo network and its DBC file agree: every node's frame is
// a message of the file with its length and cycle time, and its bytes decode
// to values in the ranges the simulator puts there.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dbc/dbc_codec.h"
#include "dbc/dbc_reader.h"
#include "sim/demo_dbc.h"
#include "sim/sim_bus.h"

namespace {

class DemoDbc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto loaded = ReadDbcFile(DemoDbcPath, &why);
    ASSERT_TRUE(loaded) << why;
    db = std::move(*loaded);
  }

  // Signal name -> decoded value of the node's frame at timeMs.
  std::map<std::string, TDecodedSignal> Decode(const SimNode& node, uint32_t count,
                                               int64_t timeMs) {
    uint8_t data[8];
    MakeNodeData(node, count, timeMs, data);
    std::map<std::string, TDecodedSignal> out;
    if (!DecodeFrame(db, node.id, node.ext, std::span<const uint8_t>(data, node.dlc), frame)) {
      ADD_FAILURE() << "no message for " << node.id;
      return out;
    }
    EXPECT_EQ(frame.signals.size(), frame.message->signals.size()) << frame.message->name;
    for (const auto& s : frame.signals) out[s.signal->name] = s;
    return out;
  }

  TDbcDatabase db;
  TDecodedFrame frame;
};

TEST_F(DemoDbc, DescribesEveryNodeWithoutWarnings) {
  EXPECT_EQ(db.warnings, std::vector<std::string>{});
  // And the J1939 node's fault message, which comes whole only through the
  // transport (below).
  ASSERT_EQ(db.messages.size(), DemoNodes().size() + DemoFdNodes().size() + 1);
  std::vector<SimNode> all = DemoNodes();
  all.insert(all.end(), DemoFdNodes().begin(), DemoFdNodes().end());
  for (const auto& node : all) {
    const TDbcMessage* m = db.FindMessage(node.id, node.ext);
    ASSERT_NE(m, nullptr) << node.id;
    EXPECT_EQ(m->length, node.dlc) << m->name;
    EXPECT_EQ(m->cycleTimeMs, node.periodMs) << m->name;
    if (node.fd) {
      EXPECT_EQ(m->frameFormat, "StandardCAN_FD") << m->name;
    }
  }
}

TEST_F(DemoDbc, DemoFramesDecodeToSensibleValues) {
  struct Range {
    const char* signal;
    double lo, hi;
  };
  // Over two minutes of simulated time, every value stays in its range.
  const Range ranges[] = {
      {"EngineSpeed", 800, 3200},
      {"ThrottlePosition", 0, 100},
      {"EngineAliveCounter", 0, 15},
      {"WheelSpeedFL", 0, 120},
      {"WheelSpeedRR", 0, 120},
      {"Gear", 1, 6},
      {"BrakePedal", 0, 1},
      {"CoolantTemperature", 40, 90},
      {"OilPressure", 1.5, 4.5},
      {"BatteryVoltage", 13.4, 14.2},
      {"TextChar0", 32, 126},
      {"TextChar7", 32, 126},
      {"WheelBasedVehicleSpeed", 0, 100},
      {"OperatingTime", 0, 120},
      {"EngineSpeedJ1939", 800, 3200},
      {"SteeringWheelAngle", -450, 450},
      {"NmtState", 5, 5},
      {"DataIdentifier", 0xF190, 0xF190},
  };
  // Scaled values such as 1420 * 0.01 land one rounding beside the decimal.
  constexpr double slack = 1e-9;
  std::map<std::string, int> seen;
  for (const auto& node : DemoNodes()) {
    for (int64_t t = 0; t <= 120000; t += 250) {
      const uint32_t count = static_cast<uint32_t>(t / node.periodMs);
      for (const auto& [name, s] : Decode(node, count, t)) {
        for (const auto& r : ranges) {
          if (name != r.signal) continue;
          ++seen[name];
          EXPECT_GE(s.value, r.lo - slack) << name << " at " << t;
          EXPECT_LE(s.value, r.hi + slack) << name << " at " << t;
        }
      }
    }
  }
  for (const auto& r : ranges) EXPECT_GT(seen[r.signal], 0) << r.signal;
}

TEST_F(DemoDbc, NamedValuesUnitsAndTheTwoEngineSpeedsAgree) {
  const auto byId = [](uint32_t id) {
    for (const auto& n : DemoNodes()) {
      if (n.id == id) return n;
    }
    return SimNode{};
  };
  const int64_t t = 4321;
  const auto engine = Decode(byId(0x0C0), 432, t);
  const auto eec1 = Decode(byId(0x0CF00400), 86, t);
  EXPECT_EQ(engine.at("EngineSpeed").value, eec1.at("EngineSpeedJ1939").value);
  EXPECT_EQ(engine.at("EngineSpeed").signal->unit, "rpm");
  EXPECT_EQ(engine.at("EngineAliveCounter").rawInt, 432 % 16);

  const auto temps = Decode(byId(0x2F0), 43, 0);
  EXPECT_EQ(temps.at("CoolantTemperature").value, 40);
  EXPECT_EQ(temps.at("CoolantTemperature").signal->unit,
            "\xC2\xB0"
            "C");  // a Latin-1 file, read as UTF-8
  EXPECT_EQ(Decode(byId(0x2F0), 1000, 100000).at("CoolantTemperature").value, 90);

  const auto gear = Decode(byId(0x1A0), 0, 4000);
  EXPECT_EQ(gear.at("Gear").label, "Second");
  EXPECT_EQ(gear.at("BrakePedal").label, "Pressed");  // pressed every fourth second

  const auto diag = Decode(byId(0x18DAF110), 7, 1750);
  EXPECT_EQ(diag.at("IsoTpFrameType").label, "SingleFrame");
  EXPECT_EQ(diag.at("IsoTpLength").value, 3);
  EXPECT_EQ(diag.at("ServiceId").label, "ReadDataByIdentifierResponse");
  EXPECT_EQ(diag.at("DataIdentifier").label, "VIN");
  EXPECT_EQ(diag.at("ResponseCounter").rawInt, 7);

  EXPECT_EQ(Decode(byId(0x705), 1, 1000).at("NmtState").label, "Operational");
  EXPECT_EQ(Decode(byId(0x18FF1302), 3, 3500).at("OperatingTime").value, 3);
  // The steering sweeps left (negative) and right.
  EXPECT_DOUBLE_EQ(Decode(byId(0x100), 0, 0).at("SteeringWheelAngle").value, -450);
  EXPECT_DOUBLE_EQ(Decode(byId(0x100), 200, 4000).at("SteeringWheelAngle").value, 450);
}

// The J1939 node's fault message, as the trace's reassembly hands it over
// (the group's identifier with the announcement's priority), decodes by its
// group number from its own source and from any other.
TEST_F(DemoDbc, TheJ1939FaultMessageDecodesFromAnySource) {
  for (const uint32_t id : {0x1CFECA00u, 0x18FECA00u, 0x18FECA25u}) {
    for (const uint32_t count : {0u, 125u, 126u}) {
      SCOPED_TRACE(testing::Message() << std::hex << id << std::dec << " count " << count);
      const std::vector<uint8_t> data = SimJ1939BamMessage(count);
      ASSERT_EQ(data.size(), static_cast<size_t>(SimJ1939BamBytes));
      ASSERT_TRUE(DecodeFrame(db, id, true, data, frame));
      EXPECT_EQ(frame.message->name, "DM1");
      EXPECT_EQ(frame.signals.size(), frame.message->signals.size());
      std::map<std::string, TDecodedSignal> got;
      for (const auto& s : frame.signals) got[s.signal->name] = s;
      EXPECT_EQ(got.at("AmberWarningLampStatus").label, "On");
      EXPECT_EQ(got.at("RedStopLampStatus").label, "Off");
      EXPECT_EQ(got.at("SPN1").value + 65536 * got.at("SPN1HighBits").value, 110);
      EXPECT_EQ(got.at("FMI1").value, 16);
      EXPECT_EQ(got.at("SPN2").value + 65536 * got.at("SPN2HighBits").value, 190);
      EXPECT_EQ(got.at("FMI2").value, 2);
      // Occurrences 1..126, both codes alike.
      EXPECT_EQ(got.at("OccurrenceCount1").value, 1 + count % 126);
      EXPECT_EQ(got.at("OccurrenceCount2").value, 1 + count % 126);
    }
  }
  EXPECT_EQ(db.FindMessage("DM1")->cycleTimeMs, SimJ1939BamDefaultMs);
}

}  // namespace
