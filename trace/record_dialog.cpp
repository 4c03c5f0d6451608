#include "trace/record_dialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "widgets/named.h"

namespace {

// The longest time before a trigger: its frames are held in memory.
constexpr double MaxTimeS = 3600;
constexpr int TimeDecimals = 3;
constexpr int FieldWidthChars = 60;

QDoubleSpinBox* Seconds(const char* name, double value) {
  auto* s = Named(new QDoubleSpinBox, name);
  s->setRange(0, MaxTimeS);
  s->setDecimals(TimeDecimals);
  s->setSuffix(QStringLiteral(" s"));
  s->setValue(value);
  return s;
}

}  // namespace

TRecordDialog::TRecordDialog(const TRecordChoice& initial,
                             std::function<QString(const TRecordChoice&)> check, QWidget* parent)
    : QDialog(parent), check_(std::move(check)) {
  setObjectName(QStringLiteral("recordDialog"));
  setWindowTitle(QStringLiteral("Record"));
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

  eeRecordFile = Named(new QLineEdit(QFile::decodeName(QByteArray::fromStdString(initial.path))),
                       "eeRecordFile");
  eeRecordFile->setMinimumWidth(fontMetrics().averageCharWidth() * FieldWidthChars);
  btRecordBrowse = Named(new QPushButton(QString::fromUtf8("Browse\u2026")), "btRecordBrowse");
  eeStartWhen = Named(new QLineEdit(QString::fromStdString(initial.startWhen)), "eeStartWhen");
  eeStartWhen->setFont(fixed);
  eeStartWhen->setPlaceholderText(QStringLiteral("empty: record everything from now on"));
  eeStartWhen->setToolTip(
      QStringLiteral("A round starts at the frame for which this holds, e.g. id == 0x7DF"));
  sbPreS = Seconds("sbPreS", initial.preS);
  sbPreS->setToolTip(
      QStringLiteral("The frames of this many seconds before the trigger (kept in memory) go "
                     "into the file first"));
  eeStopWhen = Named(new QLineEdit(QString::fromStdString(initial.stopWhen)), "eeStopWhen");
  eeStopWhen->setFont(fixed);
  eeStopWhen->setPlaceholderText(QStringLiteral("empty: a round ends the time after its trigger"));
  eeStopWhen->setToolTip(
      QStringLiteral("A round ends the time after this first holds on a frame after its "
                     "trigger; a stop before the trigger does not count"));
  sbPostS = Seconds("sbPostS", initial.postS);
  sbPostS->setToolTip(
      QStringLiteral("A round ends this many seconds after its stop (or its "
                     "trigger); then the trigger is armed again"));
  lbRecordError = Label("lbRecordError", QString());
  lbRecordError->setFont(fixed);
  lbRecordError->setStyleSheet(QStringLiteral("color: #b00000"));
  lbRecordError->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbRecordError->hide();
  auto* note = new QLabel(
      QStringLiteral("Each trigger round goes into a file of its own: the first into the file "
                     "chosen, the next ones with -2, -3, \u2026 before its ending."));
  note->setWordWrap(true);

  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(eeRecordFile, 1);
  fileRow->addWidget(btRecordBrowse);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("File:"), fileRow);
  form->addRow(QStringLiteral("Start when:"), eeStartWhen);
  form->addRow(QStringLiteral("Time before:"), sbPreS);
  form->addRow(QStringLiteral("Stop when:"), eeStopWhen);
  form->addRow(QStringLiteral("Time after:"), sbPostS);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  btRecordOk = Named(buttons->button(QDialogButtonBox::Ok), "btRecordOk");
  btRecordOk->setText(QStringLiteral("Record"));
  auto* col = new QVBoxLayout(this);
  col->addLayout(form);
  col->addWidget(note);
  col->addWidget(lbRecordError);
  col->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, [this] { TryAccept(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(eeStartWhen, &QLineEdit::textChanged, this, [this] { UpdateFields(); });
  connect(btRecordBrowse, &QPushButton::clicked, this, [this] {
    if (!Browse) return;
    const QString chosen = Browse(eeRecordFile->text());
    if (chosen.isEmpty()) return;
    eeRecordFile->setText(chosen);
    browsed_ = chosen;
  });
  UpdateFields();
}

void TRecordDialog::UpdateFields() {
  const bool triggered = !eeStartWhen->text().trimmed().isEmpty();
  for (QWidget* w : {static_cast<QWidget*>(sbPreS), static_cast<QWidget*>(eeStopWhen),
                     static_cast<QWidget*>(sbPostS)})
    w->setEnabled(triggered);
}

TRecordChoice TRecordDialog::Choice() const {
  TRecordChoice c;
  QString path = eeRecordFile->text().trimmed();
  if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
    path += QString::fromLatin1(DefaultRecordingEnding);
  c.path = QFile::encodeName(path).toStdString();
  c.startWhen = eeStartWhen->text().trimmed().toStdString();
  if (c.Triggered()) {
    c.stopWhen = eeStopWhen->text().trimmed().toStdString();
    c.preS = sbPreS->value();
    c.postS = sbPostS->value();
  }
  return c;
}

bool TRecordDialog::TryAccept() {
  const TRecordChoice c = Choice();
  const QString wrong = check_ ? check_(c) : QString();
  if (!wrong.isEmpty()) {
    lbRecordError->setText(wrong);
    lbRecordError->show();
    return false;
  }
  lbRecordError->hide();
  const QString path = QFile::decodeName(QByteArray::fromStdString(c.path));
  if (path != browsed_ && QFileInfo::exists(path) && !(ConfirmReplace && ConfirmReplace(path)))
    return false;
  accept();
  return true;
}
