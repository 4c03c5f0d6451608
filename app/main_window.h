// Tff: the main window. The left panel with the connection state and the
// RX/TX indicators, and the tabs "CAN" (received and transmit grids), "COM"
// (ports, adapter settings, consoles) and "Zorvan Loader". It shows core
// state and forwards events: the tick is TPollLoop, the connect sequence
// ConfigureAdapter, the port list CheckPorts, the log file WriteConsoleLog.
#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/poll_loop.h"
#include "app/user_prompts.h"
#include "app/window_pump.h"
#include "link/port_discovery.h"
#include "link/tx_sink.h"
#include "loader/boot_proto.h"
#include "loader/hex_reader.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTimer;
class QFrame;
class TStringGrid;
class TFormEditMask;
class TLoaderTab;

inline constexpr char AppTitle[] = "CAN tool for Mirelt Configurator";
inline constexpr char DesignCaption[] = "Zorvan Scanner";
inline constexpr char WebAddress[] = "https://zorvan-scanner.example.org";
inline constexpr int ClientWidth = 873;
inline constexpr int ClientHeight = 526;
inline constexpr int LeftPanelWidth = 97;
inline constexpr char LogFilter[] = "TXT (*.txt)";  // "TXT | *.txt"

struct TffOptions {
  // Ports given on the command line (and the demo port), listed as adapter
  // ports after the discovered ones.
  std::vector<std::string> extraPorts;
  // Where the port list comes from; the system's ports when null.
  std::unique_ptr<IKeySource> keys;
  // Dialogs; the real ones when null.
  std::unique_ptr<IUserPrompts> prompts;
};

class Tff final : public QWidget, public IPollSink, public ITxSink, public IPollStages {
  Q_OBJECT

 public:
  Tff(TAppState& state, TffOptions options, QWidget* parent = nullptr);
  ~Tff() override;

  // Start-up and shut-down.
  void FormCreate();
  void FormClose();

  // Left panel and COM tab.
  void btConnectClick();
  void btDisconnectClick();
  void btSSpeedClick();
  void btCheckPortsClick();
  void lbCOMsClick();
  void cbTimeStampClick();
  void cb_TERM1ONClick();
  void cb_TERM2ONClick();
  void btTxMyStrClick();
  void btClearCOMTXClick();
  void btClearCOMRXClick();
  void bt_wrRTClick();
  void Label14Click();

  // CAN tab.
  void FitLastCol();
  void sgRxMouseDown(Qt::MouseButton button, QPoint pos);
  void btClearSgRxClick();

  void Timer1Timer();
  void IdleProc();

  bool Connected() const { return connected_; }
  TPollLoop& PollLoop() { return poll_; }
  // The mask editor, created hidden after the window (see main).
  void SetMaskEditor(TFormEditMask* editor) { maskEditor_ = editor; }

  // IPollSink
  PollSwitches Switches() const override;
  void ShowRates(int32_t rxLines, int32_t txLines) override;
  void ConsoleLine(std::string_view line) override;
  void TickDone() override;
  void RxIndicator(IndicatorColour colour) override;
  IndicatorColour RxIndicatorColour() const override { return rxColour_; }
  IndicatorColour TxIndicatorColour() const override { return txColour_; }
  // IPollSink and ITxSink
  void TxIndicator(IndicatorColour colour) override;
  // ITxSink
  void TxConsoleLine(std::string_view text) override;
  // IRxGrid (the received grid, through the poll loop)
  void SetRowCount(int rows) override;
  void SetCell(int col, int row, std::string_view text) override;
  // IPollStages: the loader's lock step and reply capture.
  bool LockRunActive() const override;
  void LockStep() override;
  void CaptureReply(const T_CANMSG& row) override;
  void RefreshTxCounts() override {}

  // Controls, named as the handlers and tests know them.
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
  QTabWidget* TS;
  QWidget* tabCAN;
  QWidget* tabCOM;
  QWidget* tabZorvan;
  // CAN tab
  QSplitter* Splitter1;
  TStringGrid* sgRx;
  QCheckBox* cb_RxEn;
  QPushButton* btClearSgRx;
  TStringGrid* sgTx;
  QCheckBox* cb_TxEn;
  QPushButton* btCopyTx;
  QPushButton* btDelTx;
  QPushButton* bt_TX;
  QPushButton* bt_Ncan;
  QLineEdit* ee_ID;
  QLineEdit* ee_Data;
  QSpinBox* se_Time;
  QSpinBox* se_DLC;
  QLabel* Label2;
  QCheckBox* cb_Ex;
  QPushButton* btUpd;
  // COM tab
  QListWidget* lbCOMs;
  QPushButton* btCheckPorts;
  QListWidget* lbSpeed;
  QPushButton* btSSpeed;
  QLabel* Label4;
  QCheckBox* cb_TERM1ON;
  QCheckBox* cb_TERM2ON;
  QCheckBox* cbTimeStamp;
  QGroupBox* GroupBox1;
  QRadioButton* rb_format0;
  QRadioButton* rb_formatXL;
  QPlainTextEdit* mTx;
  QCheckBox* cbDyCOMtx;
  QPushButton* btClearCOMTX;
  QLineEdit* etx1;
  QPushButton* btTxMyStr;
  QCheckBox* cbCR;
  QPlainTextEdit* me1;
  QCheckBox* cbDyCOMrx;
  QCheckBox* cbDyCanrx;
  QCheckBox* cbFormatCAN;
  QPushButton* btClearCOMRX;
  QPushButton* bt_wrRT;
  // Zorvan Loader tab: the loader's controls, and the about block below them
  TLoaderTab* loaderTab;
  QLabel* Label12;
  QLabel* Label13;
  QLabel* Label15;
  QLabel* Label14;
  QWidget* Image1;
  QTimer* Timer1;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void BuildLeftPanel();
  QWidget* BuildCanTab();
  QWidget* BuildComTab();
  QWidget* BuildLoaderTab();
  QWidget* BuildAboutBlock();
  void WireHandlers();
  void SetIndicator(QLineEdit* box, IndicatorColour colour);
  void ShowDisconnectedState();
  void ShowOpenFailed(const QString& reason);
  void AdapterLost();
  // Starts a short timer when an indicator is still lit, so it fades even
  // when no further event wakes the loop.
  void ArmFade();

  TAppState& state_;
  std::vector<std::string> extraPorts_;
  std::unique_ptr<IKeySource> keys_;
  std::unique_ptr<IUserPrompts> prompts_;
  TPollLoop poll_;
  // The bootloader client: the image, the command link and the waits.
  std::unique_ptr<THexImage> hex_;
  TComLink bootLink_;
  TWindowPump pump_;
  TBootClient boot_;
  TFormEditMask* maskEditor_ = nullptr;
  std::vector<std::string> portEntries_;
  QStringList pendingConsole_;
  IndicatorColour rxColour_ = IndicatorColour::Menu;
  IndicatorColour txColour_ = IndicatorColour::Menu;
  QTimer* fadeTimer_;
  bool connected_ = false;
  bool shownOnce_ = false;
  bool inTick_ = false;
  QString connectedPort_;
};
