// The window's modal questions and messages behind one seam, so tests can
// supply a file name and count messages instead of blocking on a dialog.
#pragma once

#include <QString>

class QWidget;

class IUserPrompts {
 public:
  virtual ~IUserPrompts() = default;
  // An error the user must see, with the system's reason in the text.
  virtual void Error(QWidget* parent, const QString& title, const QString& text) = 0;
  // The name chosen in a save dialog; empty when cancelled.
  virtual QString SaveFileName(QWidget* parent, const QString& filter) = 0;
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
  QString SaveFileName(QWidget* parent, const QString& filter) override;
  QString OpenFileName(QWidget* parent, const QString& filter) override;
};
