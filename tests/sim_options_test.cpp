// The simulator program's command line: every option's name and meaning,
// and the values it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/sim_bus.h"
#include "sim/sim_options.h"

namespace {

// The program name is put in front as argv[0]; args is a by-value copy that outlives the call, so
// the c_str pointers stay valid while ParseSimOptions reads them.
SimOptions Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "zorvan-adapter-sim");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseSimOptions(static_cast<int>(argv.size()), argv.data());
}

// Block numbers in configured order, so tests can compare both which blocks exist and their order.
std::vector<int> BlockNumbers(const SimConfig& c) {
  std::vector<int> n;
  for (const SimBlockConfig& b : c.blocks) n.push_back(b.number);
  return n;
}

// Each case parses its own arguments and runs its check on the resulting config; an empty argument
// list checks the defaults.
TEST(SimOptions, EveryOptionSetsWhatItSays) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const SimConfig&)> check;
  };
  const Case cases[] = {
      {{},
       [](const SimConfig& c) {
         EXPECT_EQ(c.profile, SimProfile::Demo);
         // With no --block given, the default is a single block numbered 5.
         EXPECT_EQ(BlockNumbers(c), std::vector<int>{5});
         EXPECT_TRUE(c.floodPaced);
         EXPECT_EQ(c.faultEvery, 0);
         EXPECT_EQ(c.seed, 1u);
       }},
      {{"--link", "/tmp/ttyCAN", "--log", "/tmp/host.log"},
       [](const SimConfig& c) {
         EXPECT_EQ(c.linkPath, "/tmp/ttyCAN");
         EXPECT_EQ(c.hostLogPath, "/tmp/host.log");
       }},
      {{"--profile", "flood", "--flood-ids", "0x40", "--flood-rate", "0", "--unpaced"},
       [](const SimConfig& c) {
         EXPECT_EQ(c.profile, SimProfile::Flood);
         // Hex values are accepted: "0x40" parses to 64.
         EXPECT_EQ(c.floodIds, 64);
         EXPECT_EQ(c.floodRate, 0);
         EXPECT_FALSE(c.floodPaced);
       }},
      {{"--profile", "quiet"}, [](const SimConfig& c) { EXPECT_EQ(c.profile, SimProfile::Quiet); }},
      {{"--block", "7,lock,boot,reject=20,drop=10,window=500", "--block", "9"},
       [](const SimConfig& c) {
         // The first block carries every listed sub-option; the second, given by number alone,
         // keeps the defaults, so lockOnly stays false.
         ASSERT_EQ(BlockNumbers(c), (std::vector<int>{7, 9}));
         const SimBlockConfig& b = c.blocks[0];
         EXPECT_TRUE(b.lockOnly);
         EXPECT_TRUE(b.startInBootloader);
         EXPECT_EQ(b.rejectPercent, 20);
         EXPECT_EQ(b.dropPercent, 10);
         EXPECT_EQ(b.powerUpWindowMs, 500);
         EXPECT_FALSE(c.blocks[1].lockOnly);
       }},
      // --no-blocks clears what came before it, a --block after it adds.
      {{"--no-blocks"}, [](const SimConfig& c) { EXPECT_TRUE(c.blocks.empty()); }},
      {{"--block", "6", "--no-blocks"}, [](const SimConfig& c) { EXPECT_TRUE(c.blocks.empty()); }},
      {{"--no-blocks", "--block", "6"},
       [](const SimConfig& c) { EXPECT_EQ(BlockNumbers(c), std::vector<int>{6}); }},
      {{"--ack", "z", "--seed", "42"},
       [](const SimConfig& c) {
         EXPECT_EQ(c.ack, SimAck::Letter);
         EXPECT_EQ(c.seed, 42u);
       }},
      {{"--ack", "cr"}, [](const SimConfig& c) { EXPECT_EQ(c.ack, SimAck::BareCr); }},
      {{"--fault", "bel", "--fault", "no-cr"},
       [](const SimConfig& c) {
         // Repeated --fault options collect in the order given, and without --fault-every the
         // interval comes out as 100.
         EXPECT_EQ(c.periodicFaults,
                   (std::vector<SimFault>{SimFault::BelInLine, SimFault::MissingCr}));
         EXPECT_EQ(c.faultEvery, 100);
       }},
      {{"--fault-every", "7", "--fault", "xoff"},
       [](const SimConfig& c) {
         // An explicit --fault-every replaces the 100, even when it comes before the --fault.
         EXPECT_EQ(c.periodicFaults, std::vector<SimFault>{SimFault::XoffInLine});
         EXPECT_EQ(c.faultEvery, 7);
       }},
      {{"--queue", "32,8,2"},
       [](const SimConfig& c) {
         // The three --queue fields are size, high mark and low mark, in that order; --xoff-strict
         // stays off unless given.
         EXPECT_EQ(c.queueSize, 32);
         EXPECT_EQ(c.queueHigh, 8);
         EXPECT_EQ(c.queueLow, 2);
         EXPECT_FALSE(c.xoffStrict);
       }},
      {{"--xoff-strict"}, [](const SimConfig& c) { EXPECT_TRUE(c.xoffStrict); }},
      {{"--fd", "--flood-fd", "--no-status", "--bus-bitrate", "250"},
       [](const SimConfig& c) {
         EXPECT_TRUE(c.fd);
         EXPECT_TRUE(c.floodFd);
         EXPECT_FALSE(c.statusRequest);
         // The --bus-bitrate value is multiplied by 1000: 250 becomes 250000.
         EXPECT_EQ(c.busBitRate, 250000);
       }},
      {{"--flood-fd"},  // a classic adapter has no FD flood
       [](const SimConfig& c) {
         // --flood-fd without --fd leaves floodFd false, and the FD-related fields keep their
         // defaults.
         EXPECT_FALSE(c.fd);
         EXPECT_FALSE(c.floodFd);
         EXPECT_TRUE(c.statusRequest);
         EXPECT_EQ(c.busBitRate, 0);
       }},
      {{}, [](const SimConfig& c) { EXPECT_EQ(c.j1939BamMs, SimJ1939BamDefaultMs); }},
      {{"--j1939-bam", "0"}, [](const SimConfig& c) { EXPECT_EQ(c.j1939BamMs, 0); }},
      {{"--j1939-bam", "5000"}, [](const SimConfig& c) { EXPECT_EQ(c.j1939BamMs, 5000); }},
  };
  // The trace names the failing case's arguments, and an unexpected exit prints the parser's
  // message.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const SimOptions o = Parse(c.args);
    ASSERT_FALSE(o.exit) << o.text;
    c.check(o.config);
  }
}

// Refused inputs include zero or non-numeric counts, block 256, an unknown block option or empty
// reject value, a high mark above the queue size (16,32,2), a low mark above the high mark
// (16,8,9), two or four queue fields, --link with no value, a positional argument, and bus bit
// rate 300.
TEST(SimOptions, BadValuesAndUnknownOptionsStopWithExitCodeTwo) {
  const std::vector<std::string> cases[] = {
      {"--profile", "loud"},    {"--flood-ids", "0"},
      {"--flood-ids", "x"},     {"--flood-rate", "-1"},
      {"--block", "256"},       {"--block", "5,fast"},
      {"--block", "5,reject="}, {"--block", ""},
      {"--ack", "lf"},          {"--seed", "ten"},
      {"--fault", "hangup"},    {"--fault", "smoke"},
      {"--fault-every", "0"},   {"--queue", "16,32,2"},
      {"--queue", "16,8,9"},    {"--queue", "16,8"},
      {"--queue", "16,8,2,1"},  {"--link"},
      {"--frobnicate"},         {"extra"},
      {"--bus-bitrate", "300"}, {"--bus-bitrate", "fast"},
      {"--j1939-bam", "-1"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const SimOptions o = Parse(args);
    EXPECT_TRUE(o.exit);
    EXPECT_EQ(o.exitCode, 2);
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the program name prefix.
    EXPECT_EQ(o.text.rfind("zorvan-adapter-sim: ", 0), 0u) << o.text;
  }
}

// Both help spellings exit with code 0, and the text must name each listed option along with the
// "power N [OFF_MS]" command and SIGUSR1.
TEST(SimOptions, HelpNamesEveryOptionAndTheRunningCommands) {
  for (const char* flag : {"--help", "-h"}) {
    const SimOptions o = Parse({flag});
    EXPECT_TRUE(o.exit);
    EXPECT_EQ(o.exitCode, 0);
    for (const char* text :
         {"--link",        "--profile",   "--flood-ids",   "--flood-rate",     "--unpaced",
          "--block",       "--no-blocks", "--ack",         "--seed",           "--fault",
          "--fault-every", "--log",       "--queue",       "--xoff-strict",    "--fd",
          "--flood-fd",    "--no-status", "--bus-bitrate", "power N [OFF_MS]", "SIGUSR1"}) {
      EXPECT_NE(o.text.find(text), std::string::npos) << text;
    }
  }
}

}  // namespace
