// A recording's index: every frame a reader gives (error and FD frames, long
// FD data, remote requests, both channels) comes back from the index in
// order, in every format that carries it; deltas per identifier; a cut or
// broken recording keeps the frames before the fault; the stop flag, a
// full disk and a folder that is not there; pages let go read back the
// same; the trace's filter and find over an index match those over the
// store with the same frames.
#include "trace/trace_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbc/dbc_reader.h"
#include "expr/trace_filter.h"
#include "tests/support/engine_gear_dbc.h"
#include "tests/support/temp_folder.h"
#include "trace/trace_log.h"

namespace {

struct Folder {
  std::string path = MakeTempFolder("trace_index_test");
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

CanFrame Data(uint32_t id, int64_t t, std::vector<uint8_t> bytes = {}, uint8_t chan = 0) {
  CanFrame f;
  f.id = id;
  f.timeUs = t;
  f.chan = chan;
  f.len = static_cast<uint8_t>(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) f.data[i] = bytes[i];
  return f;
}

// One of each kind, a few hundred times over, so the index spans several
// write buffers of its scratch files and several marks of its FD data.
std::vector<CanFrame> Fixture(int rounds) {
  std::vector<CanFrame> kinds;
  kinds.push_back(Data(0x123, 0, {1, 2, 3}));
  CanFrame ext = Data(0x18FEF100, 0, {0, 1, 2, 3, 4, 5, 6, 7}, 1);
  ext.extended = true;
  kinds.push_back(ext);
  CanFrame rtr = Data(0x7DF, 0);
  rtr.remote = true;
  rtr.len = 8;
  kinds.push_back(rtr);
  CanFrame err;
  err.error = true;
  kinds.push_back(err);
  for (int len : {12, 16, 32, 48, 64}) {
    CanFrame fd = Data(0x300 + static_cast<uint32_t>(len), 0);
    fd.fd = true;
    fd.brs = len % 32 == 0;
    fd.len = static_cast<uint8_t>(len);
    for (int i = 0; i < len; ++i) fd.data[i] = static_cast<uint8_t>(len * 3 + i);
    kinds.push_back(fd);
  }
  std::vector<CanFrame> out;
  int64_t t = 1'000'000;
  for (int r = 0; r < rounds; ++r)
    for (CanFrame f : kinds) {
      t += 250 + r % 7;
      f.timeUs = t;
      if (!f.error && !f.remote)
        for (int i = 0; i < f.len && i < MaxFdLen; i += 5) f.data[i] = static_cast<uint8_t>(r);
      out.push_back(f);
    }
  return out;
}

std::string Write(const std::string& path, TraceFormat format,
                  const std::vector<CanFrame>& frames) {
  std::string why;
  auto w = TraceWriter::Open(path, format, &why);
  EXPECT_TRUE(w) << why;
  if (!w) return path;
  for (const CanFrame& f : frames) w->Write(f);
  EXPECT_TRUE(w->Close(&why)) << why;
  return path;
}

std::vector<CanFrame> ReadAll(const std::string& path) {
  std::string why;
  auto r = TraceReader::Open(path, &why);
  std::vector<CanFrame> out;
  if (!r) return out;
  CanFrame f;
  while (r->Next(f) == TraceRead::Frame) out.push_back(f);
  return out;
}

std::shared_ptr<TTraceIndex> Index(const std::string& recording, const std::string& folder,
                                   std::string* why, TTraceIndexOptions o = {}) {
  o.folder = folder;
  return TTraceIndex::Build(recording, o, why);
}

TEST(TraceIndex, EveryFrameComesBackInEachFormatThatCarriesIt) {
  struct Case {
    const char* name;
    TraceFormat format;
    bool carriesFdAndErrors;
  };
  const Case cases[] = {
      {"t.log", TraceFormat::CandumpLog, true}, {"t.asc", TraceFormat::VectorAsc, true},
      {"t.blf", TraceFormat::VectorBlf, true},  {"t.trc", TraceFormat::PeakTrc, false},
      {"t.csv", TraceFormat::Csv, false},
  };
  Folder dir;
  const std::vector<CanFrame> all = Fixture(700);
  std::vector<CanFrame> classic;
  for (const CanFrame& f : all)
    if (!f.fd && !f.error) classic.push_back(f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        Write(dir.File(c.name), c.format, c.carriesFdAndErrors ? all : classic);
    // The reader's own reading is the reference: the index adds nothing
    // and loses nothing of it.
    const std::vector<CanFrame> want = ReadAll(path);
    ASSERT_FALSE(want.empty());
    std::string why;
    TTraceIndexProgress progress;
    TTraceIndexOptions o;
    o.progress = &progress;
    auto index = Index(path, dir.path, &why, o);
    ASSERT_TRUE(index) << why;
    ASSERT_EQ(index->Size(), want.size());
    EXPECT_EQ(index->ReadEnd(), TraceRead::End);
    EXPECT_EQ(index->StartUs(), want.front().timeUs);
    EXPECT_EQ(progress.frames.load(), want.size());
    EXPECT_EQ(progress.bytesRead.load(), std::filesystem::file_size(path));
    size_t errors = 0, longFd = 0;
    for (size_t k = 0; k < want.size(); ++k) {
      ASSERT_EQ(index->Frame(k), want[k]) << "frame " << k;
      errors += want[k].error;
      longFd += want[k].fd && want[k].len > TraceInlineData;
    }
    if (c.carriesFdAndErrors) {
      EXPECT_EQ(errors, 700u);
      EXPECT_EQ(longFd, 700u * 4);  // 12 bytes fit the record itself
    }
    // Read from the end backwards too: no state carried from frame to frame.
    for (size_t k = want.size(); k-- > 0;) ASSERT_EQ(index->Frame(k), want[k]) << "frame " << k;
  }
}

TEST(TraceIndex, DeltaIsPerChannelKindAndIdentifier) {
  struct Row {
    uint32_t id;
    bool extended;
    uint8_t chan;
    int64_t t;
    uint32_t delta;
  };
  const Row rows[] = {
      {0x100, false, 0, 1000, NoDelta},  // first of its identifier
      {0x100, false, 1, 1005, NoDelta},  // the same identifier on CAN2 is another
      {0x100, false, 0, 1030, 30},
      {0x100, true, 0, 1040, NoDelta},  // extended 0x100 is another
      {0x200, false, 0, 1050, NoDelta},
      {0x100, false, 0, 1100, 70},
      {0x100, false, 1, 1105, 100},
      {0x100, true, 0, 1140, 100},
  };
  Folder dir;
  std::vector<CanFrame> frames;
  for (const Row& r : rows) {
    CanFrame f = Data(r.id, r.t, {1}, r.chan);
    f.extended = r.extended;
    frames.push_back(f);
  }
  const std::string path = Write(dir.File("d.log"), TraceFormat::CandumpLog, frames);
  std::string why;
  auto index = Index(path, dir.path, &why);
  ASSERT_TRUE(index) << why;
  ASSERT_EQ(index->Size(), std::size(rows));
  for (size_t k = 0; k < std::size(rows); ++k) EXPECT_EQ(index->DeltaUs(k), rows[k].delta) << k;
}

TEST(TraceIndex, CutOrBrokenRecordingKeepsTheFramesBeforeTheFault) {
  struct Case {
    const char* name;
    const char* text;
    TraceRead end;
    uint64_t frames;
    const char* why;  // part of Why()
  };
  const Case cases[] = {
      {"cut.log", "(1.000000) can0 123#11\n(1.000100) can0 124#22\n(1.000200) can0 12",
       TraceRead::Cut, 2, "cut.log"},
      {"broken.log", "(1.000000) can0 123#11\n(1.000100) can0 124#ZZ\n(1.000200) can0 125#33\n",
       TraceRead::Failed, 1, "broken.log:2"},
      {"empty.log", "", TraceRead::End, 0, ""},
  };
  Folder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    std::ofstream(path, std::ios::binary) << c.text;
    std::string why;
    auto index = Index(path, dir.path, &why);
    ASSERT_TRUE(index) << why;
    EXPECT_EQ(index->ReadEnd(), c.end);
    EXPECT_EQ(index->Size(), c.frames);
    EXPECT_NE(index->Why().find(c.why), std::string::npos) << index->Why();
  }
}

TEST(TraceIndex, RefusalsSayWhy) {
  Folder dir;
  const std::string path = Write(dir.File("r.log"), TraceFormat::CandumpLog, Fixture(2000));
  struct Case {
    const char* name;
    std::string folder;
    std::string recording;
    std::function<uint64_t(const std::string&)> freeBytes;
    bool stop;
    std::vector<std::string> said;  // parts of the reason; none: no reason (stopped)
  };
  uint64_t asked = 0;
  const Case cases[] = {
      {"no such recording", dir.path, dir.File("none.log"), nullptr, false, {"none.log"}},
      {"no such folder", dir.File("gone"), path, nullptr, false, {"gone"}},
      {"a disk already full",
       dir.path,
       path,
       [](const std::string&) { return 10ull << 20; },
       false,
       {"10 MB free", "r.log", dir.path}},
      // Room for the first check only: the build stops once it has written
      // more than a check's worth.
      {"a disk that fills",
       dir.path,
       path,
       [&asked](const std::string&) {
         return asked++ < 3 ? 1ull << 30 : TTraceIndex::KeepFreeBytes;
       },
       false,
       {"nearly full", "frames of", "r.log"}},
      {"stopped", dir.path, path, nullptr, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{c.stop};
    TTraceIndexOptions o;
    o.folder = c.folder;
    o.freeBytes = c.freeBytes;
    o.stop = &stop;
    // The fixture is small: the disk is looked at every 64 kB of it.
    o.spaceCheckBytes = 64 << 10;
    std::string why = "untouched";
    auto index = TTraceIndex::Build(c.recording, o, &why);
    EXPECT_FALSE(index);
    if (c.said.empty()) {
      EXPECT_TRUE(why.empty()) << why;
    }
    for (const std::string& part : c.said) EXPECT_NE(why.find(part), std::string::npos) << why;
  }
}

TEST(TraceIndex, PagesLetGoReadBackTheSame) {
  Folder dir;
  const std::string path = Write(dir.File("p.log"), TraceFormat::CandumpLog, Fixture(3000));
  std::string why;
  auto index = Index(path, dir.path, &why);
  ASSERT_TRUE(index) << why;
  std::vector<CanFrame> before;
  for (uint64_t k = 0; k < index->Size(); ++k) before.push_back(index->Frame(k));
  // Ranges that start and end inside pages and marks, the whole, and empty.
  const std::pair<uint64_t, uint64_t> ranges[] = {
      {0, 1}, {5, 9000}, {4095, 4097}, {0, index->Size()}, {700, 700}, {9000, index->Size()}};
  for (auto [from, to] : ranges) {
    index->Release(from, to);
    for (uint64_t k = 0; k < index->Size(); ++k)
      ASSERT_EQ(index->Frame(k), before[k]) << "frame " << k << " after " << from << ".." << to;
  }
}

TEST(TraceIndex, FilterAndFindOverTheIndexMatchThoseOverTheStore) {
  std::string why;
  auto db = ParseDbc(EngineGearDbc, "net.dbc", &why);
  ASSERT_TRUE(db) << why;
  std::vector<CanFrame> frames;
  int64_t t = 0;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t ids[] = {192, 416, 0x7DF};
    CanFrame f = Data(ids[(i * 7) % 3], t += 100 + i % 50, {}, static_cast<uint8_t>(i % 2));
    f.len = 8;
    for (int b = 0; b < 8; ++b) f.data[b] = static_cast<uint8_t>(i * 31 + b * 17);
    f.data[0] = static_cast<uint8_t>(i % 3);  // the gear, 0..2
    frames.push_back(f);
  }
  Folder dir;
  const std::string path = Write(dir.File("f.log"), TraceFormat::CandumpLog, frames);
  auto index = Index(path, dir.path, &why);
  ASSERT_TRUE(index) << why;
  TTraceStore store;
  for (uint64_t k = 0; k < index->Size(); ++k) store.Append(index->Frame(k));

  for (const char* text : {"EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1",
                           "dt > 0.0004 and chan == 2", "time < 0.5 and id == 0x7DF"}) {
    SCOPED_TRACE(text);
    auto compile = [&] {
      ExprError e;
      auto x = FrameExpr::Compile(text, &*db, &e);
      EXPECT_TRUE(x) << e.message;
      return std::move(*x);
    };
    std::atomic<bool> cancel{false};
    TTraceFilterRun overIndex(compile(), index->Snapshot(), 0);
    TTraceFilterRun overStore(compile(), store.Snapshot(), 0);
    RunTraceFilter(overIndex, cancel, nullptr);
    RunTraceFilter(overStore, cancel, nullptr);
    EXPECT_FALSE(overIndex.Matches().empty());
    EXPECT_EQ(overIndex.Matches(), overStore.Matches());

    FrameExpr a = compile(), b = compile();
    const std::optional<uint64_t> from = overStore.Matches().size() / 2;
    EXPECT_EQ(FindTraceFrame(a, index->Snapshot(), from, false, nullptr),
              FindTraceFrame(b, store.Snapshot(), from, false, nullptr));
  }
}

}  // namespace
