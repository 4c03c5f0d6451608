// The flood profile: every frame a receiver gets can be checked, and the
// simulator's counts agree with what arrived.
#include <gtest/gtest.h>

#include <map>

#include "sim/sim_bus.h"
#include "tests/sim_fixture.h"

namespace {

// Each case builds its own host and simulator: paced at rate 2000 waiting for 400 lines, and
// unpaced at rate 0 waiting for 30000, each wait bounded by 5000 ms.
TEST(SimFlood, FloodFramesArriveWholeInOrderAndCounted) {
  struct Case {
    bool paced;
    int rate;
    size_t lines;
  };
  const Case cases[] = {{true, 2000, 400}, {false, 0, 30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paced ? "paced" : "unpaced");
    SimConfig cfg;
    cfg.profile = SimProfile::Flood;
    cfg.floodIds = 5;
    cfg.floodRate = c.rate;
    cfg.floodPaced = c.paced;
    // With no blocks configured, every line the host reads must be a flood frame that passes the
    // check below.
    cfg.blocks.clear();
    SimHost host(cfg);
    host.OpenChannel(8, {"Z1"});
    std::vector<std::string> lines = host.Lines(c.lines, 5000);
    // Stopping traffic first lets the quiet wait end and leaves every sent frame in lines, which
    // the counter checks need.
    host.sim.SetTraffic(false);
    for (const std::string& l : host.LinesUntilQuiet(100)) lines.push_back(l);
    ASSERT_GE(lines.size(), c.lines);

    // A missing key reads as 0, so each identifier must start at sequence 0 and rise by one; any
    // lost, doubled or reordered frame fails, and each value ends as that identifier's count.
    std::map<uint32_t, uint32_t> next;  // identifier -> sequence expected
    for (const std::string& l : lines) {
      const T_CANMSG m = Decoded(l, true);
      uint32_t seq = 0;
      ASSERT_TRUE(CheckFloodFrame(m, &seq)) << l;
      EXPECT_EQ(seq, next[m.ID]) << l;
      next[m.ID] = seq + 1;
    }
    ASSERT_EQ(next.size(), 5u);
    for (const auto& [id, count] : next) EXPECT_EQ(host.sim.FramesToHost(id), count);
    EXPECT_EQ(host.sim.Counters().framesToHost, lines.size());
    EXPECT_EQ(host.sim.Counters().dropped, 0u);
  }
}

// Index 0 gives 0x100 and 0x5FF gives 0x6FF, both standard; 0x600 gives extended 0x10000600, and
// one flipped bit in Data[2] must fail the check.
TEST(SimFlood, FloodIdentifiersMoveToExtendedWhenStandardOnesRunOut) {
  struct Case {
    int index;
    uint32_t id;
    bool ext;
  };
  const Case cases[] = {{0, 0x100, false}, {0x5FF, 0x6FF, false}, {0x600, 0x10000600, true}};
  for (const Case& c : cases) {
    const T_CANMSG m = FloodFrame(c.index, 77);
    EXPECT_EQ(m.ID, c.id);
    EXPECT_EQ(m.Ext, c.ext ? ExtExtended : ExtStandard);
    uint32_t seq = 0;
    EXPECT_TRUE(CheckFloodFrame(m, &seq));
    EXPECT_EQ(seq, 77u);
    T_CANMSG bad = m;
    bad.Data[2] ^= 0x10;
    EXPECT_FALSE(CheckFloodFrame(bad, nullptr));
  }
}

}  // namespace
