#include "app/user_prompts.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "trace/record_dialog.h"
#include "trace/trace_panel.h"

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

bool IUserPrompts::AskRecording(QWidget* parent, TRecordChoice& choice, const RecordCheck& check) {
  (void)check;
  const QString suggested =
      QFileInfo(QFile::decodeName(QByteArray::fromStdString(choice.path))).fileName();
  const QString chosen = SaveFileNameAs(parent, QString::fromLatin1(TraceFilter), suggested);
  if (chosen.isEmpty()) return false;
  choice = TRecordChoice{};
  choice.path = QFile::encodeName(chosen).toStdString();
  return true;
}

bool TDialogPrompts::AskRecording(QWidget* parent, TRecordChoice& choice,
                                  const RecordCheck& check) {
  // A bare suggested name lands where a save dialog would put it.
  TRecordChoice shown = choice;
  const QString path = QFile::decodeName(QByteArray::fromStdString(choice.path));
  if (QFileInfo(path).isRelative())
    shown.path = QFile::encodeName(QDir::current().absoluteFilePath(path)).toStdString();
  TRecordDialog dialog(shown, check, parent);
  dialog.Browse = [&dialog](const QString& current) {
    return QFileDialog::getSaveFileName(&dialog, QString(), current,
                                        QString::fromLatin1(TraceFilter));
  };
  dialog.ConfirmReplace = [this, &dialog](const QString& file) {
    return Confirm(&dialog, QString::fromLatin1(AppTitle),
                   QStringLiteral("%1 exists.\n\nReplace it?").arg(file));
  };
  if (dialog.exec() != QDialog::Accepted) return false;
  choice = dialog.Choice();
  return true;
}
