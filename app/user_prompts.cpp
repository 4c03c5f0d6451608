#include "app/user_prompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

QMessageBox* NewErrorBox(QWidget* parent, const QString& title, const QString& text) {
  // "Close" has the reject role: a button box makes its first accept button
  // the default, and a dialog the first auto-default one, so neither may be.
  auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Close, parent);
  for (QAbstractButton* b : box->buttons()) {
    if (auto* pb = qobject_cast<QPushButton*>(b)) {
      pb->setAutoDefault(false);
      pb->setDefault(false);
    }
  }
  box->setEscapeButton(QMessageBox::Close);
  return box;
}

QMessageBox* NewQuestionBox(QWidget* parent, const QString& title, const QString& question) {
  auto* box = new QMessageBox(QMessageBox::Question, title, question,
                              QMessageBox::Yes | QMessageBox::No, parent);
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  return box;
}

void TDialogPrompts::Error(QWidget* parent, const QString& title, const QString& text) {
  std::unique_ptr<QMessageBox> box(NewErrorBox(parent, title, text));
  box->exec();
}

void TDialogPrompts::Warn(QWidget* parent, const QString& title, const QString& text) {
  std::unique_ptr<QMessageBox> box(NewErrorBox(parent, title, text));
  box->setIcon(QMessageBox::Warning);
  box->exec();
}

QString TDialogPrompts::SaveFileName(QWidget* parent, const QString& filter) {
  // ".txt" is appended afterwards in every case, so the dialog must not ask
  // about replacing the name as typed; the caller asks about the final name.
  return QFileDialog::getSaveFileName(parent, QString(), QString(), filter, nullptr,
                                      QFileDialog::DontConfirmOverwrite);
}

QString TDialogPrompts::SaveFileNameAs(QWidget* parent, const QString& filter,
                                       const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, QString(), suggested, filter);
}

bool TDialogPrompts::Confirm(QWidget* parent, const QString& title, const QString& question) {
  std::unique_ptr<QMessageBox> box(NewQuestionBox(parent, title, question));
  return box->exec() == QMessageBox::Yes;
}

QString TDialogPrompts::OpenFileName(QWidget* parent, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}
