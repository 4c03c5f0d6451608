// The Signals tab's rows without a window: frames the DBC knows become one
// row per signal with its latest value, the received row's count and period
// and the tick it last changed; rows are shown in name order through the
// filter; plotted signals' samples carry the time since Open DBC or Clear.
#include "dbc/signal_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbc/dbc_reader.h"

namespace {

// Beta (extended 0x200) and Aardvark (standard 0x200) share an identifier.
const char kNet[] =
    "BO_ 256 Alpha: 8 X\n"
    " SG_ Speed : 0|16@1+ (0.1,0) [0|0] \"km/h\" X\n"
    " SG_ Gear : 16|4@1+ (1,0) [0|0] \"\" X\n"
    " SG_ Late : 56|8@1+ (1,0) [0|0] \"\" X\n"
    "BO_ 2147484160 Beta: 2 X\n"
    " SG_ Temp : 0|8@1- (1,0) [0|0] \"degC\" X\n"
    "BO_ 512 Aardvark: 1 X\n"
    " SG_ Zed : 0|8@1+ (1,0) [0|0] \"\" X\n"
    "VAL_ 256 Gear 2 \"Second\";\n";

std::shared_ptr<const TDbcDatabase> Load(const char* text) {
  std::string why;
  auto db = ParseDbc(text, "net.dbc", &why);
  EXPECT_TRUE(db) << why;
  return std::make_shared<const TDbcDatabase>(db ? std::move(*db) : TDbcDatabase{});
}

// A frame at ms, its own time and the host's filing time alike.
CanFrame Frame(uint32_t id, bool ext, std::vector<uint8_t> data, int64_t ms) {
  CanFrame f;
  f.id = id;
  f.extended = ext;
  f.len = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) f.data[i] = data[i];
  f.timeUs = f.hostUs = ms * 1000;
  return f;
}

T_CANMSG RxRow(int32_t count, int32_t period) {
  T_CANMSG r;
  r.Count = count;
  r.Period = period;
  return r;
}

std::vector<std::string> ShownKeys(const TSignalWatch& w) {
  std::vector<std::string> keys;
  for (uint32_t i : w.Shown()) keys.push_back(w.Row(i).key);
  return keys;
}

const TSignalRow* RowOf(const TSignalWatch& w, const std::string& key) {
  for (size_t i = 0; i < w.RowCount(); ++i) {
    if (w.Row(i).key == key) return &w.Row(i);
  }
  return nullptr;
}

struct Samples final : ISignalPlot {
  struct Sample {
    std::string key;
    double t, v;
    bool operator==(const Sample&) const = default;
  };
  std::vector<Sample> got;
  void AddSample(std::string_view key, double t, double v) override {
    got.push_back({std::string(key), t, v});
  }
};

TEST(SignalWatch, RowsOfKnownFramesWithCountPeriodAndLastChange) {
  TSignalWatch w;
  // Without a DBC nothing is decoded.
  w.FrameFiled(Frame(0x100, false, {1, 2, 3}, 500), RxRow(1, 0));
  EXPECT_EQ(w.RowCount(), 0u);

  w.SetDatabase(Load(kNet));
  w.FrameFiled(Frame(0x300, false, {1}, 900), RxRow(1, 0));    // not in the DBC
  w.FrameFiled(Frame(0x200, true, {0xFE}, 900), RxRow(1, 0));  // DLC 1: Beta's Temp only
  // 150.0 km/h, gear 2; three bytes, so Late is absent.
  w.FrameFiled(Frame(0x100, false, {0xDC, 0x05, 0x02}, 1000), RxRow(5, 10));
  // Speed the same, gear 3.
  w.FrameFiled(Frame(0x100, false, {0xDC, 0x05, 0x03}, 1500), RxRow(6, 12));
  ASSERT_EQ(w.RowCount(), 3u);

  std::vector<size_t> positions;
  w.ShowNewRows([&](size_t at) { positions.push_back(at); }, {});
  EXPECT_EQ(positions, (std::vector<size_t>{0, 0, 1}));  // Beta.Temp, then Alpha's two before it
  EXPECT_EQ(ShownKeys(w), (std::vector<std::string>{"Alpha.Speed", "Alpha.Gear", "Beta.Temp"}));

  // The standard 0x200 is another message than the extended one.
  w.FrameFiled(Frame(0x200, false, {7}, 1600), RxRow(1, 0));
  positions.clear();
  w.ShowNewRows([&](size_t at) { positions.push_back(at); }, {});
  EXPECT_EQ(positions, (std::vector<size_t>{0}));
  EXPECT_EQ(ShownKeys(w).front(), "Aardvark.Zed");

  const int64_t now = 3'000'000;  // the host's time, us
  const struct {
    const char* key;
    std::vector<std::string> cells;  // Value, Unit, Label, Raw, Count, Period, Changed
  } cases[] = {
      {"Alpha.Speed", {"150", "km/h", "", "05DC", "6", "12 ms", "2.0 s ago"}},
      {"Alpha.Gear", {"3", "", "", "3", "6", "12 ms", "1.5 s ago"}},
      {"Beta.Temp", {"-2", "degC", "", "FE", "1", "0 ms", "2.1 s ago"}},
      {"Aardvark.Zed", {"7", "", "", "07", "1", "0 ms", "1.4 s ago"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const TSignalRow* row = RowOf(w, c.key);
    ASSERT_NE(row, nullptr);
    std::vector<std::string> cells;
    for (int col = SigColValue; col < SignalColumns; ++col)
      cells.push_back(SignalCellText(*row, col, now));
    EXPECT_EQ(cells, c.cells);
  }
  // The label follows the raw value.
  w.FrameFiled(Frame(0x100, false, {0xDC, 0x05, 0x02}, 2000), RxRow(7, 12));
  EXPECT_EQ(SignalCellText(*RowOf(w, "Alpha.Gear"), SigColLabel, now), "Second");
  EXPECT_EQ(SignalCellText(*RowOf(w, "Alpha.Gear"), SigColMessage, now), "Alpha");
}

TEST(SignalWatch, AJ1939GroupTakesFramesFromEverySource) {
  TSignalWatch w;
  w.SetDatabase(
      Load("BO_ 2364539904 EEC1: 8 X\n"
           " SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|0] \"rpm\" X\n"
           "BA_DEF_DEF_ \"VFrameFormat\" \"J1939PG\";\n"));
  // From 00, then from 17 with another priority: one row, the latest value.
  w.FrameFiled(Frame(0x0CF00400, true, {0, 0, 0, 0x40, 0x1F, 0, 0, 0}, 1000), RxRow(1, 0));
  w.FrameFiled(Frame(0x18F00417, true, {0, 0, 0, 0x80, 0x3E, 0, 0, 0}, 1100), RxRow(1, 0));
  // Another group is not EEC1.
  w.FrameFiled(Frame(0x0CF00500, true, {0, 0, 0, 0, 0, 0, 0, 0}, 1200), RxRow(1, 0));
  ASSERT_EQ(w.RowCount(), 1u);
  EXPECT_EQ(w.Row(0).key, "EEC1.EngineSpeed");
  EXPECT_EQ(SignalCellText(w.Row(0), SigColValue, 2'000'000), "2000");
}

TEST(SignalWatch, TheFilterPicksByMessageOrSignalName) {
  TSignalWatch w;
  w.SetDatabase(Load(kNet));
  w.SetFilter("GEAR");
  w.FrameFiled(Frame(0x100, false, {0, 0, 0, 0, 0, 0, 0, 0}, 10), RxRow(1, 0));
  w.FrameFiled(Frame(0x200, true, {0}, 10), RxRow(1, 0));
  w.ShowNewRows({}, {});
  EXPECT_EQ(ShownKeys(w), (std::vector<std::string>{"Alpha.Gear"}));
  const struct {
    const char* filter;
    std::vector<std::string> shown;
  } cases[] = {
      {"alpha", {"Alpha.Speed", "Alpha.Gear", "Alpha.Late"}},
      {"e", {"Alpha.Speed", "Alpha.Gear", "Alpha.Late", "Beta.Temp"}},
      {"ta.te", {"Beta.Temp"}},
      {"nothing", {}},
      {"", {"Alpha.Speed", "Alpha.Gear", "Alpha.Late", "Beta.Temp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    w.SetFilter(c.filter);
    EXPECT_EQ(ShownKeys(w), c.shown);
  }
}

// The plot's time is the frames' own, from the first frame after Open DBC
// or Clear, however fast they were filed.
TEST(SignalWatch, PlottedSignalsGetSamplesOnTheTimeSinceOpenOrClear) {
  TSignalWatch w;
  Samples plot;
  w.SetPlot(&plot);
  w.SetDatabase(Load(kNet));
  w.SetPlotted("Alpha.Speed", true);  // before its row exists
  w.FrameFiled(Frame(0x100, false, {10, 0, 0}, 1250), RxRow(1, 0));
  ASSERT_NE(RowOf(w, "Alpha.Speed"), nullptr);
  EXPECT_TRUE(RowOf(w, "Alpha.Speed")->plotted);
  EXPECT_FALSE(RowOf(w, "Alpha.Gear")->plotted);

  w.Clear();
  EXPECT_EQ(w.RowCount(), 0u);
  w.FrameFiled(Frame(0x100, false, {20, 0, 0}, 2500), RxRow(2, 0));
  EXPECT_TRUE(RowOf(w, "Alpha.Speed")->plotted);  // comes back ticked
  w.SetPlotted("Alpha.Speed", false);
  w.FrameFiled(Frame(0x100, false, {30, 0, 0}, 2600), RxRow(3, 0));
  EXPECT_EQ(plot.got,
            (std::vector<Samples::Sample>{{"Alpha.Speed", 0.0, 1.0}, {"Alpha.Speed", 0.0, 2.0}}));

  // A frame out of order keeps its own time.
  w.SetPlotted("Alpha.Speed", true);
  plot.got.clear();
  w.FrameFiled(Frame(0x100, false, {40, 0, 0}, 3500), RxRow(4, 0));
  w.FrameFiled(Frame(0x100, false, {50, 0, 0}, 3000), RxRow(5, 0));
  EXPECT_EQ(plot.got,
            (std::vector<Samples::Sample>{{"Alpha.Speed", 1.0, 4.0}, {"Alpha.Speed", 0.5, 5.0}}));
  w.SetPlotted("Alpha.Speed", false);

  // Another DBC: keys it also has stay plotted, the others are given back.
  w.SetPlotted("Alpha.Gear", true);
  w.SetPlotted("Beta.Temp", true);
  const auto gone =
      w.SetDatabase(Load("BO_ 256 Alpha: 8 X\n"
                         " SG_ Gear : 16|4@1+ (1,0) [0|0] \"\" X\n"));
  EXPECT_EQ(gone, (std::vector<std::string>{"Beta.Temp"}));
  EXPECT_EQ(w.PlottedKeys(), (std::vector<std::string>{"Alpha.Gear"}));
  EXPECT_EQ(w.RowCount(), 0u);
}

}  // namespace
