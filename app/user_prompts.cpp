#include "app/user_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

void TDialogPrompts::Error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

QString TDialogPrompts::SaveFileName(QWidget* parent, const QString& filter) {
  // ".txt" is appended afterwards in every case, so the dialog must not ask
  // about replacing the name as typed.
  return QFileDialog::getSaveFileName(parent, QString(), QString(), filter, nullptr,
                                      QFileDialog::DontConfirmOverwrite);
}

QString TDialogPrompts::OpenFileName(QWidget* parent, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}
