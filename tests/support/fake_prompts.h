// TFakePrompts: the window's dialogs answered from a script instead of shown.
// Errors are kept (a benchmark may print them as well); the file dialogs hand
// out the names queued for them in turn and say "cancelled" when none is
// left; questions are kept and answered from a list, "no" when none is left;
// "Record…" takes its answers from a list too.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "app/user_prompts.h"
#include "trace/trace_recorder.h"

struct PromptLog {
  QStringList errors;
  QStringList saveNames;
  QStringList openNames;
  QString filter;     // of the last file dialog
  QString suggested;  // the name the last save dialog suggested
  QStringList questions;
  QList<bool> answers;
  bool printErrors = false;  // errors go to standard error too
  // "Record…"'s answers in turn (taken as given, even when the check finds
  // them wrong); when none is left, the save dialog's name alone.
  QList<TRecordChoice> recordChoices;
  QStringList recordChecks;       // what the check said of each answer taken
  TRecordChoice recordSuggested;  // what the last "Record…" offered
};

class TFakePrompts final : public IUserPrompts {
 public:
  explicit TFakePrompts(std::shared_ptr<PromptLog> log) : log_(std::move(log)) {}

  void Error(QWidget*, const QString&, const QString& text) override {
    log_->errors << text;
    if (log_->printErrors)
      std::fprintf(stderr, "window error: %s\n", text.toLocal8Bit().constData());
  }
  QString SaveFileName(QWidget*, const QString& filter) override {
    log_->filter = filter;
    return log_->saveNames.isEmpty() ? QString() : log_->saveNames.takeFirst();
  }
  QString SaveFileNameAs(QWidget* parent, const QString& filter,
                         const QString& suggested) override {
    log_->suggested = suggested;
    return SaveFileName(parent, filter);
  }
  QString OpenFileName(QWidget*, const QString& filter) override {
    log_->filter = filter;
    return log_->openNames.isEmpty() ? QString() : log_->openNames.takeFirst();
  }
  bool AskRecording(QWidget* parent, TRecordChoice& choice, const RecordCheck& check) override {
    log_->recordSuggested = choice;
    if (log_->recordChoices.isEmpty()) return IUserPrompts::AskRecording(parent, choice, check);
    choice = log_->recordChoices.takeFirst();
    log_->recordChecks << (check ? check(choice) : QString());
    return true;
  }
  bool Confirm(QWidget*, const QString&, const QString& question) override {
    log_->questions << question;
    return !log_->answers.isEmpty() && log_->answers.takeFirst();
  }

 private:
  std::shared_ptr<PromptLog> log_;
};
