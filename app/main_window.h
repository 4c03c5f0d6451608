// Tff: the main window. The left panel with the connection state, the RX/TX
// indicators, the rates and each channel's bus load; and the subsystems'
// panels it composes and wires: the "CAN" tab's received grid TRxPanel (which
// the poll loop writes rows into) and transmit area TTransmitPanel (with the
// cyclic sender TRxThread), the "COM" tab TComTab (ports, adapter settings,
// consoles), the "Zorvan Loader" tab TLoaderTab with the about block, the
// "Signals" tab TSignalsTab (with its frame tap and the kept DBC file), the
// "Diagnostics" tab TDiagTab (its session a frame tap, its waits the pump's),
// the "Trace" tab TTraceTab (every frame, with its frame and send taps), and
// the recordings' row TTracePanel above the tabs (record, open offline,
// replay; an offline play's rules are TOfflineSession's).
// It shows core state and forwards events: the connection, its poll tick and
// connect sequence are TConnection's.
#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/offline_session.h"
#include "app/poll_loop.h"
#include "app/user_prompts.h"
#include "app/window_pump.h"
#include "link/port_discovery.h"
#include "link/tx_sink.h"
#include "loader/boot_proto.h"
#include "loader/hex_reader.h"
#include "loader/loader_stages.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QFrame;
class TAboutBlock;
class TComTab;
class TFormEditMask;
class TLoaderTab;
class TRxPanel;
class TSignalsTab;
class TDiagTab;
class TWindowDiagLink;
class TTraceTab;
class TTracePanel;
class TTransmitPanel;
class TRxThread;
class ITxUserStore;

inline constexpr char DesignCaption[] = "Zorvan Scanner";
inline constexpr int ClientWidth = 873;
inline constexpr int ClientHeight = 526;
inline constexpr int LeftPanelWidth = 97;

struct TffOptions {
  // Ports given on the command line (and the demo port), listed as adapter
  // ports after the discovered ones.
  std::vector<std::string> extraPorts;
  // Where the port list comes from; the system's ports when null.
  std::unique_ptr<IKeySource> keys;
  // Dialogs; the real ones when null.
  std::unique_ptr<IUserPrompts> prompts;
  // Demo mode: the DBC file the Signals tab opens when none is kept from
  // an earlier run (the simulator's demo network), so its signals show at once.
  std::string demoDbc;
};

class Tff final : public QWidget, public IPollSink, public ITxSink, public IOfflineView {
  Q_OBJECT

 public:
  Tff(TAppState& state, TffOptions options, QWidget* parent = nullptr);
  ~Tff() override;

  // Start-up and shut-down.
  void FormCreate();
  void FormClose();

  // Left panel.
  void btConnectClick();
  void btDisconnectClick();
  void Label14Click();

  void Timer1Timer();
  void IdleProc();

  bool Connected() const { return state_.conn.Connected(); }
  TPollLoop& PollLoop() { return state_.conn.PollLoop(); }
  // The mask editor, created hidden after the window (see main).
  void SetMaskEditor(TFormEditMask* editor);

  // IPollSink
  PollSwitches Switches() const override;
  void ShowRates(int32_t rxLines, int32_t txLines) override;
  void ShowDropped(int32_t lines) override;
  void ShowLoad(const BusLoadPercent& percent) override;
  void ConsoleLine(std::string_view line) override;
  void TickDone() override;
  void RxIndicator(IndicatorColour colour) override;
  // ITxSink
  void TxIndicator(IndicatorColour colour) override;
  void TxConsoleLine(std::string_view text) override;
  void TxStall(bool stalled) override;
  // IOfflineView
  void RunPollTimer(bool run) override;
  void ShowOffline(bool playing) override;
  void RestartSignals() override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  // Controls, named as the handlers know them; tests find them by object
  // name.
  QFrame* Panel6;
  QLabel* Label1;
  QPushButton* btConnect;
  QLabel* Label3;
  QPushButton* btDisconnect;
  QLineEdit* eeRx;
  QLineEdit* eeTx;
  QLabel* lb_RxSpeed;
  QLabel* lb_TxSpeed;
  QLabel* Label5;
  QLabel* lb_Load1;  // each channel's bus load, once a second
  QLabel* lb_Load2;
  QLabel* LabelLoad;
  QLabel* lb_Adapter;    // what Connect found the adapter to speak (FD, listen only)
  QLabel* lb_BusStatus;  // the adapter's error flags and their changes, once a second
  QTabWidget* TS;
  QWidget* tabCAN;
  QWidget* tabCOM;
  QWidget* tabZorvan;
  // CAN tab
  QSplitter* Splitter1;
  TRxPanel* rxPanel;        // sgRx with "Display" and "Clear"
  TTransmitPanel* txPanel;  // sgTx, its buttons and the editor row
  // COM tab: ports, adapter settings, consoles
  TComTab* comTab;
  // Zorvan Loader tab: the loader's controls, and the about block below them
  TLoaderTab* loaderTab;
  TAboutBlock* aboutBlock;
  // Signals tab
  QWidget* tabSignals;
  TSignalsTab* signalsTab;
  // Diagnostics tab
  TDiagTab* diagTab;
  // Trace tab
  QWidget* tabTrace;
  TTraceTab* traceTab;
  QTimer* Timer1;
  // Above the tabs: record, open offline, replay.
  TTracePanel* tracePanel;

  void BuildLeftPanel();
  QWidget* BuildCanTab();
  TComTab* BuildComTab(std::vector<std::string> extraPorts);
  QWidget* BuildLoaderTab();
  QWidget* BuildSignalsTab();
  QWidget* BuildDiagTab();
  QWidget* BuildTraceTab();
  // Start-up of the Signals tab: the DBC file kept from the last run, or in
  // demo mode the demo network's.
  void StartSignalsTab();
  void WireHandlers();
  // The recordings' row: made, wired to the poll loop, the port and the
  // dialogs, and unwired before the window goes.
  TTracePanel* BuildTracePanel();
  void WireTracePanel();
  void UnwireTracePanel();
  void SetIndicator(QLineEdit* box, IndicatorColour colour);
  void ShowDisconnectedState();
  // The rates and bus loads as they read before the first second.
  void ShowNoReadings();
  void ShowOpenFailed(const QString& reason);
  // "Find" beside the bit-rate box: the bit-rate search on the chosen port,
  // through the window's pump (the window keeps drawing); the rate found is
  // selected.
  void FindBitRate();
  // The adapter's status in the left panel, as the connection keeps it.
  void ShowBusStatus();
  void AdapterLost();
  // Starts a short timer when a lamp is still lit, so it fades even
  // when no further event wakes the loop.
  void ArmFade();

  TAppState& state_;
  std::unique_ptr<IKeySource> keys_;
  std::unique_ptr<IUserPrompts> prompts_;
  std::string demoDbc_;
  // The bootloader client: the image, the command link and the waits, and
  // its stages of the poll tick.
  std::unique_ptr<THexImage> hex_;
  TComLink bootLink_;
  TWindowPump pump_;
  TBootClient boot_;
  std::unique_ptr<TLoaderStages> loaderStages_;
  // The Diagnostics tab's frames and waits.
  std::unique_ptr<TWindowDiagLink> diagLink_;
  std::unique_ptr<ITxUserStore> txStore_;
  // Created suspended by FormCreate; runs between Connect and Disconnect.
  std::unique_ptr<TRxThread> txThread_;
  // Only a table that start-up loaded may replace the stored one.
  bool txLoaded_ = false;
  // A recording played offline in the adapter's place.
  TOfflineSession offline_;
  QTimer* fadeTimer_;
  bool shownOnce_ = false;
  bool inTick_ = false;
  // The bit-rate search is running; a close stops it at its next rate.
  bool searching_ = false;
  bool closing_ = false;

  // One poll tick unless one is running already; says whether it ran.
  bool RunTick();
};
