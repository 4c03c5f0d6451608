// TRecordDialog: what "Record…" asks: the file, and optionally when to
// record: "start when" and "stop when" (frame expressions), the time before
// the start and the time after the stop. "Record" checks the choice first
// (check: "" or what is wrong, shown under the fields with the expression's
// caret) and stays open while anything is wrong.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "trace/trace_recorder.h"

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TRecordDialog final : public QDialog {
  Q_OBJECT

 public:
  // check: "" when the choice can be recorded; browse: a save dialog for
  // the file (empty: cancelled); confirmReplace: whether a file typed in
  // that exists may be replaced (the save dialog asks that itself).
  TRecordDialog(const TRecordChoice& initial, std::function<QString(const TRecordChoice&)> check,
                QWidget* parent = nullptr);

  std::function<QString(const QString& current)> Browse;
  std::function<bool(const QString& path)> ConfirmReplace;

  // The fields as a choice (a name without an ending takes the default one).
  TRecordChoice Choice() const;
  // "Record": checks and closes when all is well; false (what is wrong
  // shown) otherwise.
  bool TryAccept();

  QLineEdit* eeRecordFile;
  QPushButton* btRecordBrowse;
  QLineEdit* eeStartWhen;
  QDoubleSpinBox* sbPreS;
  QLineEdit* eeStopWhen;
  QDoubleSpinBox* sbPostS;
  QLabel* lbRecordError;
  QPushButton* btRecordOk;

 private:
  // "Stop when" and the times count only with "start when".
  void UpdateFields();

  std::function<QString(const TRecordChoice&)> check_;
  QString browsed_;  // the name the save dialog agreed to replace
};
