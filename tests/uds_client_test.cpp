// The UDS client against the simulator's ECU, frame by frame on a made-up
// clock (no bus, no port): the services, 0x78 and P2*, tester present, the
// download's blocks and wrapping counter, time-outs; and the texts answers
// are shown in.
#include "diag/uds_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "diag/uds_text.h"
#include "sim/uds_ecu.h"

namespace {

// Frames the session sends reach the ECU 200 us later; the ECU's reach the
// session when the wait runs the clock on.
class TBench final : public IDiagLink {
 public:
  explicit TBench(const SimEcuConfig& cfg) : ecu(cfg, 7) {}

  int64_t NowUs() override { return nowUs; }
  bool SendFrame(const CanFrame& f, std::string*) override {
    sent.push_back(f);
    nowUs += FrameUs;
    T_CANMSG m;
    m.ID = f.id;
    m.Ext = f.extended ? ExtExtended : ExtStandard;
    m.DLC = f.len;
    std::copy(f.data, f.data + f.len, m.Data);
    ecu.OnFrame(m, nowUs * 1000);
    return true;
  }
  void WaitUntil(int64_t untilUs, const std::function<bool()>& done) override {
    for (;;) {
      ecu.Advance(nowUs * 1000);
      T_CANMSG m;
      bool any = false;
      while (ecu.TakeFrame(m)) {
        any = true;
        CanFrame f;
        f.id = m.ID;
        f.len = m.DLC;
        std::copy(m.Data, m.Data + m.DLC, f.data);
        session->FrameSeen(f);
      }
      if (any && done()) return;
      if (nowUs >= untilUs) return;
      const int64_t ecuUs = ecu.NextEventNs() == INT64_MAX ? INT64_MAX : ecu.NextEventNs() / 1000;
      nowUs = std::max(nowUs + 1, std::min(untilUs, ecuUs));
    }
  }
  bool Stopped() override { return false; }

  static constexpr int64_t FrameUs = 200;
  TSimEcu ecu;
  TUdsSession* session = nullptr;
  int64_t nowUs = 1000;
  std::vector<CanFrame> sent;
};

struct Rig {
  explicit Rig(SimEcuConfig cfg = {}, UdsTiming timing = {})
      : bench(cfg), uds(bench, IsoTpAddress{}, IsoTpParams{}, timing) {
    bench.session = &uds;
  }
  TBench bench;
  TUdsSession uds;
};

UdsBytes XorKey(const UdsBytes& seed) {
  UdsBytes k = seed;
  for (uint8_t& b : k) b ^= SimEcuKeyXor;
  return k;
}

void Unlock(Rig& r) {
  ASSERT_TRUE(r.uds.Request({0x10, 0x02}).ok());
  bool already = false;
  const UdsResult u = r.uds.Unlock(
      1,
      [](uint8_t, const UdsBytes& seed, UdsBytes* key, std::string*) {
        *key = XorKey(seed);
        return true;
      },
      &already);
  ASSERT_TRUE(u.ok()) << UdsResultText(u);
}

TEST(UdsClient, ReadsSeveralDidsAndNamesANegativeAnswer) {
  Rig r;
  std::vector<std::pair<uint16_t, UdsBytes>> values;
  ASSERT_TRUE(r.uds.ReadDids({0xF190, 0x0101, 0xF187}, &values).ok());
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(std::string(values[0].second.begin(), values[0].second.end()), "ZRV1SIM0000042017");
  EXPECT_EQ(values[1].first, 0x0101);
  EXPECT_EQ(values[1].second, (UdsBytes{0x00, 0x01}));
  EXPECT_EQ(std::string(values[2].second.begin(), values[2].second.end()), "ZV-ECU-07");

  const UdsResult bad = r.uds.ReadDids({0x1234}, &values);
  EXPECT_EQ(bad.status, UdsStatus::Negative);
  EXPECT_EQ(UdsResultText(bad), "negative response 0x31 requestOutOfRange to 0x22");
}

TEST(UdsClient, ResponsePendingStretchesTheWaitToP2Star) {
  // 0x78 at once, then every 2 s while the ECU works: the client's P2 of 1 s
  // would have run out long before.
  for (int pendingMs : {3000, 7000}) {
    SimEcuConfig cfg;
    cfg.pendingMs = pendingMs;
    Rig r(cfg);
    const int64_t start = r.bench.nowUs;
    const UdsResult res = r.uds.Request({0x22, 0xF1, 0x90});
    ASSERT_TRUE(res.ok()) << pendingMs << ": " << UdsResultText(res);
    EXPECT_GE(r.bench.nowUs - start, int64_t{pendingMs} * 1000);
  }
  // Without a 0x78 the plain P2 ends it.
  SimEcuConfig off;
  off.enabled = false;
  Rig r(off);
  const UdsResult res = r.uds.Request({0x22, 0xF1, 0x90});
  EXPECT_EQ(res.status, UdsStatus::NoResponse);
  EXPECT_EQ(UdsResultText(res), "no response to 0x22 within 1000 ms");
}

TEST(UdsClient, TesterPresentKeepsANonDefaultSessionOpen) {
  for (bool present : {true, false}) {
    Rig r;
    r.uds.Client().SetTesterPresent(present);
    ASSERT_TRUE(r.uds.Request({0x10, 0x03}).ok());
    r.uds.KeepAlive(r.bench.nowUs + 12'000'000);
    EXPECT_EQ(r.bench.ecu.Session(), present ? 3 : 1) << present;
    const auto presents =
        std::count_if(r.bench.sent.begin(), r.bench.sent.end(), [](const CanFrame& f) {
          return f.data[0] == 0x02 && f.data[1] == 0x3E && f.data[2] == 0x80;
        });
    EXPECT_EQ(presents, present ? 6 : 0);
  }
}

TEST(UdsClient, SecurityAccessSendsTheKeyUnlessTheSeedIsZero) {
  Rig r;
  ASSERT_TRUE(r.uds.Request({0x10, 0x03}).ok());
  int calls = 0;
  const UdsKeyFunction key = [&](uint8_t level, const UdsBytes& seed, UdsBytes* k, std::string*) {
    ++calls;
    EXPECT_EQ(level, 1);
    *k = XorKey(seed);
    return true;
  };
  bool already = true;
  ASSERT_TRUE(r.uds.Unlock(1, key, &already).ok());
  EXPECT_FALSE(already);
  EXPECT_TRUE(r.bench.ecu.Unlocked());
  ASSERT_TRUE(r.uds.Unlock(1, key, &already).ok());
  EXPECT_TRUE(already);
  EXPECT_EQ(calls, 1);

  Rig wrong;
  ASSERT_TRUE(wrong.uds.Request({0x10, 0x03}).ok());
  const UdsResult res = wrong.uds.Unlock(
      1,
      [](uint8_t, const UdsBytes& seed, UdsBytes* k, std::string*) {
        *k = seed;
        return true;
      },
      &already);
  EXPECT_EQ(UdsResultText(res), "negative response 0x35 invalidKey to 0x27");
}

TEST(UdsClient, DownloadFillsBlocksAndWrapsTheCounter) {
  SimEcuConfig cfg;
  cfg.maxBlock = 0x82;  // 128 data bytes a block
  Rig r(cfg);
  Unlock(r);
  UdsBytes image(300 * 128 + 50);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  size_t lastDone = 0;
  r.bench.sent.clear();
  const UdsResult res =
      r.uds.Download(0x1000, image, [&](size_t done, size_t) { lastDone = done; });
  ASSERT_TRUE(res.ok()) << UdsResultText(res);
  EXPECT_EQ(lastDone, image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), r.bench.ecu.Memory().begin() + 0x1000));
  // Each block's first frame: 1L LL 36 <counter>; 130 bytes but the last (52).
  std::vector<int> counters, lengths;
  for (const CanFrame& f : r.bench.sent) {
    if ((f.data[0] >> 4) == 1 && f.data[2] == 0x36) {
      counters.push_back(f.data[3]);
      lengths.push_back((f.data[0] & 0x0F) << 8 | f.data[1]);
    }
  }
  ASSERT_EQ(counters.size(), 301u);
  for (size_t i = 0; i < counters.size(); ++i) {
    EXPECT_EQ(counters[i], static_cast<int>((i + 1) & 0xFF)) << i;
    EXPECT_EQ(lengths[i], i + 1 < counters.size() ? 130 : 52) << i;
  }
  EXPECT_EQ(counters[254], 0xFF);
  EXPECT_EQ(counters[255], 0x00);
}

TEST(UdsClient, AnEcuThatFallsSilentMidTransferIsNoResponseNamingTheTimeout) {
  SimEcuConfig cfg;
  cfg.blockSize = 4;
  cfg.muteAfterFrames = 4;  // silent from the last frame of the first block on
  Rig r(cfg);
  const UdsResult res = r.uds.Request(
      {0x2E, 0xF1, 0xA0, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
       20,   21,   22,   23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40});
  EXPECT_EQ(res.status, UdsStatus::NoResponse);
  EXPECT_EQ(res.why, "N_Bs time-out: no flow control within 1000 ms");
}

TEST(UdsText, FaultCodesStatusBitsAndNames) {
  struct Dtc {
    uint32_t code;
    const char* obd;
    const char* hex;
  };
  const Dtc dtcs[] = {{0x012300, "P0123-00", "012300"},
                      {0x430001, "C0300-01", "430001"},
                      {0x923456, "B1234-56", "923456"},
                      {0xC10000, "U0100-00", "C10000"},
                      {0xFFFFFF, "U3FFF-FF", "FFFFFF"}};
  for (const Dtc& d : dtcs) {
    EXPECT_EQ(DtcObdText(d.code), d.obd);
    EXPECT_EQ(DtcHexText(d.code), d.hex);
  }
  EXPECT_EQ(DtcStatusText(0x2F),
            "testFailed testFailedThisOperationCycle pendingDTC confirmedDTC "
            "testFailedSinceLastClear");
  EXPECT_EQ(DtcStatusText(0x88), "confirmedDTC warningIndicatorRequested");
  EXPECT_EQ(DtcStatusText(0x00), "");
  EXPECT_EQ(UdsNrcName(0x33), "securityAccessDenied");
  EXPECT_EQ(UdsNrcName(0x78), "requestCorrectlyReceivedResponsePending");
  EXPECT_EQ(UdsNrcName(0xF0), "0xF0");
  EXPECT_EQ(UdsNegativeText(0x34, 0xF0), "negative response 0xF0 to 0x34");
  EXPECT_EQ(UdsServiceName(0x22), "ReadDataByIdentifier");

  struct Hex {
    const char* text;
    bool ok;
    UdsBytes bytes;
  };
  const Hex hexes[] = {{"22F190", true, {0x22, 0xF1, 0x90}},
                       {"22 f1 90", true, {0x22, 0xF1, 0x90}},
                       {"0x22F190", true, {0x22, 0xF1, 0x90}},
                       {"22:F1:90", true, {0x22, 0xF1, 0x90}},
                       {"22F19", false, {}},
                       {"22G190", false, {}}};
  for (const Hex& h : hexes) {
    UdsBytes out;
    EXPECT_EQ(ParseHexBytes(h.text, &out), h.ok) << h.text;
    if (h.ok) {
      EXPECT_EQ(out, h.bytes) << h.text;
    }
  }
}

}  // namespace
