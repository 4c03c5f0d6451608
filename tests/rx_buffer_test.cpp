// The receive ring and line assembler, fed through an in-memory serial port.
#include "link/rx_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/com_port.h"
#include "tests/support/fake_serial.h"
#include "tests/support/rx_reference.h"

using namespace std::string_literals;

namespace {

struct ColourSink final : ITxSink {
  void TxIndicator(IndicatorColour c) override { colours.push_back(c); }
  void TxConsoleLine(std::string_view) override {}
  std::vector<IndicatorColour> colours;
};

class RxFixture : public ::testing::Test {
 protected:
  RxFixture() : port(serial, clock) {
    port.OpenPort("fake");
    port.SetSink(&sink);
    rx->Attach(&port);
  }
  // Every line the current bytes give, one GetStr call per line.
  std::vector<std::string> Drain() {
    std::vector<std::string> out;
    for (auto line = rx->GetStr(); !line.empty(); line = rx->GetStr()) out.emplace_back(line);
    return out;
  }

  FakeSerial serial;
  FakeClock clock;
  TComPort port;
  ColourSink sink;
  std::unique_ptr<t_RXCOM> rx = std::make_unique<t_RXCOM>();
};

struct StreamCase {
  const char* name;
  std::vector<std::string> polls;  // bytes arriving before each drain
  std::vector<std::string> lines;  // every line delivered, in order
  int dropped;
};

const std::string kLongest(MaxLineChars, 'a');
const std::string kTooLong(MaxLineChars + 1, 'b');
// The longest FD line: channel prefix, extended identifier, 64 bytes, stamp.
const std::string kFd64 = "*2B18FF0011F" + std::string(128, 'C') + "1F40";

const StreamCase kStreams[] = {
    {"cr ends a line", {"t1230\r"}, {"t1230"}, 0},
    {"two crs give nothing", {"\r\r"}, {}, 0},
    {"lf skipped", {"t12\n30\r"}, {"t1230"}, 0},
    {"bel skipped anywhere", {"\at12\a30\a\r\a"}, {"t1230"}, 0},
    {"the longest line passes", {kLongest + "\r"}, {kLongest}, 0},
    {"a longer one is dropped, next line kept", {kTooLong + "\rt1230\r"}, {"t1230"}, 1},
    {"an fd line of 64 bytes passes", {kFd64 + "\r"}, {kFd64}, 0},
    {"byte 1 drops the line",
     {"t1\x01"
      "230\rt4560\r"},
     {"t4560"},
     1},
    {"tab drops the line", {"t1\t230\rt4560\r"}, {"t4560"}, 1},
    {"byte 128 drops the line",
     {"t1\x80"
      "230\rt4560\r"},
     {"t4560"},
     1},
    {"byte 255 drops the line",
     {"t1\xff"
      "230\rt4560\r"},
     {"t4560"},
     1},
    {"nul before a line drops it", {"\0t1230\rt4560\r"s}, {"t4560"}, 1},
    {"del is a character", {"t123\x7f\r"}, {"t123\x7f"}, 0},
    {"cr in a later poll", {"t12", "30", "\r"}, {"t1230"}, 0},
    {"xon and xoff inside a line",
     {"t1\x13"
      "23",
      "0\x11\r"},
     {"t1230"},
     0},
    {"three lines", {"t1230\rt4560\rt7890\r"}, {"t1230", "t4560", "t7890"}, 0},
    {"a dropped line ends at its own cr",
     {"t1\x02"
      "23",
      "0\r", "t4", "560\r"},
     {"t4560"},
     1},
};

class StreamTest : public RxFixture, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, GivesTheLines) {
  const StreamCase& c = GetParam();
  std::vector<std::string> got;
  for (const std::string& bytes : c.polls) {
    serial.Feed(bytes);
    for (const std::string& line : Drain()) got.push_back(line);
  }
  EXPECT_EQ(got, c.lines);
  EXPECT_EQ(rx->RxLines, static_cast<int32_t>(c.lines.size()));
  EXPECT_EQ(rx->DroppedLines, c.dropped);
  EXPECT_EQ(rx->Len, 0);
}

INSTANTIATE_TEST_SUITE_P(Assembler, StreamTest, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& p) {
                           std::string n = p.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(RxFixture, OneLinePerCallThenEmpty) {
  serial.Feed("t1230\rt4560\rt7890\r");
  EXPECT_EQ(rx->GetStr(), "t1230");
  EXPECT_EQ(rx->Len, 12);  // the bytes after the line stay in the ring
  EXPECT_EQ(rx->GetStr(), "t4560");
  EXPECT_EQ(rx->GetStr(), "t7890");
  EXPECT_EQ(rx->GetStr(), "");
}

TEST_F(RxFixture, FlowControlSetsBusyAndColoursTheIndicator) {
  serial.Feed(
      "t12\x13"
      "30\r");
  EXPECT_EQ(rx->GetStr(), "t1230");
  EXPECT_TRUE(rx->AdapterBusy.load());
  serial.Feed("\x11");
  EXPECT_EQ(rx->GetStr(), "");
  EXPECT_FALSE(rx->AdapterBusy.load());
  EXPECT_EQ(sink.colours, (std::vector{IndicatorColour::Red, IndicatorColour::Menu}));
}

// The adapter's answers: CR taken, BEL refused; a refusal during XOFF is
// counted apart, so the command line can say the adapter was busy.
TEST_F(RxFixture, AnswersAreCountedAndRefusalsDuringXoffApart) {
  serial.Feed("\r\a\x13\a\r\x11\a");
  EXPECT_EQ(rx->GetStr(), "");
  EXPECT_EQ(rx->BareLineEnds, 2);
  EXPECT_EQ(rx->Bells, 3);
  EXPECT_EQ(rx->BellsWhileBusy, 1);
}

TEST_F(RxFixture, ResetStartsANewConnectionClean) {
  // The last connection ended inside a line, with the adapter stopped and
  // bytes still in the ring.
  serial.Feed(
      "t1\x13"
      "23\rt45");
  EXPECT_EQ(rx->GetStr(), "t123");
  ASSERT_TRUE(rx->AdapterBusy.load());
  ASSERT_EQ(rx->Len, 3);
  rx->Reset();
  EXPECT_FALSE(rx->AdapterBusy.load());
  EXPECT_EQ(rx->Len, 0);
  // Nothing of "t45" is glued to the first line of the new connection.
  serial.Feed("t7890\r");
  EXPECT_EQ(rx->GetStr(), "t7890");
}

TEST_F(RxFixture, FillSplitsAtTheRingEndAndKeepsArrivalOrder) {
  rx->ixw = 9990;
  std::string bytes;
  for (int i = 0; i < 30; ++i) bytes += static_cast<char>('A' + i);
  serial.Feed(bytes);
  rx->FillBuf();
  EXPECT_EQ(serial.ReadRequests(), (std::vector<size_t>{10, 20}));
  EXPECT_EQ(rx->Len, 30);
  EXPECT_EQ(rx->ixw, 20);
  std::string out;
  while (rx->Len > 0) out += static_cast<char>(rx->GetByte());
  EXPECT_EQ(out, bytes);
}

TEST_F(RxFixture, LineAcrossTheRingEnd) {
  rx->ixw = 9995;
  serial.Feed("t1232010203E8\r");
  EXPECT_EQ(rx->GetStr(), "t1232010203E8");
  EXPECT_EQ(rx->ixw, 9);
}

TEST_F(RxFixture, ShortReadEndsTheFill) {
  rx->ixw = 9990;
  serial.LimitRead(4);
  serial.Feed(std::string(30, 'x'));
  rx->FillBuf();
  EXPECT_EQ(serial.ReadRequests(), (std::vector<size_t>{10}));
  EXPECT_EQ(rx->Len, 4);
  EXPECT_EQ(serial.Queued(), 26u);
}

TEST_F(RxFixture, MoreWaitingThanTheRingHoldsFollowsAsItDrains) {
  std::vector<std::string> sent;
  std::string bytes;
  for (int i = 0; i < 4000; ++i) {
    sent.push_back("L" + std::to_string(10000 + i));
    bytes += sent.back() + "\r";
  }
  serial.Feed(bytes);  // 28000 bytes
  rx->FillBuf();
  EXPECT_EQ(rx->Len, RxRingSize);
  EXPECT_EQ(serial.Queued(), bytes.size() - RxRingSize);
  rx->FillBuf();  // full: nothing more is taken
  EXPECT_EQ(rx->Len, RxRingSize);

  std::vector<std::string> got;
  for (int call = 0; call < 10000 && got.size() < sent.size(); ++call) {
    const auto line = rx->GetStr();
    if (!line.empty()) got.emplace_back(line);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(serial.Queued(), 0u);
}

TEST_F(RxFixture, ClosedPortIsNotRead) {
  port.ClosePort();
  serial.Feed("t1230\r");
  EXPECT_EQ(rx->GetStr(), "");
  EXPECT_TRUE(serial.ReadRequests().empty());
}

TEST(RxAgreement, SpanWiseMatchesByteByByte) {
  std::mt19937 rng(20240611);
  const std::string alphabet = "t1230ABCDEF*T\r\r\r\n\a\x11\x13\x01\t\x7f\x80\xff"s;
  for (int round = 0; round < 300; ++round) {
    FakeSerial fastSerial, refSerial;
    FakeClock clock;
    TComPort fastPort(fastSerial, clock), refPort(refSerial, clock);
    fastPort.OpenPort("a");
    refPort.OpenPort("b");
    auto fast = std::make_unique<t_RXCOM>();
    auto ref = std::make_unique<t_RXCOM>();
    fast->Attach(&fastPort);
    ref->Attach(&refPort);
    fast->ixw = ref->ixw = static_cast<int32_t>(rng() % RxRingSize);

    for (int poll = 0; poll < 40; ++poll) {
      std::string bytes;
      const int n = static_cast<int>(rng() % 400);
      for (int i = 0; i < n; ++i) {
        // Mostly printable runs so that lines reach and pass the longest.
        bytes +=
            (rng() % 8) ? static_cast<char>('!' + rng() % 90) : alphabet[rng() % alphabet.size()];
      }
      fastSerial.Feed(bytes);
      refSerial.Feed(bytes);
      const int calls = 1 + static_cast<int>(rng() % 6);
      for (int c = 0; c < calls; ++c) {
        const std::string a(fast->GetStr());
        const std::string b = test_support::ReferenceGetStr(*ref);
        ASSERT_EQ(a, b) << "round " << round;
        ASSERT_EQ(fast->Len, ref->Len);
        ASSERT_EQ(fast->ixw, ref->ixw);
        ASSERT_EQ(fast->Sta, ref->Sta);
        ASSERT_EQ(fast->CurLen, ref->CurLen);
        ASSERT_EQ(std::string(fast->CurLine, fast->CurLen), std::string(ref->CurLine, ref->CurLen));
        ASSERT_EQ(fast->RxLines, ref->RxLines);
        ASSERT_EQ(fast->DroppedLines, ref->DroppedLines);
        ASSERT_EQ(fast->AdapterBusy.load(), ref->AdapterBusy.load());
      }
    }
  }
}

}  // namespace
