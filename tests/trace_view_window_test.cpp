// The Trace tab's view, off screen: highlight rules colour the rows drawn
// (first rule wins, a mistaken rule is refused with its caret, a rule
// naming a signal waits for its DBC), the pane under the table decodes the
// selected frame, a find over a large trace runs on a worker with progress
// and lands on its match (or is cancelled and leaves the view alone), and
// the rules are kept for the next start of the window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "dbc/dbc_reader.h"
#include "expr/trace_highlight_editor.h"
#include "expr/trace_signal_pane.h"
#include "expr/trace_tab.h"
#include "link/port_discovery.h"
#include "tests/support/config_dir.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"

namespace {

const char* const Net =
    "VERSION \"\"\n"
    "BU_: Engine Transmission\n"
    "BO_ 192 EngineData: 8 Engine\n"
    " SG_ EngineSpeed : 0|16@1+ (1,0) [0|8000] \"rpm\" Transmission\n"
    " SG_ ThrottlePosition : 16|8@1+ (1,0) [0|100] \"%\" Transmission\n"
    " SG_ EngineAliveCounter : 56|4@1+ (1,0) [0|15] \"\" Transmission\n";

std::shared_ptr<const TDbcDatabase> Db() {
  std::string why;
  auto parsed = ParseDbc(Net, "net.dbc", &why);
  EXPECT_TRUE(parsed) << why;
  return std::make_shared<const TDbcDatabase>(parsed ? std::move(*parsed) : TDbcDatabase{});
}

CanFrame Frame(uint32_t id, int64_t timeUs) {
  CanFrame f;
  f.id = id;
  f.timeUs = timeUs;
  f.len = 8;
  return f;
}

// Identifiers 0x100..0x104 in turn, 1 ms apart.
void Fill(TTraceTab& tab, int frames) {
  for (int n = 0; n < frames; ++n)
    tab.Store().Append(Frame(0x100 + static_cast<uint32_t>(n % 5), 1000LL * n));
  tab.Refresh();
}

QColor Background(const TTraceTab& tab, int row) {
  return tab.tvTrace->model()->index(row, 0).data(Qt::BackgroundRole).value<QColor>();
}

void ChooseColour(TTraceHighlightEditor& e, const char* name) {
  const int i = e.cbColour->findText(QString::fromLatin1(name));
  ASSERT_GE(i, 0) << name;
  e.cbColour->setCurrentIndex(i);
}

TEST(TraceView, HighlightRulesColourRowsFirstRuleWins) {
  TTraceTab tab;
  std::vector<std::vector<THighlightRule>> told;
  tab.OnHighlightsChanged = [&](const std::vector<THighlightRule>& r) { told.push_back(r); };
  tab.resize(1400, 700);
  tab.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
  Fill(tab, 100);
  tab.cbFollow->setChecked(false);
  tab.tvTrace->scrollToTop();
  TTraceHighlightEditor& e = *tab.highlightEditor;

  e.eeRule->setText("id == 0x102");
  ChooseColour(e, "Yellow");
  QTest::mouseClick(e.btAdd, Qt::LeftButton);
  e.eeRule->setText("id >= 0x102 and id <= 0x103");
  ChooseColour(e, "Blue");
  QTest::mouseClick(e.btAdd, Qt::LeftButton);
  ASSERT_EQ(tab.HighlightRules().size(), 2u);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told.back(), tab.HighlightRules());
  const QColor yellow = QColor::fromRgb(tab.HighlightRules()[0].rgb);
  const QColor blue = QColor::fromRgb(tab.HighlightRules()[1].rgb);
  EXPECT_NE(yellow, blue);
  for (int r = 0; r < 20; ++r) {
    const QColor want = r % 5 == 2 ? yellow : r % 5 == 3 ? blue : QColor();
    EXPECT_EQ(Background(tab, r), want) << r;
  }
  // As drawn: the middle of row 2's first cell is the rule's colour.
  tab.tvTrace->clearSelection();
  const QImage shot = tab.tvTrace->viewport()->grab().toImage();
  const int h = tab.tvTrace->verticalHeader()->defaultSectionSize();
  EXPECT_EQ(QColor(shot.pixel(3, 2 * h + h / 2)), yellow);
  EXPECT_NE(QColor(shot.pixel(3, 1 * h + h / 2)), yellow);

  // A mistake is shown with its caret and not taken.
  e.eeRule->setText("id >");
  QTest::mouseClick(e.btAdd, Qt::LeftButton);
  EXPECT_TRUE(e.lbMistake->isVisible());
  EXPECT_TRUE(e.lbMistake->text().contains("^")) << e.lbMistake->text().toStdString();
  EXPECT_EQ(tab.HighlightRules().size(), 2u);
  EXPECT_EQ(told.size(), 2u);

  // The blue rule first: now it wins on 0x102 too.
  QTest::mouseClick(e.lbRules->viewport(), Qt::LeftButton, {},
                    e.lbRules->visualItemRect(e.lbRules->item(1)).center());
  EXPECT_EQ(e.lbRules->currentRow(), 1);
  EXPECT_EQ(e.eeRule->text(), "id >= 0x102 and id <= 0x103");
  QTest::mouseClick(e.btUp, Qt::LeftButton);
  EXPECT_FALSE(e.lbMistake->isVisible());
  EXPECT_EQ(Background(tab, 2), blue);
  // Changed in place: the selected rule takes the box's text and colour.
  e.eeRule->setText("id == 0x104");
  ChooseColour(e, "Green");
  QTest::mouseClick(e.btChange, Qt::LeftButton);
  ASSERT_EQ(tab.HighlightRules().size(), 2u);
  EXPECT_EQ(tab.HighlightRules()[0].expr, "id == 0x104");
  EXPECT_EQ(Background(tab, 2), yellow);
  EXPECT_EQ(Background(tab, 3), QColor());
  EXPECT_EQ(Background(tab, 4), QColor::fromRgb(tab.HighlightRules()[0].rgb));
  QTest::mouseClick(e.btRemove, Qt::LeftButton);
  ASSERT_EQ(tab.HighlightRules().size(), 1u);
  EXPECT_EQ(Background(tab, 4), QColor());
  EXPECT_EQ(told.back(), tab.HighlightRules());

  // Rows far down a larger trace are coloured as they come into view.
  Fill(tab, 200000);
  tab.tvTrace->scrollToBottom();
  const int last = tab.Rows() - 1;
  const CanFrame f = tab.Store().Frame(*tab.FrameAtRow(last));
  EXPECT_EQ(Background(tab, last), f.id == 0x102 ? yellow : QColor());
}

TEST(TraceView, SignalPaneDecodesTheSelectedFrameAndRulesWaitForTheirDbc) {
  TTraceTab tab;
  tab.resize(1400, 700);
  tab.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
  CanFrame engine = Frame(192, 0);
  engine.data[0] = 0xDC;  // 1500 rpm
  engine.data[1] = 0x05;
  engine.data[2] = 40;
  engine.data[7] = 0x07;
  tab.Store().Append(engine);
  tab.Store().Append(Frame(0x123, 1000));
  // A rule that names a signal, kept from a run with the DBC open: shown
  // but not applied until the DBC is open again.
  tab.SetHighlightRules({{"EngineData.EngineSpeed > 1000", 0xFFB8B8}});
  tab.Refresh();
  EXPECT_EQ(Background(tab, 0), QColor());
  EXPECT_FALSE(tab.highlightEditor->lbRules->item(0)->toolTip().isEmpty());

  tab.tvTrace->setCurrentIndex(tab.tvTrace->model()->index(0, 0));
  EXPECT_TRUE(tab.signalPane->lbMessage->text().contains("No DBC"))
      << tab.signalPane->lbMessage->text().toStdString();

  const auto db = Db();
  tab.CurrentDatabase = [db] { return db; };
  tab.Refresh();
  EXPECT_EQ(Background(tab, 0), QColor::fromRgb(0xFFB8B8));
  EXPECT_TRUE(tab.highlightEditor->lbRules->item(0)->toolTip().isEmpty());
  const QTreeWidget& pane = *tab.signalPane->tvSignals;
  EXPECT_EQ(tab.signalPane->lbMessage->text(), "EngineData (0C0)");
  ASSERT_EQ(pane.topLevelItemCount(), 3);
  const QStringList want[] = {{"EngineSpeed", "1500", "rpm", "1500"},
                              {"ThrottlePosition", "40", "%", "40"},
                              {"EngineAliveCounter", "7", "", "7"}};
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(pane.topLevelItem(i)->text(c), want[i][c]) << i << "," << c;

  tab.tvTrace->setCurrentIndex(tab.tvTrace->model()->index(1, 0));
  EXPECT_EQ(pane.topLevelItemCount(), 0);
  EXPECT_TRUE(tab.signalPane->lbMessage->text().contains("no message"))
      << tab.signalPane->lbMessage->text().toStdString();

  // The frame leaves the trace: the pane says so instead of decoding another.
  tab.tvTrace->setCurrentIndex(tab.tvTrace->model()->index(0, 0));
  tab.cbPause->setChecked(true);
  tab.ClearTrace();
  EXPECT_EQ(pane.topLevelItemCount(), 0);
}

TEST(TraceView, LargeFindRunsOnAWorkerAndCanBeCancelled) {
  TTraceTab tab;
  tab.resize(1400, 700);
  tab.show();
  const int frames = static_cast<int>(FindOnThreadFrames) + 50000;
  const int early = 1000, late = frames - 10;
  for (int n = 0; n < frames; ++n) {
    const uint32_t id = n == early || n == late ? 0x7DF : 0x100 + static_cast<uint32_t>(n % 5);
    tab.Store().Append(Frame(id, 1000LL * n));
  }
  tab.Refresh();
  ASSERT_EQ(tab.Rows(), frames);
  tab.tvTrace->setCurrentIndex(tab.tvTrace->model()->index(0, 0));

  const struct {
    const char* expr;
    bool forward;
    int want;
  } steps[] = {
      {"id == 0x7DF", true, early},
      {"id == 0x7DF", true, late},
      {"id == 0x7DF", false, early},
      {"id == 0x7DF and dt > 0", false, late},  // from the end: the first has no dt
  };
  for (const auto& s : steps) {
    if (s.want == late && !s.forward)
      tab.tvTrace->setCurrentIndex(tab.tvTrace->model()->index(frames - 1, 0));
    tab.eeFind->setText(s.expr);
    ASSERT_TRUE(s.forward ? tab.FindNext() : tab.FindPrevious()) << s.expr;
    EXPECT_TRUE(tab.FindRunning());
    EXPECT_TRUE(tab.btCancelFind->isVisible());
    EXPECT_TRUE(tab.lbStatus->text().contains("finding")) << tab.lbStatus->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.FindRunning(); }, 10000));
    EXPECT_EQ(tab.CurrentRow(), s.want) << s.expr;
    EXPECT_FALSE(tab.btCancelFind->isVisible());
  }

  // Cancelled: the view stays where it was, now and when the worker would
  // have ended.
  const int at = tab.CurrentRow();
  tab.eeFind->setText("id == 0x7FF and dt > 0");
  ASSERT_TRUE(tab.FindNext());
  QTest::mouseClick(tab.btCancelFind, Qt::LeftButton);
  EXPECT_FALSE(tab.FindRunning());
  EXPECT_TRUE(tab.lbStatus->text().contains("cancelled")) << tab.lbStatus->text().toStdString();
  QTest::qWait(3 * TraceViewRefreshMs);
  EXPECT_EQ(tab.CurrentRow(), at);
  // One that finds nothing says so.
  tab.eeFind->setText("id == 0x7FF");
  ASSERT_TRUE(tab.FindNext());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.FindRunning(); }, 10000));
  EXPECT_EQ(tab.CurrentRow(), at);
  EXPECT_TRUE(tab.lbStatus->text().contains("no match")) << tab.lbStatus->text().toStdString();
}

TEST(TraceView, HighlightRulesKeptForTheNextStart) {
  ScopedConfigDir config;
  const std::vector<THighlightRule> want = {{"id == 0x7DF", 0xFFF2A8},
                                            {"data ~ \"12 ?? 34\" or id == 1", 0xB9D9FF}};
  for (int run = 0; run < 2; ++run) {
    TAppState state;
    TffOptions o;
    o.keys = std::make_unique<MemoryKeyTree>();
    auto log = std::make_shared<PromptLog>();
    o.prompts = std::make_unique<TFakePrompts>(log);
    Tff ff(state, std::move(o));
    auto* tab = Child<TTraceTab>(ff, "tabTrace");
    ASSERT_TRUE(tab);
    if (run == 0) {
      EXPECT_TRUE(tab->HighlightRules().empty());
      TTraceHighlightEditor& e = *tab->highlightEditor;
      for (const auto& r : want) {
        e.eeRule->setText(QString::fromStdString(r.expr));
        ChooseColour(e, r.rgb == 0xFFF2A8 ? "Yellow" : "Blue");
        ASSERT_TRUE(e.AddRule()) << r.expr;
      }
    }
    EXPECT_EQ(tab->HighlightRules(), want) << "run " << run;
    EXPECT_TRUE(log->errors.isEmpty()) << log->errors.join('\n').toStdString();
  }
}

}  // namespace
