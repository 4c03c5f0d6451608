// TTransmitPanel: the lower half of the "CAN" tab. The transmit grid sgTx
// with its "Enable Tx", "Copy", "Delete" and "Transmit" column, the editor
// row below it, and the FD row (the line's FD and bit-rate-switch marks and
// the box of its up to 64 bytes) below that. It shows the transmit table (ITxGrid, ITxEditor) and
// routes clicks and keys to the table's operations and the editor's rules.
#pragma once

#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "transmit/tx_table.h"

class QCheckBox;
class QLabel;
class QPushButton;
class TStringGrid;

// A text field whose keys and clicks go through the window's handlers
// first. Nothing reaches its text around them: no context menu, no drops,
// no input method.
class TTxField final : public QLineEdit {
  Q_OBJECT

 public:
  TTxField(const QString& text, bool selectOnFocus);

  // A key going down; true when the handler consumed it.
  std::function<bool(QKeyEvent*)> OnKey;
  // Any button, on press and on release, after the field placed its caret.
  std::function<void()> OnMouseDownUp;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

 private:
  bool selectOnFocus_;
};

// se_Time: a typed period below the lower end is taken (and lowers it once
// committed); arrows step between the lower end and PeriodMax; leaving the
// box brings the value into range. The box's own range is wide so that Qt
// never refuses or clamps a typed value itself.
class TPeriodBox final : public QSpinBox {
  Q_OBJECT

 public:
  TPeriodBox();
  int Minimum() const { return minimum_; }
  void SetMinimum(int minimum) { minimum_ = minimum; }
  void stepBy(int steps) override;
  // As leaving the box: the typed value is committed and brought into range.
  // "Update" and "Copy" run it, so the line stores what the box will show.
  void Commit();
  // Raised when the text is no number, which reads as the lower end.
  std::function<void()> OnNoNumber;
  // Raised when a typed value is committed: Return, an arrow, leaving the
  // box, Commit(). Only then may a typed period lower the lower end, so the
  // first digit of a longer period ("1" of "100") never becomes it.
  std::function<void()> OnCommit;

 protected:
  StepEnabled stepEnabled() const override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  bool TextIsNumber() const;
  int minimum_ = PeriodMin;
};

class TTransmitPanel final : public QWidget, public ITxGrid, public ITxEditor {
  Q_OBJECT

 public:
  explicit TTransmitPanel(TTransmit& tx, QWidget* parent = nullptr);
  ~TTransmitPanel() override;

  // Start-up: the header shows only "A" above the cyclic column, no cell
  // selected.
  void SetUpGrid();
  // The grid keeps to the received grid's columns, whose header labels both.
  void SetColumnWidth(int col, int width);
  // The atomic the sender thread reads instead of "Enable Tx": set now and
  // kept current on every change of the box.
  void MirrorTxEnabled(std::atomic<bool>* mirror);

  // ITxGrid
  void SetRowCount(int rows) override;
  void SetCell(int col, int row, std::string_view text) override;
  void SetCopyAllowed(bool allowed, std::string_view reason) override;
  void SetChanNote(int row, std::string_view note) override;
  // ITxEditor
  void SetChanCaption(std::string_view text) override;
  void SetIdText(std::string_view text) override;
  void SetDataText(std::string_view text) override;
  void SetDlc(int dlc) override;
  void SetExt(bool ext) override;
  void SetTimeMinimum(int minimum) override;
  void SetTimeValue(int value) override;
  void SetFd(bool fd, bool brs) override;
  void SetFdDataText(std::string_view text) override;
  void SetTxNotice(std::string_view text) override;

  // Grid handlers.
  void sgTxDrawCell(QPainter& painter);
  void sgTxMouseDown(QPoint pos);
  void sgTxExit();
  // Editor handlers.
  bool ee_IDKeyDown(QKeyEvent* e);
  void ee_IDMouseDownUp();
  bool ee_DataKeyDown(QKeyEvent* e);
  void ee_DataMouseDownUp();
  void cb_ExClick(bool ticked);
  void se_DLCChange(int value);
  void se_TimeChange(int value);
  // A typed period committed (see TPeriodBox::OnCommit).
  void se_TimeCommit();
  void bt_NcanClick();
  // The FD row: the marks write EditMsg and reload the editor; the box's
  // text is the line's FD data whenever it reads (its note says what is
  // sent), and it is shown in its full form once editing ends.
  void cb_FdClick(bool ticked);
  void cb_BrsClick(bool ticked);
  void ee_FdDataEdited();
  // Editing of the box ends (Return, leaving it, "Update", "Copy"): false,
  // with the reason beside it, while its text cannot be read.
  bool ee_FdDataDone();

  TStringGrid* sgTx;
  QCheckBox* cb_TxEn;
  QPushButton* btCopyTx;
  QPushButton* btDelTx;
  QPushButton* bt_TX;
  QPushButton* bt_Ncan;
  TTxField* ee_ID;
  TTxField* ee_Data;
  TPeriodBox* se_Time;
  QSpinBox* se_DLC;
  QLabel* Label2;
  QCheckBox* cb_Ex;
  QPushButton* btUpd;
  QCheckBox* cb_Fd;
  QCheckBox* cb_Brs;
  QLineEdit* ee_FdData;
  QLabel* lb_FdNote;
  QLabel* lb_TxNotice;

 private:
  // The grid repaints its rows so the underline follows the current line.
  void Repaint();
  // Which editor controls work: the classic data and length for a classic
  // line, the bit-rate switch and the FD box for an FD line.
  void EnableFdControls(bool fd);
  void ShowFdNote(const std::string& text, bool fault);

  TTransmit& tx_;
  // The line last underlined; -9 before the first drawing.
  int underlined_ = -9;
};
