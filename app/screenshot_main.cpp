// zorvan-screenshot OUT.png [--tab can|com|loader] [--ms N]
// Starts the main window offscreen against the in-process simulated adapter,
// connects, lets demo traffic flow, and saves the window as a picture.
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app_state.h"
#include "app/demo_adapter.h"
#include "app/main_window.h"
#include "app/user_prompts.h"
#include "monitor/mask_editor_window.h"

namespace {

// No one is there to click a message box away: report on stderr instead.
class TStderrPrompts final : public IUserPrompts {
 public:
  void Error(QWidget*, const QString& title, const QString& text) override {
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
  }
  QString SaveFileName(QWidget*, const QString&) override { return {}; }
};

int Usage() {
  std::fputs("Usage: zorvan-screenshot OUT.png [--tab can|com|loader] [--ms N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const char* out = argv[1];
  int tab = 0;
  int ms = 2000;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tab") == 0 && i + 1 < argc) {
      const char* t = argv[++i];
      tab = std::strcmp(t, "com") == 0 ? 1 : std::strcmp(t, "loader") == 0 ? 2 : 0;
    } else if (std::strcmp(argv[i], "--ms") == 0 && i + 1 < argc) {
      ms = std::atoi(argv[++i]);
    } else {
      return Usage();
    }
  }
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
  Tff ff(state, std::move(options));
  ff.SetMaskEditor(new TFormEditMask(&ff));
  ff.findChild<QCheckBox*>(QStringLiteral("cbDyCanrx"))->setChecked(true);
  ff.findChild<QTabWidget*>(QStringLiteral("TS"))->setCurrentIndex(tab);
  ff.show();
  ff.btConnectClick();
  if (!ff.Connected()) return 1;

  // A local loop: quitting the application would close the window first.
  QEventLoop wait;
  QTimer::singleShot(ms, &wait, &QEventLoop::quit);
  wait.exec();

  const QPixmap shot = ff.grab();
  ff.close();
  sim.Stop();
  if (!shot.save(QString::fromLocal8Bit(out), "PNG")) {
    std::fprintf(stderr, "zorvan-screenshot: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
