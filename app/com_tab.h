// TComTab: the main window's "COM" tab. The port list ("CheckPorts"), the
// bus bit rate ("SetSpeed"), the terminators, time stamps and line format
// that Connect sends, and the two consoles: what went out (mTx, with a line
// of the user's own to send) and what came in (me1, with its switches and
// "Save LOG to File"). The window reads the choices at Connect, hands the
// tab the poll tick's console lines and the port's sent lines, and shows the
// chosen port in its left panel.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/adapter_config.h"
#include "app/poll_loop.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/port_discovery.h"

class IUserPrompts;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class TConsoleView;

inline constexpr char LogFilter[] = "TXT (*.txt)";  // "TXT | *.txt"

class TComTab final : public QWidget {
  Q_OBJECT

 public:
  // port, clock, keys and prompts outlive the tab. extraPorts: the ports of
  // the command line (and the demo's), listed after the discovered ones.
  TComTab(TComPort& port, IClock& clock, IKeySource& keys, std::vector<std::string> extraPorts,
          IUserPrompts& prompts, QWidget* parent = nullptr);

  // What the window shows of the port list: the port label's caption, and
  // that a port can be connected.
  std::function<void(const QString& caption)> OnPortCaption;
  std::function<void()> OnConnectable;
  // "Find" beside the bit-rate box: the window runs the bit-rate search.
  std::function<void()> OnFindRate;

  // Start-up: the default bit rate chosen, the ports listed.
  void StartUp();
  // The port of the chosen entry; none when nothing is chosen.
  std::optional<std::string> SelectedPort() const;
  // What Connect sends, as the controls stand.
  AdapterSettings Settings() const;
  // The chosen bit rate's index into SpeedItems; -1: none.
  int SpeedIndex() const;
  // The port list can be changed only while disconnected.
  void EnablePortChoice(bool enabled);
  // The console switches of a poll tick ("Display" is the received panel's).
  void ReadSwitches(PollSwitches& s) const;

  // Lines for the receive console, batched per tick: the strings are reused.
  void ConsoleLine(std::string_view line);
  void TickDone();
  // A line the port sent (its trailing CR is the line break).
  void TxConsoleLine(std::string_view text);

  // Handlers.
  void btCheckPortsClick();
  void lbCOMsClick();
  void btSSpeedClick();
  void cbTimeStampClick();
  void cb_TERM1ONClick();
  void cb_TERM2ONClick();
  void btTxMyStrClick();
  void btClearCOMTXClick();
  void btClearCOMRXClick();
  void bt_wrRTClick();

  // Controls, named as the handlers know them; tests find them by name.
  QListWidget* lbCOMs;
  QPushButton* btCheckPorts;
  QListWidget* lbSpeed;
  QPushButton* btSSpeed;
  QPushButton* btFindRate;
  QCheckBox* cbCanFd;
  QComboBox* cbDataRate;
  QCheckBox* cbBusStatus;
  QCheckBox* cbListenOnly;
  QLabel* Label4;
  QCheckBox* cb_TERM1ON;
  QCheckBox* cb_TERM2ON;
  QCheckBox* cbTimeStamp;
  QGroupBox* GroupBox1;
  QRadioButton* rb_format0;
  QRadioButton* rb_formatXL;
  TConsoleView* mTx;
  QCheckBox* cbDyCOMtx;
  QPushButton* btClearCOMTX;
  QLineEdit* etx1;
  QPushButton* btTxMyStr;
  QCheckBox* cbCR;
  TConsoleView* me1;
  QCheckBox* cbDyCOMrx;
  QCheckBox* cbDyCanrx;
  QCheckBox* cbFormatCAN;
  QPushButton* btClearCOMRX;
  QPushButton* bt_wrRT;

 private:
  void Build();
  void Wire();

  TComPort& port_;
  IClock& clock_;
  IKeySource& keys_;
  std::vector<std::string> extraPorts_;
  IUserPrompts& prompts_;
  std::vector<std::string> portEntries_;
  // A tick's console lines; the strings are reused from tick to tick.
  std::vector<std::string> pendingConsole_;
  size_t pendingCount_ = 0;
};
