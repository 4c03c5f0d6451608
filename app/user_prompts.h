// The window's modal questions and messages behind one seam, so tests can
// supply a file name and count messages instead of blocking on a dialog.
#pragma once

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;
struct TRecordChoice;

// What is wrong with a recording's choice ("" when nothing).
using RecordCheck = std::function<QString(const TRecordChoice&)>;

// The title of the program's message boxes.
inline constexpr char AppTitle[] = "CAN tool for Mirelt Configurator";

class IUserPrompts {
 public:
  virtual ~IUserPrompts() = default;
  // An error the user must see, with the system's reason in the text.
  virtual void Error(QWidget* parent, const QString& title, const QString& text) = 0;
  // Something the user must know that is no failure of this run (stored
  // data corrected or kept aside, another copy running); prompts that keep
  // no difference take it as an error.
  virtual void Warn(QWidget* parent, const QString& title, const QString& text) {
    Error(parent, title, text);
  }
  // The name chosen in a save dialog; empty when cancelled.
  virtual QString SaveFileName(QWidget* parent, const QString& filter) = 0;
  // The same with a name suggested in the dialog (a new recording's); the
  // dialog asks before a file is replaced. Prompts that suggest nothing ask
  // as SaveFileName does.
  virtual QString SaveFileNameAs(QWidget* parent, const QString& filter, const QString& suggested) {
    (void)suggested;
    return SaveFileName(parent, filter);
  }
  // A yes/no question; true for yes. Prompts that never ask keep what is
  // there: no.
  virtual bool Confirm(QWidget* /*parent*/, const QString& /*title*/, const QString& /*question*/) {
    return false;
  }
  // "Record…": the file and the trigger. choice holds what is suggested
  // and takes the answer, which check finds nothing wrong with; false:
  // cancelled. Prompts without the dialog ask for the file alone (with the
  // suggested name, without its folder) and record without a trigger.
  virtual bool AskRecording(QWidget* parent, TRecordChoice& choice, const RecordCheck& check);
  // The file chosen in an open dialog; empty when cancelled (the default,
  // for front ends that never open files).
  virtual QString OpenFileName(QWidget* parent, const QString& filter) {
    (void)parent;
    (void)filter;
    return {};
  }
};

// The real dialogs: QMessageBox and QFileDialog.
class TDialogPrompts final : public IUserPrompts {
 public:
  void Error(QWidget* parent, const QString& title, const QString& text) override;
  void Warn(QWidget* parent, const QString& title, const QString& text) override;
  QString SaveFileName(QWidget* parent, const QString& filter) override;
  QString SaveFileNameAs(QWidget* parent, const QString& filter, const QString& suggested) override;
  bool Confirm(QWidget* parent, const QString& title, const QString& question) override;
  QString OpenFileName(QWidget* parent, const QString& filter) override;
  bool AskRecording(QWidget* parent, TRecordChoice& choice, const RecordCheck& check) override;
};

// The boxes TDialogPrompts shows, made but not shown. The error box has no
// default button, so a stray Return (typed into the Tx line just before it
// came up, say) cannot close it unread; the question's default is "No".
QMessageBox* NewErrorBox(QWidget* parent, const QString& title, const QString& text);
QMessageBox* NewQuestionBox(QWidget* parent, const QString& title, const QString& question);
