// FormEditMask: the small modal window in which a row's display mask is typed
// over an 8-letter template, under a legend of the letters. The typing rules
// are the core's (display_mask.h); this window only forwards events.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TFormEditMask : public QDialog {
  Q_OBJECT

 public:
  explicit TFormEditMask(QWidget* parent = nullptr);

  // Shows s in the box, keeps it in EditedMask, runs the window modally and
  // returns when it has closed. "OK" puts the box's text into EditedMask;
  // "Cancel" (or closing the window any other way) leaves s there.
  void DoEdit(const std::string& s);

  // The editor's result: 8 places, MaskBlank for a place left empty.
  std::string EditedMask;

  QLineEdit* meBB;
  QLabel* Label8;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label9;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QPushButton* bt_Cancel;
  QPushButton* Button1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ButtonOKClick();
  void bt_CancelClick();
  // Returns true when the event is consumed.
  bool meBBKeyDown(QKeyEvent* event);
  void meBBKeyPress(QKeyEvent* event);
  void meBBMouseUp();
};
