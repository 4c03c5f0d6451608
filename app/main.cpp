// Program entry: the process-wide state first, then the main window (which
// runs its start-up), then the mask editor window, hidden; the message loop
// runs until the main window closes.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "monitor/mask_editor_window.h"
#ifdef ZORVAN_HAVE_SIM
#include "app/demo_adapter.h"
#include "sim/demo_dbc.h"
#endif

int main(int argc, char** argv) {
  // --help needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(UsageText("zorvan-scanner").c_str(), stdout);
      return 0;
    }
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zorvan-scanner"));

  std::vector<std::string> args;
  const QStringList qargs = QApplication::arguments();
  for (qsizetype i = 1; i < qargs.size(); ++i) args.push_back(qargs[i].toStdString());
  const CommandLine cl = ParseCommandLine(args);
  if (!cl.error.empty()) {
    std::fprintf(stderr, "zorvan-scanner: %s\n\n%s", cl.error.c_str(),
                 UsageText("zorvan-scanner").c_str());
    return 2;
  }

  TAppState state;
  TffOptions options;
  options.extraPorts = cl.ports;

  // Demo mode: the simulated adapter serves a pseudo-terminal in this
  // process and its port is offered (and preselected) like an adapter's.
#ifdef ZORVAN_HAVE_SIM
  std::unique_ptr<TDemoAdapter> sim;
  if (cl.demo) {
    sim = std::make_unique<TDemoAdapter>();
    std::string error;
    if (sim->Start(&error)) {
      options.extraPorts.push_back(sim->SlavePath());
      options.demoDbc = DemoDbcPath;
    } else {
      QMessageBox::critical(nullptr, QString::fromLatin1(AppTitle),
                            QStringLiteral("The simulated adapter could not start:\n%1")
                                .arg(QString::fromLocal8Bit(error.c_str())));
      sim.reset();
    }
  }
#else
  if (cl.demo) {
    QMessageBox::critical(nullptr, QString::fromLatin1(AppTitle),
                          QStringLiteral("This build has no simulated adapter."));
  }
#endif

  Tff ff(state, std::move(options));
  // The mask editor: created after the main window, hidden until a click on
  // a row's decoded column opens it.
  auto* maskEditor = new TFormEditMask(&ff);
  ff.SetMaskEditor(maskEditor);
  ff.show();
  return QApplication::exec();
}
