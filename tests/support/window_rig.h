// WindowRig: the real main window as an offscreen window test drives it. A
// config folder of its own (the window loads and saves its transmit table
// and the kept DBC there), the dialogs answered from a script (log), the
// port list from memory instead of the system, and, when asked, the
// simulated adapter on a pseudo-terminal with its port in the window's list.
//
//   WindowRig rig;                       // the demo bus; WindowRig(std::nullopt): none
//   rig.Open("tabSignals");              // made, shown, that tab in front
//   ASSERT_TRUE(rig.Connect()) << rig.Errors();
//
// A test's own rig derives from it and adds what only that test reads.
#pragma once

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/main_window.h"
#include "link/port_discovery.h"
#include "sim/adapter_sim.h"
#include "tests/support/config_dir.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/find_child.h"

class WindowRig {
 public:
  static SimConfig Demo() { return SimConfig{}; }
  static SimConfig Quiet() {
    SimConfig c;
    c.profile = SimProfile::Quiet;
    return c;
  }

  // The simulator started with simConfig; none for a window without an
  // adapter (offline files, the window's own controls).
  explicit WindowRig(std::optional<SimConfig> simConfig = Demo()) {
    if (!simConfig) return;
    sim = std::make_unique<AdapterSim>(std::move(*simConfig));
    std::string error;
    started = sim->Start(&error);
    EXPECT_TRUE(started) << error;
  }
  // The window goes before the adapter it talks to.
  ~WindowRig() {
    ff.reset();
    if (sim) sim->Stop();
  }
  WindowRig(const WindowRig&) = delete;
  WindowRig& operator=(const WindowRig&) = delete;

  // Makes the window, not shown: the simulator's port in its list, the
  // port list from memory, the dialogs scripted; adjust changes the options
  // further. A window made before is closed first, so a second call is the
  // program's next start (what the first kept, the second finds).
  Tff& Make(const std::function<void(TffOptions&)>& adjust = {}) {
    ff.reset();
    TffOptions o;
    if (sim) o.extraPorts = {sim->SlavePath()};
    o.keys = std::make_unique<MemoryKeyTree>();
    o.prompts = std::make_unique<TFakePrompts>(log);
    if (adjust) adjust(o);
    ff = std::make_unique<Tff>(state, std::move(o));
    return *ff;
  }

  // Make, then the tab named tab (its object name) in front, then shown.
  Tff& Open(const char* tab = nullptr, const std::function<void(TffOptions&)>& adjust = {}) {
    Make(adjust);
    if (tab) Child<QTabWidget>(*ff, "TS")->setCurrentWidget(Child<QWidget>(*ff, tab));
    ff->show();
    return *ff;
  }

  // Picks the simulator's port in the list and clicks Connect, as a user
  // does; whether the window is connected then (if not, Errors() says why).
  bool Connect() {
    auto* ports = Child<QListWidget>(*ff, "lbCOMs");
    const QString port = QString::fromStdString(sim ? sim->SlavePath() : std::string());
    const auto items = sim ? ports->findItems(port, Qt::MatchContains) : QList<QListWidgetItem*>();
    EXPECT_FALSE(items.isEmpty()) << "the simulator's port is not in the list: "
                                  << port.toStdString();
    if (items.isEmpty()) return false;
    ports->setCurrentItem(items.first());
    QTest::mouseClick(Child<QPushButton>(*ff, "btConnect"), Qt::LeftButton);
    return ff->Connected();
  }

  // The errors the window showed, one a line: a failed check's message.
  std::string Errors() const { return log->errors.join(QLatin1Char('\n')).toStdString(); }

  ScopedConfigDir config;  // first: the window reads it as it is made
  std::unique_ptr<AdapterSim> sim;
  bool started = false;  // the simulator is running
  std::shared_ptr<PromptLog> log = std::make_shared<PromptLog>();
  TAppState state;
  std::unique_ptr<Tff> ff;
};
