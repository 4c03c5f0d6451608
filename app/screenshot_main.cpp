// zorvan-screenshot OUT.png [--tab can|com|loader|signals] [--ms N]
// Starts the main window offscreen against the in-process simulated adapter,
// connects, lets demo traffic flow, and saves the window as a picture. The
// Signals tab is shown with the demo network's DBC and two signals plotted,
// the plot window below the main window in the same picture.
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/demo_adapter.h"
#include "app/main_window.h"
#include "app/user_prompts.h"
#include "dbc/plot_window.h"
#include "dbc/signals_tab.h"
#include "monitor/mask_editor_window.h"
#include "sim/demo_dbc.h"

namespace {

// No one is there to click a message box away: report on stderr instead.
class TStderrPrompts final : public IUserPrompts {
 public:
  void Error(QWidget*, const QString& title, const QString& text) override {
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
  }
  QString SaveFileName(QWidget*, const QString&) override { return {}; }
};

// The signals plotted in the picture of the Signals tab.
const char* const PlottedKeys[] = {"EngineData.EngineSpeed", "EngineData.ThrottlePosition"};
// The plot below the main window: its height, and the gap between them.
constexpr int PlotShotHeight = 360;
constexpr int ShotGap = 8;
// Longest wait for the demo network's signals to show.
constexpr int RowsWaitMs = 3000;
constexpr int WaitStepMs = 20;

void Wait(int ms) {
  QEventLoop wait;
  QTimer::singleShot(ms, &wait, &QEventLoop::quit);
  wait.exec();
}

// Ticks the plot box of each PlottedKeys row once the rows are there.
bool PlotDemoSignals(Tff& ff) {
  QAbstractItemModel* rows = ff.findChild<QTableView*>(QStringLiteral("tvSignals"))->model();
  int ticked = 0;
  for (int waited = 0; waited < RowsWaitMs && ticked == 0; waited += WaitStepMs) {
    Wait(WaitStepMs);
    for (int r = 0; r < rows->rowCount(); ++r) {
      const QString key = rows->index(r, SigColMessage).data().toString() + QLatin1Char('.') +
                          rows->index(r, SigColSignal).data().toString();
      for (const char* want : PlottedKeys) {
        if (key == QLatin1String(want)) {
          rows->setData(rows->index(r, SigColPlot), Qt::Checked, Qt::CheckStateRole);
          ++ticked;
        }
      }
    }
  }
  return ticked == static_cast<int>(std::size(PlottedKeys));
}

}  // namespace

int main(int argc, char** argv) {
  // Read before any window exists: --help and a mistake need no display.
  const ScreenshotLine cl = ParseScreenshotLine(std::vector<std::string>(argv + 1, argv + argc));
  if (cl.help) {
    std::fputs(ScreenshotUsageText().c_str(), stdout);
    return 0;
  }
  if (!cl.error.empty()) {
    std::fprintf(stderr, "zorvan-screenshot: %s\n\n%s", cl.error.c_str(),
                 ScreenshotUsageText().c_str());
    return ScreenshotExitUsage;
  }
  const char* out = cl.out.c_str();
  const int tab = cl.tab;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication app(argc, argv);
  // A picture for the docs: the default transmit table, none of the user's.
  QTemporaryDir configDir;
  qputenv("ZORVAN_CONFIG_DIR", QFile::encodeName(configDir.path()));
  TAppState state;

  TDemoAdapter sim;
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "zorvan-screenshot: the simulated adapter did not start: %s\n",
                 error.c_str());
    return 1;
  }

  TffOptions options;
  options.extraPorts = {sim.SlavePath()};
  options.keys = std::make_unique<MemoryKeyTree>();  // the simulator's port only
  options.prompts = std::make_unique<TStderrPrompts>();
  if (tab == ScreenshotTabSignals) options.demoDbc = DemoDbcPath;
  Tff ff(state, std::move(options));
  ff.SetMaskEditor(new TFormEditMask(&ff));
  ff.findChild<QCheckBox*>(QStringLiteral("cbDyCanrx"))->setChecked(true);
  ff.findChild<QTabWidget*>(QStringLiteral("TS"))->setCurrentIndex(tab);
  ff.show();
  ff.btConnectClick();
  if (!ff.Connected()) return 1;

  TPlotWindow* plot = nullptr;
  if (tab == ScreenshotTabSignals) {
    if (!PlotDemoSignals(ff)) {
      std::fprintf(stderr, "zorvan-screenshot: the demo network's signals did not show\n");
      return 1;
    }
    plot = ff.findChild<TSignalsTab*>(QStringLiteral("tabSignals"))->PlotWindow();
    plot->resize(ff.width(), PlotShotHeight);
  }

  // A local wait: quitting the application would close the window first.
  Wait(cl.ms);

  QPixmap shot = ff.grab();
  if (plot) {
    // One picture: the main window, the plot window below it.
    const QPixmap plotShot = plot->grab();
    QPixmap both(std::max(shot.width(), plotShot.width()),
                 shot.height() + ShotGap + plotShot.height());
    both.fill(Qt::darkGray);
    QPainter p(&both);
    p.drawPixmap(0, 0, shot);
    p.drawPixmap(0, shot.height() + ShotGap, plotShot);
    p.end();
    shot = both;
  }
  ff.close();
  sim.Stop();
  if (!shot.save(QString::fromLocal8Bit(out), "PNG")) {
    std::fprintf(stderr, "zorvan-screenshot: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
