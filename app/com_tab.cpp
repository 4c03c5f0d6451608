#include "app/com_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <span>

#include "app/adapter_dialect.h"
#include "app/console_log.h"
#include "app/user_prompts.h"
#include "widgets/console_view.h"
#include "widgets/named.h"

namespace {

#ifdef _WIN32
// Windows port names ("COM12") are short; a longer entry is cut, as ever.
// Device paths elsewhere (/dev/serial/by-id/...) run past 110 characters
// and are taken whole.
constexpr int MaxPortNameChars = 99;
#endif

int SelectedRow(const QListWidget* list) {
  const QList<QListWidgetItem*> sel = list->selectedItems();
  return sel.isEmpty() ? -1 : list->row(sel.first());
}

}  // namespace

TComTab::TComTab(TComPort& port, IClock& clock, IKeySource& keys,
                 std::vector<std::string> extraPorts, IUserPrompts& prompts, QWidget* parent)
    : QWidget(parent),
      port_(port),
      clock_(clock),
      keys_(keys),
      extraPorts_(std::move(extraPorts)),
      prompts_(prompts) {
  Build();
  Wire();
  // The sender thread reads "Tx messages" from the port's atomic mirror.
  port_.SetTxLogging(cbDyCOMtx->isChecked());
}

void TComTab::Build() {
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(4, 4, 4, 4);

  // Left: port, bit rate, switches, then the Tx console.
  auto* left = new QVBoxLayout;
  auto* top = new QHBoxLayout;

  auto* ports = new QVBoxLayout;
  lbCOMs = Named(new QListWidget, "lbCOMs");
  lbCOMs->setFont(CourierFont(13, true));
  lbCOMs->setSelectionMode(QAbstractItemView::SingleSelection);
  lbCOMs->setFixedWidth(130);
  btCheckPorts = Button("btCheckPorts", "CheckPorts");
  ports->addWidget(lbCOMs, 1);
  ports->addWidget(btCheckPorts);
  top->addLayout(ports);

  auto* speed = new QVBoxLayout;
  lbSpeed = Named(new QListWidget, "lbSpeed");
  lbSpeed->setSelectionMode(QAbstractItemView::SingleSelection);
  for (std::string_view s : SpeedItems)
    lbSpeed->addItem(QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())));
  lbSpeed->setFixedWidth(56);
  btSSpeed = Button("btSSpeed", "SetSpeed");
  btFindRate = Button("btFindRate", "Find");
  btFindRate->setToolTip(
      QStringLiteral("Listen at each bit rate (listen only, nothing is sent) and choose the one "
                     "where frames arrive without errors"));
  speed->addWidget(lbSpeed, 1);
  speed->addWidget(btSSpeed);
  speed->addWidget(btFindRate);
  top->addLayout(speed);

  auto* sw = new QVBoxLayout;
  Label4 = Label("Label4", QStringLiteral("TERM 120ohm"));
  cb_TERM1ON = CheckBox("cb_TERM1ON", "CAN1", true);
  cb_TERM2ON = CheckBox("cb_TERM2ON", "CAN2", false);
  cbTimeStamp = CheckBox("cbTimeStamp", "TimeStamp", true);
  GroupBox1 = Named(new QGroupBox(QStringLiteral("Format")), "GroupBox1");
  auto* gv = new QVBoxLayout(GroupBox1);
  rb_format0 = Named(new QRadioButton(QStringLiteral("Lawicell (1ch)")), "rb_format0");
  rb_formatXL = Named(new QRadioButton(QStringLiteral("2 channels")), "rb_formatXL");
  rb_format0->setChecked(true);
  gv->addWidget(rb_format0);
  gv->addWidget(rb_formatXL);
  sw->addWidget(Label4);
  sw->addWidget(cb_TERM1ON);
  sw->addWidget(cb_TERM2ON);
  sw->addSpacing(6);
  sw->addWidget(cbTimeStamp);
  sw->addWidget(GroupBox1);
  // Beyond the base commands: all off, Connect sends exactly the base ones.
  cbCanFd = CheckBox("cbCanFd", "CAN FD", false);
  cbCanFd->setToolTip(QStringLiteral("FD frames and a data bit rate, where the adapter speaks FD"));
  cbDataRate = Named(new QComboBox, "cbDataRate");
  for (const DataBitRate& r : DataBitRates)
    cbDataRate->addItem(QStringLiteral("%1 kbit/s").arg(r.kbit), r.kbit);
  cbDataRate->setCurrentIndex(cbDataRate->findData(DefaultDataKbit));
  cbDataRate->setToolTip(QStringLiteral("CAN FD data bit rate"));
  cbDataRate->setEnabled(false);
  cbBusStatus = CheckBox("cbBusStatus", "bus status", false);
  cbBusStatus->setToolTip(QStringLiteral("Ask the adapter's error flags once a second"));
  cbListenOnly = CheckBox("cbListenOnly", "listen only", false);
  cbListenOnly->setToolTip(
      QStringLiteral("Open with L: the adapter acknowledges and sends nothing"));
  sw->addSpacing(6);
  sw->addWidget(cbCanFd);
  sw->addWidget(cbDataRate);
  sw->addWidget(cbBusStatus);
  sw->addWidget(cbListenOnly);
  sw->addStretch(1);
  top->addLayout(sw);
  left->addLayout(top);

  mTx = Memo("mTx");
  left->addWidget(mTx, 1);
  auto* txOpts = new QHBoxLayout;
  cbDyCOMtx = CheckBox("cbDyCOMtx", "Tx messages", false);
  btClearCOMTX = Button("btClearCOMTX", "Clear");
  txOpts->addWidget(cbDyCOMtx);
  txOpts->addStretch(1);
  txOpts->addWidget(btClearCOMTX);
  left->addLayout(txOpts);
  auto* txLine = new QHBoxLayout;
  etx1 = Named(new QLineEdit(QStringLiteral("V")), "etx1");
  btTxMyStr = Button("btTxMyStr", "Tx");
  cbCR = CheckBox("cbCR", "CR", true);
  txLine->addWidget(etx1, 1);
  txLine->addWidget(btTxMyStr);
  txLine->addWidget(cbCR);
  left->addLayout(txLine);
  h->addLayout(left, 0);

  // Right: the receive console and its switches.
  auto* right = new QVBoxLayout;
  me1 = Memo("me1");
  right->addWidget(me1, 1);
  auto* rxOpts = new QHBoxLayout;
  cbDyCOMrx = CheckBox("cbDyCOMrx", "COM messages", true);
  cbDyCanrx = CheckBox("cbDyCanrx", "CAN messages", false);
  cbFormatCAN = CheckBox("cbFormatCAN", "CAN format", false);
  btClearCOMRX = Button("btClearCOMRX", "Clear");
  bt_wrRT = Button("bt_wrRT", "Save LOG to File");
  rxOpts->addWidget(cbDyCOMrx);
  rxOpts->addWidget(cbDyCanrx);
  rxOpts->addWidget(cbFormatCAN);
  rxOpts->addStretch(1);
  right->addLayout(rxOpts);
  auto* rxButtons = new QHBoxLayout;
  rxButtons->addStretch(1);
  rxButtons->addWidget(btClearCOMRX);
  rxButtons->addWidget(bt_wrRT);
  right->addLayout(rxButtons);
  h->addLayout(right, 1);
}

void TComTab::Wire() {
  connect(btSSpeed, &QPushButton::clicked, this, [this] { btSSpeedClick(); });
  connect(btFindRate, &QPushButton::clicked, this, [this] {
    if (OnFindRate) OnFindRate();
  });
  connect(cbCanFd, &QCheckBox::toggled, cbDataRate, &QWidget::setEnabled);
  connect(btCheckPorts, &QPushButton::clicked, this, [this] { btCheckPortsClick(); });
  connect(lbCOMs, &QListWidget::itemSelectionChanged, this, [this] { lbCOMsClick(); });
  connect(cbTimeStamp, &QCheckBox::clicked, this, [this] { cbTimeStampClick(); });
  connect(cb_TERM1ON, &QCheckBox::clicked, this, [this] { cb_TERM1ONClick(); });
  connect(cb_TERM2ON, &QCheckBox::clicked, this, [this] { cb_TERM2ONClick(); });
  connect(btTxMyStr, &QPushButton::clicked, this, [this] { btTxMyStrClick(); });
  connect(etx1, &QLineEdit::returnPressed, this, [this] { btTxMyStrClick(); });
  connect(btClearCOMTX, &QPushButton::clicked, this, [this] { btClearCOMTXClick(); });
  connect(btClearCOMRX, &QPushButton::clicked, this, [this] { btClearCOMRXClick(); });
  connect(bt_wrRT, &QPushButton::clicked, this, [this] { bt_wrRTClick(); });
  connect(cbDyCOMtx, &QCheckBox::toggled, this, [this](bool on) { port_.SetTxLogging(on); });
}

void TComTab::StartUp() {
  lbSpeed->setCurrentRow(DefaultSpeedIndex);
  btCheckPortsClick();
}

// ---------------------------------------------------------------------------
// Ports and the adapter's settings

void TComTab::btCheckPortsClick() {
  const PortListView view = CheckPorts(keys_, extraPorts_);
  portEntries_ = view.entries;
  {
    const QSignalBlocker block(lbCOMs);
    lbCOMs->clear();
    for (const std::string& e : portEntries_) {
      auto* item = new QListWidgetItem(QString::fromStdString(e), lbCOMs);
      item->setToolTip(item->text());  // a long path does not fit the list
    }
    if (view.selected >= 0) {
      lbCOMs->setCurrentRow(view.selected);
    } else {
      lbCOMs->setCurrentRow(-1);
      lbCOMs->clearSelection();
    }
  }
  if (view.enableConnect && OnConnectable) OnConnectable();
  if (OnPortCaption) OnPortCaption(QString::fromStdString(view.label));
}

void TComTab::lbCOMsClick() {
  if (auto caption = ListClickCaption(portEntries_, SelectedRow(lbCOMs)))
    if (OnPortCaption) OnPortCaption(QString::fromStdString(*caption));
}

std::optional<std::string> TComTab::SelectedPort() const {
  const int row = SelectedRow(lbCOMs);
  if (row < 0 || row >= static_cast<int>(portEntries_.size())) return std::nullopt;
#ifdef _WIN32
  return PortOfEntry(portEntries_[static_cast<size_t>(row)]).substr(0, MaxPortNameChars);
#else
  return PortOfEntry(portEntries_[static_cast<size_t>(row)]);
#endif
}

int TComTab::SpeedIndex() const {
  return lbSpeed->selectedItems().isEmpty() ? -1 : lbSpeed->currentRow();
}

AdapterSettings TComTab::Settings() const {
  AdapterSettings s;
  s.speedIndex = SpeedIndex();
  s.timeStamp = cbTimeStamp->isChecked();
  s.term1 = cb_TERM1ON->isChecked();
  s.term2 = cb_TERM2ON->isChecked();
  s.twoChannels = rb_formatXL->isChecked();
  s.fd = cbCanFd->isChecked();
  s.dataKbit = cbDataRate->currentData().toInt();
  s.busStatus = cbBusStatus->isChecked();
  s.listenOnly = cbListenOnly->isChecked();
  return s;
}

void TComTab::EnablePortChoice(bool enabled) {
  btCheckPorts->setEnabled(enabled);
  lbCOMs->setEnabled(enabled);
}

void TComTab::btSSpeedClick() {
  SetSpeed(port_, clock_, SpeedIndex());
}

void TComTab::cbTimeStampClick() {
  port_.SendLine(TimeStampCommand(cbTimeStamp->isChecked()));
}
void TComTab::cb_TERM1ONClick() {
  port_.SendLine(Term1Command(cb_TERM1ON->isChecked()));
}
void TComTab::cb_TERM2ONClick() {
  port_.SendLine(Term2Command(cb_TERM2ON->isChecked()));
}

// ---------------------------------------------------------------------------
// Consoles

void TComTab::ReadSwitches(PollSwitches& s) const {
  s.comMessages = cbDyCOMrx->isChecked();
  s.canMessages = cbDyCanrx->isChecked();
  s.canFormat = cbFormatCAN->isChecked();
  s.timeStamp = cbTimeStamp->isChecked();
}

void TComTab::ConsoleLine(std::string_view line) {
  if (pendingCount_ == pendingConsole_.size()) pendingConsole_.emplace_back();
  pendingConsole_[pendingCount_++].assign(line);
}

void TComTab::TickDone() {
  if (pendingCount_ == 0) return;
  me1->AddLines(std::span<const std::string>(pendingConsole_.data(), pendingCount_));
  pendingCount_ = 0;
}

void TComTab::TxConsoleLine(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  mTx->Add(text);
}

void TComTab::btTxMyStrClick() {
  // 8-bit text: characters outside Latin-1 become '?'.
  QByteArray text = etx1->text().toLatin1();
  if (text.size() > static_cast<qsizetype>(MaxWriteBytes)) text.truncate(MaxWriteBytes);
  const std::string_view bytes(text.constData(), static_cast<size_t>(text.size()));
  if (cbCR->isChecked()) {
    port_.SendLine(bytes);
  } else {
    port_.SendRaw(bytes);
  }
}

void TComTab::btClearCOMTXClick() {
  mTx->Clear();
}
void TComTab::btClearCOMRXClick() {
  me1->Clear();
}

void TComTab::bt_wrRTClick() {
  QWidget* parent = window();
  const QString title = QString::fromLatin1(AppTitle);
  const QString chosen = prompts_.SaveFileName(parent, QString::fromLatin1(LogFilter));
  if (chosen.isEmpty()) return;
  const std::string path = LogFileName(QFile::encodeName(chosen).toStdString());
  const QString final = QFile::decodeName(path.c_str());
  // The dialog vouched for the name as chosen at most; the one ".txt" makes
  // may hold a file of its own, which is not replaced unasked.
  if (final != chosen && QFileInfo::exists(final) &&
      !prompts_.Confirm(
          parent, title,
          QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(final))) {
    return;
  }
  std::string error;
  if (!WriteConsoleLog(path, me1->AllLines(), error)) {
    prompts_.Error(
        parent, title,
        QStringLiteral("Cannot write the log file\n%1\n\n%2")
            .arg(QFile::decodeName(path.c_str()), QString::fromLocal8Bit(error.c_str())));
  }
}
