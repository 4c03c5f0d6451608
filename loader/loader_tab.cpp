/*
 * Builds the loader tab's widgets, forwards their signals to the TLoaderOps it owns, and serves as
 * that object's ILoaderView. Every view call that changes state ends in UpdateButtons. It derives
 * each control's enabled state from running_ and the lock-run flag, so buttons and boxes follow
 * the operations. File choice and error display go through the AskOpenFileName and ShowError
 * callbacks, set from outside the tab.
 */
#include "loader/loader_tab.h"
#include "widgets/console_view.h"
#include "widgets/named.h"

#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// se_dt: steps of 100 ms.
constexpr int ReplyTimeStepMs = 100;
// BootBlock stores the block as uint8_t, so 255 is the largest number it keeps.
constexpr int MaxBlockNumber = 255;

}  // namespace

TLoaderTab::TLoaderTab(TBootClient& boot, THexImage& hex, std::optional<uint32_t>& idFilter,
                       QWidget* parent)
    : QWidget(parent), ops_(boot, hex, idFilter, *this) {
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(4, 4, 4, 4);
  auto* cols = new QHBoxLayout;

  auto* left = new QVBoxLayout;
  // Stretch 1 gives the memo the spare height of the left column.
  mMon = Memo("mMon");
  left->addWidget(mMon, 1);
  auto* row1 = new QHBoxLayout;
  bt_FileOpen = Button("bt_FileOpen", "Open HEX");
  bt_jB_ackN = Button("bt_jB_ackN", "jmp Bootloader");
  se_dt = Named(new QSpinBox, "se_dt");
  se_dt->setRange(ReplyTimeMinMs, ReplyTimeMaxMs);
  se_dt->setSingleStep(ReplyTimeStepMs);
  se_dt->setValue(ReplyTimeDefaultMs);
  row1->addWidget(bt_FileOpen);
  row1->addWidget(bt_jB_ackN);
  row1->addWidget(se_dt);
  left->addLayout(row1);
  auto* row2 = new QHBoxLayout;
  bt_LOAD = Button("bt_LOAD", "LOAD");
  // Disabled until a HEX file reads with result 0.
  bt_LOAD->setEnabled(false);
  bt_jApp = Button("bt_jApp", "jmp Application");
  row2->addWidget(bt_LOAD);
  row2->addWidget(bt_jApp);
  left->addLayout(row2);
  cols->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  auto* lockRow = new QHBoxLayout;
  btLock = Button("btLock", "Lock");
  seNBlock = Named(new QSpinBox, "seNBlock");
  seNBlock->setRange(0, MaxBlockNumber);
  seNBlock->setValue(DefaultBlock);
  QFont bold = font();
  bold.setBold(true);
  seNBlock->setFont(bold);
  btStopLock = Button("btStopLock", "StopLock");
  // Enabled only while a lock run is active.
  btStopLock->setEnabled(false);
  lockRow->addWidget(btLock);
  lockRow->addWidget(seNBlock);
  lockRow->addWidget(btStopLock);
  right->addLayout(lockRow);
  Label11 = Label("Label11", QStringLiteral("To enter bootloader - if failed regular:"));
  Label7 = Label("Label7", QStringLiteral("1. Set block number. Press \"Lock\"."));
  Label8 = Label("Label8", QStringLiteral("2. Turn power supply on the block off/on"));
  Label6 =
      Label("Label6", QString::fromUtf8("Для входа в режим загрузчика - если не заходит штатно:"));
  Label6->setWordWrap(true);
  Label10 = Label("Label10", QString::fromUtf8("1. Выставить номер блока,  нажать Lock"));
  Label9 = Label("Label9", QString::fromUtf8("2. Выкл/вкл питание блока"));
  for (QLabel* l : {Label11, Label7, Label8}) right->addWidget(l);
  right->addSpacing(6);
  for (QLabel* l : {Label6, Label10, Label9}) right->addWidget(l);
  // Run from code only.
  bt_jmpBoot = Button("bt_jmpBoot", "jmpBoot");
  bt_ackN = Button("bt_ackN", "ackN");
  bt_tstLd = Button("bt_tstLd", "bt_tstLd");
  auto* hidden = new QHBoxLayout;
  hidden->addStretch(1);
  // Hidden but still wired in Wire, so code can click them.
  for (QPushButton* b : {bt_jmpBoot, bt_ackN, bt_tstLd}) {
    b->setVisible(false);
    hidden->addWidget(b);
  }
  right->addLayout(hidden);
  right->addStretch(1);
  cols->addLayout(right, 1);
  root_->addLayout(cols, 1);

  Wire();
}

void TLoaderTab::SetAboutBlock(QWidget* about) {
  // Appended to root_ below the columns built in the constructor.
  root_->addWidget(about);
}

void TLoaderTab::Wire() {
  connect(bt_FileOpen, &QPushButton::clicked, this, [this] { bt_FileOpenClick(); });
  connect(bt_jB_ackN, &QPushButton::clicked, this, [this] { ops_.bt_jB_ackNClick(); });
  connect(bt_LOAD, &QPushButton::clicked, this, [this] { ops_.bt_LOADClick(); });
  connect(bt_jApp, &QPushButton::clicked, this, [this] { ops_.bt_jAppClick(); });
  connect(btLock, &QPushButton::clicked, this, [this] { ops_.btLockClick(); });
  connect(btStopLock, &QPushButton::clicked, this, [this] { ops_.btStopLockClick(); });
  connect(bt_jmpBoot, &QPushButton::clicked, this, [this] { ops_.bt_jmpBootClick(); });
  connect(bt_ackN, &QPushButton::clicked, this, [this] { ops_.bt_ackNClick(); });
  connect(bt_tstLd, &QPushButton::clicked, this, [this] { ops_.bt_tstLdClick(); });
  // Every change, typed or stepped, reaches the ops at once; the ops decide whether BootBlock
  // follows.
  connect(seNBlock, &QSpinBox::valueChanged, this, [this] { seNBlockChange(); });
}

void TLoaderTab::bt_FileOpenClick() {
  // With no dialog callback set, the click does nothing.
  if (!AskOpenFileName) return;
  const QString chosen = AskOpenFileName(QString::fromLatin1(HexFilter));
  if (chosen.isEmpty()) return;
  // encodeName converts the name to the local file-system encoding, and the error text is decoded
  // with fromLocal8Bit to match.
  const std::string error = ops_.bt_FileOpenClick(QFile::encodeName(chosen).toStdString());
  // An error is silently dropped when no ShowError is set.
  if (!error.empty() && ShowError) ShowError(QString::fromLocal8Bit(error.c_str()));
}

void TLoaderTab::seNBlockChange() {
  ops_.seNBlockChange(seNBlock->value());
}

void TLoaderTab::MemoLine(std::string_view line) {
  mMon->Add(line);
}

void TLoaderTab::MemoAppend(std::string_view text) {
  mMon->AppendToLast(text);
}

// The flag is ignored: UpdateButtons reads the lock state from ops_ itself.
void TLoaderTab::LockButtons(bool) {
  UpdateButtons();
}

void TLoaderTab::EnableLoad() {
  UpdateButtons();
}

void TLoaderTab::OperationRunning(bool running) {
  // Stored because UpdateButtons needs it and the ops only report changes.
  running_ = running;
  UpdateButtons();
}

int TLoaderTab::ReplyTimeMs() const {
  return se_dt->value();
}

// During a lock run with no operation, Lock and the block box are off and StopLock is on; during
// an operation only StopLock can be on.
void TLoaderTab::UpdateButtons() {
  const bool idle = !running_;
  const bool lockRun = ops_.LockRunActive();
  for (QPushButton* b : {bt_FileOpen, bt_jB_ackN, bt_jApp, bt_jmpBoot, bt_ackN, bt_tstLd})
    b->setEnabled(idle);
  bt_LOAD->setEnabled(idle && ops_.LoadEnabled());
  btLock->setEnabled(idle && !lockRun);
  btStopLock->setEnabled(lockRun);
  // An operation reads these at its start; no key, wheel or click may seem
  // to change what it is doing.
  se_dt->setEnabled(idle);
  seNBlock->setEnabled(idle && !lockRun);
}
