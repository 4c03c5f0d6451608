// TLoaderTab: the "Zorvan Loader" tab's controls (memo mMon, the buttons, the
// time-limit and block-number boxes, the instructions, the hidden buttons)
// and their wiring to TLoaderOps. The tab is the operations' ILoaderView.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "loader/loader_ops.h"

class QLabel;
class TConsoleView;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

// The file dialog's filter of "Open HEX" ("HEX | *.hex").
inline constexpr char HexFilter[] = "HEX (*.hex)";

class TLoaderTab final : public QWidget, public ILoaderView {
  Q_OBJECT

 public:
  // boot, hex and idFilter (the poll loop's IdFilter) outlive the tab.
  TLoaderTab(TBootClient& boot, THexImage& hex, std::optional<uint32_t>& idFilter,
             QWidget* parent = nullptr);

  // Where "Open HEX" asks for a file (empty: cancelled) and where an error
  // of the file system is shown (a message box naming the file).
  std::function<QString(const QString& filter)> AskOpenFileName;
  std::function<void(const QString& text)> ShowError;

  // The about block sits below the loader's controls; the shell builds it.
  void SetAboutBlock(QWidget* about);

  TLoaderOps& Ops() { return ops_; }

  // The buttons' handlers (a click runs these; code may run them too).
  void bt_FileOpenClick();
  void seNBlockChange();

  // ILoaderView
  void MemoLine(std::string_view line) override;
  void MemoAppend(std::string_view text) override;
  void LockButtons(bool lockRunActive) override;
  void EnableLoad() override;
  void OperationRunning(bool running) override;
  int ReplyTimeMs() const override;

  TConsoleView* mMon;
  QPushButton* bt_FileOpen;
  QPushButton* bt_jB_ackN;
  QSpinBox* se_dt;
  QPushButton* bt_LOAD;
  QPushButton* bt_jApp;
  QPushButton* btLock;
  QSpinBox* seNBlock;
  QPushButton* btStopLock;
  QPushButton* bt_jmpBoot;
  QPushButton* bt_ackN;
  QPushButton* bt_tstLd;
  QLabel* Label11;
  QLabel* Label7;
  QLabel* Label8;
  QLabel* Label6;
  QLabel* Label10;
  QLabel* Label9;

 private:
  void Wire();
  // Buttons that would start an operation follow the running and lock states.
  void UpdateButtons();

  TLoaderOps ops_;
  QVBoxLayout* root_;
  bool running_ = false;
};
