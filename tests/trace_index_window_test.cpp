// The Trace tab and a recording opened offline: while the recording plays at
// its own pace, the tab shows all of it through its index (error and FD
// frames too, which the play into the received table leaves out), and the
// live store takes none of the played frames; the filter from the Done-when
// of the trace (a DBC signal and last(...)) finds exactly the frames a small
// reference evaluation finds, and find walks them; closing the recording
// brings the live trace back.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "expr/trace_tab.h"
#include "sim/demo_dbc.h"
#include "tests/support/config_dir.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_folder.h"
#include "trace/trace_log.h"
#include "trace/trace_panel.h"

namespace {

enum { ColTime, ColChan, ColDir, ColId, ColName, ColLen, ColData };

constexpr int64_t T0 = 1'765'703'505'000'000;

struct Rig {
  ScopedConfigDir config;
  std::string folder = MakeTempFolder("trace_index_window_test");
  std::shared_ptr<PromptLog> log = std::make_shared<PromptLog>();
  TAppState state;
  std::unique_ptr<Tff> ff;

  Rig() {
    TffOptions o;
    o.keys = std::make_unique<MemoryKeyTree>();
    o.prompts = std::make_unique<TFakePrompts>(log);
    o.demoDbc = DemoDbcPath;
    ff = std::make_unique<Tff>(state, std::move(o));
    Child<QTabWidget>(*ff, "TS")->setCurrentWidget(Child<QWidget>(*ff, "tabTrace"));
    ff->show();
  }
  ~Rig() {
    ff.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

QString Cell(const QAbstractItemModel& m, int row, int col) {
  return m.index(row, col).data().toString();
}

// The engine (0C0: speed in bytes 0..1), the gear (1A0: byte 0), an FD
// frame with 64 bytes and an error frame now and then, over 40 s.
std::vector<CanFrame> Drive() {
  std::vector<CanFrame> out;
  for (int i = 0; i < 40000; ++i) {
    CanFrame f;
    f.timeUs = T0 + int64_t{i} * 1000;
    switch (i % 4) {
      case 0: {
        f.id = 0x0C0;
        f.len = 8;
        const int speed = (i * 37) % 6000;
        f.data[0] = static_cast<uint8_t>(speed);
        f.data[1] = static_cast<uint8_t>(speed >> 8);
        break;
      }
      case 1:
        f.id = 0x1A0;
        f.len = 2;
        f.data[0] = static_cast<uint8_t>((i / 4) % 3);
        break;
      case 2:
        f.id = 0x400;
        f.fd = true;
        f.len = 64;
        for (int b = 0; b < 64; ++b) f.data[b] = static_cast<uint8_t>(i + b);
        break;
      default:
        if (i % 100 == 3) {
          f.error = true;
        } else {
          f.id = 0x7DF;
          f.chan = 1;
          f.len = 3;
        }
    }
    out.push_back(f);
  }
  return out;
}

// The Done-when filter worked out by hand: the frames of the engine above
// 3000 rpm while the latest gear seen is 1.
std::vector<uint64_t> Reference(const std::vector<CanFrame>& frames) {
  std::vector<uint64_t> out;
  int gear = -1;
  for (size_t k = 0; k < frames.size(); ++k) {
    const CanFrame& f = frames[k];
    if (f.error) continue;
    if (f.id == 0x1A0) gear = f.data[0];
    if (f.id == 0x0C0 && (f.data[0] | f.data[1] << 8) > 3000 && gear == 1) out.push_back(k);
  }
  return out;
}

TEST(TraceIndexWindow, RecordingOpenedOfflineIsShownWholeFilteredAndFound) {
  Rig rig;
  Tff& ff = *rig.ff;
  auto* tab = Child<TTraceTab>(ff, "tabTrace");
  const QAbstractItemModel& model = *Child<QTableView>(ff, "tvTrace")->model();
  const std::vector<CanFrame> frames = Drive();
  const std::string path = rig.folder + "/drive.log";
  {
    std::string why;
    auto w = TraceWriter::Open(path, TraceFormat::CandumpLog, &why);
    ASSERT_TRUE(w) << why;
    for (const CanFrame& f : frames) ASSERT_TRUE(w->Write(f));
    ASSERT_TRUE(w->Close(&why)) << why;
  }

  // At the recording's own pace: 40 s of it, so the play is still near its
  // start while the tab already shows all of it.
  Child<QComboBox>(ff, "cbTraceSpeed")->setCurrentIndex(1);
  rig.log->openNames << QString::fromStdString(path);
  QTest::mouseClick(Child<QPushButton>(ff, "btOpenTrace"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab->ShowingRecording(); }, 20000))
      << tab->lbStatus->text().toStdString() << rig.log->errors.join('\n').toStdString();
  EXPECT_TRUE(rig.log->errors.isEmpty()) << rig.log->errors.join('\n').toStdString();
  ASSERT_EQ(tab->Rows(), static_cast<int>(frames.size()));
  EXPECT_EQ(tab->Store().Size(), 0u);  // the played frames are the index's

  struct Row {
    int row;
    const char* id;
    const char* name;
    const char* chan;
    QString dataStart;
  };
  const Row rows[] = {
      {0, "0C0", "EngineData", "CAN1", "00 00"}, {1, "1A0", "GearBrake", "CAN1", "00 00"},
      {2, "400", "", "CAN1", "02 03 04"},        {3, "Error", "", "CAN1", "error frame"},
      {7, "7DF", "", "CAN2", "00 00 00"},        {39998, "400", "", "CAN1", "3E 3F 40"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(Cell(model, r.row, ColId), r.id);
    EXPECT_EQ(Cell(model, r.row, ColName), r.name);
    EXPECT_EQ(Cell(model, r.row, ColChan), r.chan);
    EXPECT_TRUE(Cell(model, r.row, ColData).startsWith(r.dataStart))
        << Cell(model, r.row, ColData).toStdString();
  }
  EXPECT_EQ(Cell(model, 2, ColData).size(), 64 * 3 - 1);  // all of the long FD data
  EXPECT_EQ(Cell(model, 39999, ColTime), "39.999000");    // since the recording's start

  // The filter runs over every frame of the recording in order.
  const std::vector<uint64_t> want = Reference(frames);
  ASSERT_FALSE(want.empty());
  tab->eeFilter->setText("EngineData.EngineSpeed > 3000 and last(GearBrake.Gear) == 1");
  QTest::keyClick(tab->eeFilter, Qt::Key_Return);
  EXPECT_FALSE(tab->lbExprError->isVisible()) << tab->lbExprError->text().toStdString();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !tab->FilterRunning() && tab->Rows() == static_cast<int>(want.size()); }, 20000))
      << tab->Rows() << " of " << want.size();
  for (int r = 0; r < tab->Rows(); ++r) ASSERT_EQ(tab->FrameAtRow(r), want[r]) << r;

  // Find walks the matches of another expression among the rows shown
  // (the first few: each find reads the recording from its start).
  tab->eeFind->setText("EngineData.EngineSpeed > 5000");
  tab->tvTrace->setCurrentIndex(model.index(0, 0));
  std::vector<uint64_t> fast;
  for (uint64_t k : want)
    if (k != want.front() && (frames[k].data[0] | frames[k].data[1] << 8) > 5000 &&
        fast.size() < 12)
      fast.push_back(k);
  std::vector<uint64_t> found;
  while (found.size() < fast.size() && tab->FindNext())
    found.push_back(*tab->FrameAtRow(tab->CurrentRow()));
  EXPECT_EQ(found, fast);

  // Closed: the live trace again, and no filter job over the gone index.
  QTest::mouseClick(Child<QPushButton>(ff, "btTraceStop"), Qt::LeftButton);
  EXPECT_FALSE(tab->ShowingRecording());
  EXPECT_FALSE(tab->Indexing());
  EXPECT_EQ(tab->Rows(), 0);
}

// A recording whose index cannot be made (an empty folder name is the
// system's temporary folder, so a folder that is not there stands for a
// full or missing disk): the tab says why and shows the frames as they play.
TEST(TraceIndexWindow, WithoutAnIndexTheFramesShowAsTheyPlay) {
  Rig rig;
  auto* tab = Child<TTraceTab>(*rig.ff, "tabTrace");
  const std::string path = rig.folder + "/short.log";
  {
    std::string why;
    auto w = TraceWriter::Open(path, TraceFormat::CandumpLog, &why);
    ASSERT_TRUE(w) << why;
    for (int i = 0; i < 50; ++i) {
      CanFrame f;
      f.timeUs = T0 + i * 1000;
      f.id = 0x100;
      f.len = 1;
      ASSERT_TRUE(w->Write(f));
    }
    ASSERT_TRUE(w->Close(&why)) << why;
  }
  tab->OpenRecording(path, rig.folder + "/not-there");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->Indexing(); }, 10000));
  EXPECT_FALSE(tab->ShowingRecording());
  EXPECT_TRUE(tab->lbStatus->text().contains("not-there")) << tab->lbStatus->text().toStdString();
  // The gate is open again: frames played now are kept and shown.
  CanFrame f;
  f.id = 0x123;
  tab->Tap()->FrameSeen(f);
  tab->Refresh();
  EXPECT_EQ(tab->Rows(), 1);
}

}  // namespace
