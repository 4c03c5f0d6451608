// "Record…" with a trigger in the real main window, offscreen, against the
// simulator's demo bus (its heartbeat 0x705 on CAN2 once a second): a
// mistaken expression is refused with its caret and nothing is recorded;
// a trigger with time before and after records round after round into
// FILE, FILE-2, ..., each holding exactly the trace's frames from its
// trigger's time minus the time before to the time after; the Trace tab
// marks where each trigger fired and each round ended; the next "Record…"
// offers the same trigger again.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QColor>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "expr/trace_tab.h"
#include "expr/trigger_recording.h"
#include "sim/adapter_sim.h"
#include "sim/demo_dbc.h"
#include "tests/support/config_dir.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_folder.h"
#include "tests/support/trace_read_back.h"
#include "trace/record_dialog.h"
#include "trace/trace_format.h"
#include "trace/trace_panel.h"

namespace {

constexpr int64_t PreUs = 200'000;
constexpr int64_t PostUs = 300'000;

struct Rig {
  ScopedConfigDir config;
  std::string dir = MakeTempFolder("zorvan-trigger-window");
  std::unique_ptr<AdapterSim> sim;
  std::shared_ptr<PromptLog> log = std::make_shared<PromptLog>();
  TAppState state;
  std::unique_ptr<Tff> ff;

  Rig() {
    SimConfig c;
    c.profile = SimProfile::Demo;
    sim = std::make_unique<AdapterSim>(c);
    std::string error;
    EXPECT_TRUE(sim->Start(&error)) << error;
    TffOptions o;
    o.extraPorts = {sim->SlavePath()};
    o.keys = std::make_unique<MemoryKeyTree>();
    o.prompts = std::make_unique<TFakePrompts>(log);
    o.demoDbc = DemoDbcPath;
    ff = std::make_unique<Tff>(state, std::move(o));
    Child<QTabWidget>(*ff, "TS")->setCurrentWidget(Child<QWidget>(*ff, "tabTrace"));
    ff->show();
  }
  ~Rig() {
    ff.reset();
    sim->Stop();
    std::filesystem::remove_all(dir);
  }
  std::string Path(const char* name) const { return (std::filesystem::path(dir) / name).string(); }
  bool Connect() {
    Child<QRadioButton>(*ff, "rb_formatXL")->setChecked(true);
    auto* ports = Child<QListWidget>(*ff, "lbCOMs");
    ports->setCurrentItem(
        ports->findItems(QString::fromStdString(sim->SlavePath()), Qt::MatchContains).first());
    QTest::mouseClick(Child<QPushButton>(*ff, "btConnect"), Qt::LeftButton);
    return ff->Connected();
  }
};

bool Same(const CanFrame& a, const CanFrame& b) {
  return a.timeUs == b.timeUs && a.id == b.id && a.chan == b.chan && a.len == b.len &&
         std::equal(a.data, a.data + a.len, b.data);
}

TEST(TriggerWindow, RoundsIntoNumberedFilesWithTheirWindowsAndMarks) {
  Rig rig;
  Tff& ff = *rig.ff;
  auto* panel = Child<TTracePanel>(ff, "tracePanel");
  auto* tab = Child<TTraceTab>(ff, "tabTrace");
  auto* btRecord = Child<QPushButton>(ff, "btRecord");
  ASSERT_TRUE(rig.Connect()) << rig.log->errors.join('\n').toStdString();

  // A mistake: said with the expression and its caret, nothing recorded.
  TRecordChoice bad;
  bad.path = rig.Path("bad.log");
  bad.startWhen = "id == 0x705 and";
  rig.log->recordChoices << bad;
  QTest::mouseClick(btRecord, Qt::LeftButton);
  EXPECT_FALSE(panel->Recorder().Recording());
  ASSERT_EQ(rig.log->recordChecks.size(), 1);
  EXPECT_TRUE(rig.log->recordChecks[0].startsWith("Start when:\nid == 0x705 and\n"))
      << rig.log->recordChecks[0].toStdString();
  ASSERT_EQ(rig.log->errors.size(), 1);
  EXPECT_TRUE(rig.log->errors[0].contains("^ expected")) << rig.log->errors[0].toStdString();
  EXPECT_FALSE(std::filesystem::exists(bad.path));
  rig.log->errors.clear();

  TRecordChoice choice;
  choice.path = rig.Path("run.log");
  choice.startWhen = "id == 0x705";
  choice.preS = static_cast<double>(PreUs) / 1e6;
  choice.postS = static_cast<double>(PostUs) / 1e6;
  rig.log->recordChoices << choice;
  QTest::mouseClick(btRecord, Qt::LeftButton);
  ASSERT_TRUE(panel->Recorder().Recording()) << rig.log->errors.join('\n').toStdString();
  EXPECT_EQ(rig.log->recordChecks.value(1), QString());
  // Two rounds complete (the third has begun).
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->Recorder().Rounds() >= 3; }, 10000))
      << panel->Recorder().Rounds();
  QTest::mouseClick(btRecord, Qt::LeftButton);
  ASSERT_FALSE(panel->Recorder().Recording());
  EXPECT_TRUE(rig.log->errors.isEmpty()) << rig.log->errors.join('\n').toStdString();
  const int rounds = panel->Recorder().Rounds();
  EXPECT_TRUE(panel->lbRecord->text().startsWith(QStringLiteral("%1 rounds").arg(rounds)))
      << panel->lbRecord->text().toStdString();

  // Every frame of the run, in the order the trace took them.
  tab->Refresh();
  const TTraceStore& store = tab->Store();
  std::vector<CanFrame> trace;
  for (uint64_t n = store.First(); n < store.End(); ++n) trace.push_back(store.Frame(n));
  std::vector<CanFrame> triggers;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE(round);
    const auto back = ReadBack(RoundFileName(choice.path, round));
    ASSERT_FALSE(back.empty());
    const auto trigger =
        std::find_if(back.begin(), back.end(), [](const CanFrame& f) { return f.id == 0x705; });
    ASSERT_NE(trigger, back.end());
    triggers.push_back(*trigger);
    const auto from = std::find_if(trace.begin(), trace.end(),
                                   [&](const CanFrame& f) { return Same(f, back.front()); });
    ASSERT_NE(from, trace.end());
    // The trace's frames from the first to the last of the file, no more,
    // no fewer, all within the window.
    ASSERT_LE(static_cast<size_t>(trace.end() - from), trace.size());
    ASSERT_GE(static_cast<size_t>(trace.end() - from), back.size());
    for (size_t i = 0; i < back.size(); ++i) {
      ASSERT_TRUE(Same(back[i], from[static_cast<ptrdiff_t>(i)])) << i;
      EXPECT_GE(back[i].timeUs, trigger->timeUs - PreUs) << i;
    }
    // The file ends with the last frame within the time after; the frame
    // before its first (armed since the round before) is outside the time
    // before. The last round was stopped by hand.
    if (round < rounds) {
      EXPECT_LE(back.back().timeUs, trigger->timeUs + PostUs);
      ASSERT_LT(static_cast<size_t>(from - trace.begin()) + back.size(), trace.size());
      EXPECT_GT(from[static_cast<ptrdiff_t>(back.size())].timeUs, trigger->timeUs + PostUs);
    }
    if (round > 1) {
      EXPECT_LT(from[-1].timeUs, trigger->timeUs - PreUs);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(RoundFileName(choice.path, rounds + 1)));

  // The marks: on each trigger's row, and the latest in the status line.
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab->Marks().Placed() >= 2u * rounds; }, 5000))
      << tab->Marks().Placed();
  const QAbstractItemModel& model = *tab->tvTrace->model();
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE(round);
    const auto at = std::find_if(trace.begin(), trace.end(), [&](const CanFrame& f) {
      return Same(f, triggers[static_cast<size_t>(round) - 1]);
    });
    // Whole messages (the demo's J1939 broadcast) have rows of their own
    // among the frames': the frame's row is at or after its place.
    const uint64_t frame = store.First() + static_cast<uint64_t>(at - trace.begin());
    int row = static_cast<int>(at - trace.begin());
    while (row < tab->Rows() && (tab->FrameAtRow(row) != frame || tab->MessageAtRow(row))) ++row;
    ASSERT_LT(row, tab->Rows());
    const QModelIndex cell = model.index(row, 0);
    EXPECT_TRUE(cell.data(Qt::DecorationRole).value<QColor>().isValid());
    EXPECT_TRUE(cell.data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("trigger %1 fired at ").arg(round)))
        << cell.data(Qt::ToolTipRole).toString().toStdString();
  }
  EXPECT_TRUE(tab->lbStatus->text().contains(QStringLiteral("round %1 ended at").arg(rounds)))
      << tab->lbStatus->text().toStdString();

  // The next "Record…" offers the same trigger in the same folder (here
  // cancelled: no name given).
  QTest::mouseClick(btRecord, Qt::LeftButton);
  EXPECT_FALSE(panel->Recorder().Recording());
  EXPECT_EQ(rig.log->recordSuggested.startWhen, choice.startWhen);
  EXPECT_EQ(rig.log->recordSuggested.postS, choice.postS);
  EXPECT_EQ(std::filesystem::path(rig.log->recordSuggested.path).parent_path(),
            std::filesystem::path(rig.dir));
}

// The dialog itself: the trigger's fields count only with "start when", a
// mistake stays in the dialog with its caret, a name without an ending
// takes .blf, and a file typed in that exists is replaced only when the
// user agrees.
TEST(RecordDialog, ChecksBeforeItCloses) {
  const std::string dir = MakeTempFolder("zorvan-record-dialog");
  const std::string taken = (std::filesystem::path(dir) / "taken.asc").string();
  std::ofstream(taken) << "\n";
  struct Case {
    std::string file;
    const char* start;
    const char* stop;
    bool replace;  // the answer to "replace it?"
    bool accepted;
    const char* said;    // the error shown ("" none)
    const char* ending;  // of the choice's path
  };
  const Case cases[] = {
      {dir + "/plain", "", "", false, true, "", "/plain.blf"},
      {dir + "/t.log", "id == 0x7DF", "", false, true, "", "/t.log"},
      {dir + "/t.log", "id >", "", false, false, "Start when:\nid >\n    ^ expected a number", ""},
      {dir + "/t.log", "id > 1", "data[0] ~", false, false, "Stop when:\ndata[0] ~\n", ""},
      {dir + "/t.txt", "", "", false, false, "must end in", ""},
      {taken, "", "", false, false, "", ""},
      {taken, "", "", true, true, "", "/taken.asc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " / " + c.start + " / " + c.stop);
    TRecordChoice initial;
    initial.path = c.file;
    TRecordDialog d(initial, [](const TRecordChoice& x) {
      return QString::fromStdString(CheckRecordChoice(x, nullptr));
    });
    int asked = 0;
    d.ConfirmReplace = [&](const QString&) {
      ++asked;
      return c.replace;
    };
    // Without "start when" the rest of the trigger waits.
    EXPECT_FALSE(d.eeStopWhen->isEnabled());
    EXPECT_FALSE(d.sbPreS->isEnabled());
    d.eeStartWhen->setText(QString::fromLatin1(c.start));
    EXPECT_EQ(d.sbPostS->isEnabled(), *c.start != 0);
    d.eeStopWhen->setText(QString::fromLatin1(c.stop));
    d.sbPostS->setValue(2.5);
    EXPECT_EQ(d.TryAccept(), c.accepted);
    EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(asked, c.file == taken ? 1 : 0);
    EXPECT_EQ(d.lbRecordError->isVisibleTo(&d), *c.said != 0);
    if (*c.said) {
      EXPECT_TRUE(d.lbRecordError->text().contains(QString::fromLatin1(c.said)))
          << d.lbRecordError->text().toStdString();
    }
    if (c.accepted) {
      const TRecordChoice got = d.Choice();
      EXPECT_TRUE(QString::fromStdString(got.path).endsWith(QString::fromLatin1(c.ending)))
          << got.path;
      EXPECT_EQ(got.startWhen, c.start);
      // The time after belongs to a trigger only.
      EXPECT_EQ(got.postS, *c.start ? 2.5 : 0.0);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
