#include "diag/diag_tab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "diag/key_program.h"
#include "diag/uds_text.h"
#include "widgets/named.h"

namespace {

// The identifiers of normal addressing and of normal fixed addressing on 29
// bits (tester F1 to ECU 10), offered when the switch is flipped.
constexpr char kTx11[] = "7E0";
constexpr char kRx11[] = "7E8";
constexpr char kTx29[] = "18DA10F1";
constexpr char kRx29[] = "18DAF110";
// Between requests: how often a due tester present is looked for.
constexpr int IdleTickMs = 100;
// A long message is cut in the log (a download's blocks run to kilobytes).
constexpr size_t LogBytes = 24;
constexpr int LogLines = 5000;

bool Printable(const UdsBytes& b) {
  return !b.empty() &&
         std::all_of(b.begin(), b.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// The text first where every byte is printable (a narrow column still shows
// a VIN), then the bytes: "ZRV1SIM0000042017"  5A 52 56 ...
QString ValueText(const UdsBytes& b) {
  const QString hex = QString::fromStdString(HexBytes(b));
  if (!Printable(b)) return hex;
  return QStringLiteral("\"%1\"  %2")
      .arg(QString::fromLatin1(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size())),
           hex);
}

// The bytes of a value cell: a read value's quoted text is skipped.
QString ValueHex(const QString& cell) {
  const int quote = cell.lastIndexOf(QLatin1Char('"'));
  return (cell.startsWith(QLatin1Char('"')) && quote > 0 ? cell.mid(quote + 1) : cell).trimmed();
}

QString ShortHex(const UdsBytes& b) {
  if (b.size() <= LogBytes) return QString::fromStdString(HexBytes(b));
  const UdsBytes head(b.begin(), b.begin() + LogBytes);
  return QStringLiteral("%1 ... (%2 bytes)")
      .arg(QString::fromStdString(HexBytes(head)))
      .arg(b.size());
}

bool HexField(QLineEdit* e, uint64_t max, uint64_t* out) {
  return ParseHexNumber(e->text().trimmed().toStdString(), max, out);
}

QTableWidget* Table(const char* name, const QStringList& headers) {
  auto* t = Named(new QTableWidget(0, static_cast<int>(headers.size())), name);
  t->setHorizontalHeaderLabels(headers);
  t->verticalHeader()->setVisible(false);
  t->verticalHeader()->setDefaultSectionSize(20);
  t->horizontalHeader()->setStretchLastSection(true);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  return t;
}

QLineEdit* Edit(const char* name, const QString& text, int width) {
  auto* e = Named(new QLineEdit(text), name);
  if (width > 0) e->setFixedWidth(width);
  return e;
}

}  // namespace

// The window's link with the tab's stop: a stopped request ends at its next
// wait, as a loader operation does.
class TDiagTab::TStopLink final : public IDiagLink {
 public:
  TStopLink(IDiagLink*& link, bool& stop) : link_(link), stop_(stop) {}
  int64_t NowUs() override { return link_->NowUs(); }
  bool SendFrame(const CanFrame& frame, std::string* why) override {
    if (stop_) {
      *why = "stopped";
      return false;
    }
    return link_->SendFrame(frame, why);
  }
  void WaitUntil(int64_t untilUs, const std::function<bool()>& done) override {
    link_->WaitUntil(untilUs, [&] { return stop_ || done(); });
  }
  bool Stopped() override { return stop_ || link_->Stopped(); }

 private:
  IDiagLink*& link_;
  bool& stop_;
};

TDiagTab::TDiagTab(QWidget* parent)
    : QWidget(parent), stopLink_(std::make_unique<TStopLink>(link_, stop_)) {
  setObjectName(QStringLiteral("diagTab"));

  // Addressing, sessions.
  edTxId = Edit("edTxId", QString::fromLatin1(kTx11), 80);
  edRxId = Edit("edRxId", QString::fromLatin1(kRx11), 80);
  cbExtended = CheckBox("cbExtended", "29-bit", false);
  edPadding = Edit("edPadding", QStringLiteral("CC"), 32);
  edPadding->setToolTip(
      QStringLiteral("Every frame filled to 8 bytes with this byte; empty: none"));
  btSessionDefault = Button("btSessionDefault", "Default");
  btSessionProgramming = Button("btSessionProgramming", "Programming");
  btSessionExtended = Button("btSessionExtended", "Extended");
  cbTesterPresent = CheckBox("cbTesterPresent", "Tester present", true);
  cbTesterPresent->setToolTip(
      QStringLiteral("3E 80 every 2 s while a session other than the default one is open"));
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Request")));
  top->addWidget(edTxId);
  top->addWidget(new QLabel(QStringLiteral("Response")));
  top->addWidget(edRxId);
  top->addWidget(cbExtended);
  top->addWidget(new QLabel(QStringLiteral("Padding")));
  top->addWidget(edPadding);
  top->addSpacing(12);
  top->addWidget(new QLabel(QStringLiteral("Session")));
  top->addWidget(btSessionDefault);
  top->addWidget(btSessionProgramming);
  top->addWidget(btSessionExtended);
  top->addWidget(cbTesterPresent);
  top->addStretch(1);

  // Identifiers.
  tbDids =
      Table("tbDids", {QStringLiteral("DID"), QStringLiteral("Name"), QStringLiteral("Value")});
  tbDids->setColumnWidth(DidColId, 48);
  tbDids->setColumnWidth(DidColName, 120);
  btAddDid = Button("btAddDid", "Add");
  btRemoveDid = Button("btRemoveDid", "Remove");
  btReadDids = Button("btReadDids", "Read");
  btWriteDid = Button("btWriteDid", "Write");
  btWriteDid->setToolTip(QStringLiteral("Writes the selected row's value (hex)"));
  auto* didBox = Named(new QGroupBox(QStringLiteral("Data identifiers")), "gbDids");
  auto* didLay = new QVBoxLayout(didBox);
  auto* didRow = new QHBoxLayout;
  for (QPushButton* b : {btAddDid, btRemoveDid, btReadDids, btWriteDid}) didRow->addWidget(b);
  didRow->addStretch(1);
  didLay->addLayout(didRow);
  didLay->addWidget(tbDids);

  // Fault codes.
  edDtcMask = Edit("edDtcMask", QStringLiteral("FF"), 32);
  btReadDtcs = Button("btReadDtcs", "Read");
  btClearDtcs = Button("btClearDtcs", "Clear all");
  tbDtcs = Table("tbDtcs",
                 {QStringLiteral("Code"), QStringLiteral("Status"), QStringLiteral("Status bits")});
  tbDtcs->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tbDtcs->setColumnWidth(DtcColCode, 76);
  tbDtcs->setColumnWidth(DtcColStatus, 48);
  auto* dtcBox = Named(new QGroupBox(QStringLiteral("Fault codes")), "gbDtcs");
  auto* dtcLay = new QVBoxLayout(dtcBox);
  auto* dtcRow = new QHBoxLayout;
  dtcRow->addWidget(new QLabel(QStringLiteral("Status mask")));
  dtcRow->addWidget(edDtcMask);
  dtcRow->addWidget(btReadDtcs);
  dtcRow->addWidget(btClearDtcs);
  dtcRow->addStretch(1);
  dtcLay->addLayout(dtcRow);
  dtcLay->addWidget(tbDtcs);

  // Security, raw request, download.
  edSecurityLevel = Edit("edSecurityLevel", QStringLiteral("01"), 32);
  edKeyProgram = Edit("edKeyProgram", QString(), 0);
  edKeyProgram->setPlaceholderText(
      QStringLiteral("key program: PROGRAM LEVEL SEED prints the key"));
  btKeyProgram = Button("btKeyProgram", "...");
  btKeyProgram->setFixedWidth(28);
  btUnlock = Button("btUnlock", "Unlock");
  edRaw = Edit("edRaw", QStringLiteral("22 F1 90"), 0);
  btSendRaw = Button("btSendRaw", "Send");
  lbRawAnswer = Label("lbRawAnswer", QString());
  lbRawAnswer->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbRawAnswer->setWordWrap(true);
  edImage = Edit("edImage", QString(), 0);
  edImage->setPlaceholderText(QStringLiteral("Intel HEX (.hex) or binary"));
  btImage = Button("btImage", "...");
  btImage->setFixedWidth(28);
  edAddress = Edit("edAddress", QString(), 80);
  edAddress->setPlaceholderText(QStringLiteral("address"));
  edAddress->setToolTip(
      QStringLiteral("Hex; a binary needs it, an Intel HEX file loads at its own unless given"));
  btDownload = Button("btDownload", "Download");
  btStop = Button("btStop", "Stop");
  pbDownload = Named(new QProgressBar, "pbDownload");
  pbDownload->setRange(0, 1000);
  pbDownload->setValue(0);
  pbDownload->setFormat(QStringLiteral("%p %"));

  auto* right = new QGridLayout;
  int row = 0;
  right->addWidget(new QLabel(QStringLiteral("Security level")), row, 0);
  auto* sec = new QHBoxLayout;
  sec->addWidget(edSecurityLevel);
  sec->addWidget(edKeyProgram, 1);
  sec->addWidget(btKeyProgram);
  sec->addWidget(btUnlock);
  right->addLayout(sec, row++, 1);
  right->addWidget(new QLabel(QStringLiteral("Raw request")), row, 0);
  auto* raw = new QHBoxLayout;
  raw->addWidget(edRaw, 1);
  raw->addWidget(btSendRaw);
  right->addLayout(raw, row++, 1);
  right->addWidget(lbRawAnswer, row++, 1);
  right->addWidget(new QLabel(QStringLiteral("Download")), row, 0);
  auto* dl = new QHBoxLayout;
  dl->addWidget(edImage, 1);
  dl->addWidget(btImage);
  dl->addWidget(edAddress);
  right->addLayout(dl, row++, 1);
  auto* dl2 = new QHBoxLayout;
  dl2->addWidget(btDownload);
  dl2->addWidget(pbDownload, 1);
  dl2->addWidget(btStop);
  right->addLayout(dl2, row++, 1);
  right->setColumnStretch(1, 1);
  right->setRowStretch(row, 1);

  mmLog = Named(new QPlainTextEdit, "mmLog");
  mmLog->setReadOnly(true);
  mmLog->setMaximumBlockCount(LogLines);
  mmLog->setFont(CourierFont(12));

  auto* rightBox = new QWidget;
  auto* rightLay = new QVBoxLayout(rightBox);
  rightLay->setContentsMargins(0, 0, 0, 0);
  rightLay->addLayout(right);
  rightLay->addWidget(mmLog, 1);

  auto* split = Named(new QSplitter(Qt::Horizontal), "spDiag");
  auto* leftBox = new QWidget;
  auto* leftLay = new QVBoxLayout(leftBox);
  leftLay->setContentsMargins(0, 0, 0, 0);
  leftLay->addWidget(didBox, 1);
  leftLay->addWidget(dtcBox, 1);
  split->addWidget(leftBox);
  split->addWidget(rightBox);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(4, 4, 4, 4);
  root->addLayout(top);
  root->addWidget(split, 1);

  connect(cbExtended, &QCheckBox::toggled, this, [this](bool on) {
    // Only identifiers still at the other scheme's defaults are replaced.
    const QString tx = edTxId->text().trimmed().toUpper();
    const QString rx = edRxId->text().trimmed().toUpper();
    if (on && tx == QLatin1String(kTx11) && rx == QLatin1String(kRx11)) {
      edTxId->setText(QString::fromLatin1(kTx29));
      edRxId->setText(QString::fromLatin1(kRx29));
    } else if (!on && tx == QLatin1String(kTx29) && rx == QLatin1String(kRx29)) {
      edTxId->setText(QString::fromLatin1(kTx11));
      edRxId->setText(QString::fromLatin1(kRx11));
    }
  });
  connect(btSessionDefault, &QPushButton::clicked, this, [this] { OpenSession(0x01); });
  connect(btSessionProgramming, &QPushButton::clicked, this, [this] { OpenSession(0x02); });
  connect(btSessionExtended, &QPushButton::clicked, this, [this] { OpenSession(0x03); });
  connect(cbTesterPresent, &QCheckBox::toggled, this, [this](bool on) {
    if (session_) session_->Client().SetTesterPresent(on);
  });
  connect(btAddDid, &QPushButton::clicked, this, [this] {
    keepingDids_ = true;
    const int r = tbDids->rowCount();
    tbDids->insertRow(r);
    tbDids->setItem(r, DidColId, new QTableWidgetItem(QStringLiteral("F190")));
    tbDids->setItem(r, DidColName, new QTableWidgetItem(QString()));
    tbDids->setItem(r, DidColValue, new QTableWidgetItem(QString()));
    keepingDids_ = false;
    tbDids->setCurrentCell(r, DidColId);
    if (OnDidsChanged) OnDidsChanged(Dids());
  });
  connect(btRemoveDid, &QPushButton::clicked, this, [this] {
    const int r = tbDids->currentRow();
    if (r < 0) return;
    tbDids->removeRow(r);
    if (OnDidsChanged) OnDidsChanged(Dids());
  });
  connect(tbDids, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (keepingDids_ || item->column() == DidColValue) return;
    if (OnDidsChanged) OnDidsChanged(Dids());
  });
  connect(btReadDids, &QPushButton::clicked, this, &TDiagTab::ReadDidsClick);
  connect(btWriteDid, &QPushButton::clicked, this, &TDiagTab::WriteDidClick);
  connect(btReadDtcs, &QPushButton::clicked, this, &TDiagTab::ReadDtcsClick);
  connect(btClearDtcs, &QPushButton::clicked, this, &TDiagTab::ClearDtcsClick);
  connect(btUnlock, &QPushButton::clicked, this, &TDiagTab::UnlockClick);
  connect(btSendRaw, &QPushButton::clicked, this, &TDiagTab::SendRawClick);
  connect(edRaw, &QLineEdit::returnPressed, this, &TDiagTab::SendRawClick);
  connect(btDownload, &QPushButton::clicked, this, &TDiagTab::DownloadClick);
  connect(btStop, &QPushButton::clicked, this, &TDiagTab::StopClick);
  connect(btKeyProgram, &QPushButton::clicked, this, [this] {
    if (!AskOpenFileName) return;
    const QString f = AskOpenFileName(QStringLiteral("Programs (*)"));
    if (!f.isEmpty()) edKeyProgram->setText(f);
  });
  connect(btImage, &QPushButton::clicked, this, [this] {
    if (!AskOpenFileName) return;
    const QString f =
        AskOpenFileName(QStringLiteral("Intel HEX (*.hex *.ihx);;Binary (*.bin);;All files (*)"));
    if (!f.isEmpty()) edImage->setText(f);
  });

  idleTimer_ = new QTimer(this);
  idleTimer_->setInterval(IdleTickMs);
  connect(idleTimer_, &QTimer::timeout, this, &TDiagTab::IdleTick);

  SetDids(DefaultDidNames());
  UpdateEnabled();
}

TDiagTab::~TDiagTab() {
  Detach();
}

void TDiagTab::Detach() {
  stop_ = true;
  if (session_ && OnTap) OnTap(session_.get(), false);
  OnTap = nullptr;
  AskOpenFileName = nullptr;
  ReadImage = nullptr;
  OnDidsChanged = nullptr;
  // A request under way ends at its next wait, off the tick; its session
  // goes with the tab.
  if (!busy_) session_.reset();
}

void TDiagTab::SetConnected(bool connected) {
  connected_ = connected;
  if (connected) {
    idleTimer_->start();
  } else {
    idleTimer_->stop();
    // The ECU falls back to its default session without tester present;
    // the next connection starts over.
    DropSession();
  }
  UpdateEnabled();
}

void TDiagTab::SetDids(const std::vector<DidName>& dids) {
  keepingDids_ = true;
  tbDids->setRowCount(0);
  for (const DidName& d : dids) {
    const int r = tbDids->rowCount();
    tbDids->insertRow(r);
    tbDids->setItem(
        r, DidColId,
        new QTableWidgetItem(QStringLiteral("%1").arg(d.did, 4, 16, QLatin1Char('0')).toUpper()));
    tbDids->setItem(r, DidColName, new QTableWidgetItem(QString::fromStdString(d.name)));
    tbDids->setItem(r, DidColValue, new QTableWidgetItem(QString()));
  }
  keepingDids_ = false;
}

std::vector<DidName> TDiagTab::Dids() const {
  std::vector<DidName> dids;
  for (int r = 0; r < tbDids->rowCount(); ++r) {
    const QTableWidgetItem* id = tbDids->item(r, DidColId);
    const QTableWidgetItem* name = tbDids->item(r, DidColName);
    uint64_t v = 0;
    if (!id || !ParseHexNumber(id->text().trimmed().toStdString(), 0xFFFF, &v)) continue;
    dids.push_back({static_cast<uint16_t>(v), name ? name->text().toStdString() : std::string()});
  }
  return dids;
}

void TDiagTab::UpdateEnabled() {
  const bool can = connected_ && link_ && !busy_;
  for (QPushButton* b : {btSessionDefault, btSessionProgramming, btSessionExtended, btReadDids,
                         btWriteDid, btReadDtcs, btClearDtcs, btUnlock, btSendRaw, btDownload})
    b->setEnabled(can);
  for (QWidget* w : std::initializer_list<QWidget*>{edTxId, edRxId, cbExtended, edPadding, btAddDid,
                                                    btRemoveDid})
    w->setEnabled(!busy_);
  btStop->setEnabled(busy_);
}

void TDiagTab::Log(const QString& line) {
  mmLog->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz  ")) + line);
}

void TDiagTab::LogResult(const UdsResult& r) {
  const QString service = QString::fromStdString(UdsServiceName(r.sid));
  switch (r.status) {
    case UdsStatus::Positive:
      Log(QStringLiteral("<- %1  %2 positive").arg(ShortHex(r.response), service));
      break;
    case UdsStatus::Negative:
      Log(QStringLiteral("<- %1  %2")
              .arg(ShortHex(r.response), QString::fromStdString(UdsNegativeText(r.sid, r.nrc))));
      break;
    default:
      Log(QStringLiteral("<- (none)  %1: %2").arg(service, QString::fromStdString(r.why)));
      break;
  }
}

bool TDiagTab::Prepare() {
  const bool ext = cbExtended->isChecked();
  const uint64_t maxId = ext ? 0x1FFFFFFF : 0x7FF;
  uint64_t tx = 0, rx = 0, pad = 0;
  if (!HexField(edTxId, maxId, &tx) || !HexField(edRxId, maxId, &rx)) {
    Log(QStringLiteral("The identifiers must be hex, up to %1").arg(maxId, 0, 16).toUpper());
    return false;
  }
  const QString padText = edPadding->text().trimmed();
  if (!padText.isEmpty() && !HexField(edPadding, 0xFF, &pad)) {
    Log(QStringLiteral("The padding must be one hex byte, or empty for none"));
    return false;
  }
  IsoTpAddress a;
  a.txId = static_cast<uint32_t>(tx);
  a.rxId = static_cast<uint32_t>(rx);
  a.extended = ext;
  if (ext) a.functionalId = 0x18DB0000u | (a.txId & 0xFFFFu);
  IsoTpParams p;
  p.padding = padText.isEmpty() ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(pad));
  const bool same = session_ && a.txId == address_.txId && a.rxId == address_.rxId &&
                    a.extended == address_.extended && p.padding == params_.padding;
  if (same) return true;
  DropSession();
  address_ = a;
  params_ = p;
  session_ = std::make_unique<TUdsSession>(*stopLink_, a, p, UdsTiming{});
  session_->OnRequest = [this](const UdsBytes& request) {
    const QString service =
        QString::fromStdString(UdsServiceName(request.empty() ? 0 : request[0]));
    Log(QStringLiteral("-> %1  %2").arg(ShortHex(request), service));
  };
  session_->OnResult = [this](const UdsResult& r) { LogResult(r); };
  if (OnTap) OnTap(session_.get(), true);
  return true;
}

void TDiagTab::DropSession() {
  if (!session_) return;
  if (busy_) {
    // Still in use down the stack: it stops at its next wait, and goes then.
    stop_ = true;
    dropAfterRun_ = true;
    return;
  }
  if (OnTap) OnTap(session_.get(), false);
  session_.reset();
}

bool TDiagTab::Run(const std::function<void(TUdsSession&)>& body) {
  if (busy_ || !connected_ || !link_) return false;
  if (!Prepare()) return false;
  busy_ = true;
  stop_ = false;
  UpdateEnabled();
  session_->Client().SetTesterPresent(cbTesterPresent->isChecked());
  body(*session_);
  busy_ = false;
  if (dropAfterRun_) {
    dropAfterRun_ = false;
    DropSession();
  }
  UpdateEnabled();
  return true;
}

void TDiagTab::IdleTick() {
  if (busy_ || !connected_ || !session_ || !link_) return;
  // Sending may wait for the adapter's XON and pump events: no request may
  // start meanwhile.
  busy_ = true;
  session_->Idle();
  busy_ = false;
  if (dropAfterRun_) {
    dropAfterRun_ = false;
    DropSession();
  }
}

void TDiagTab::OpenSession(uint8_t session) {
  Run([session](TUdsSession& s) { s.Request({0x10, session}); });
}

void TDiagTab::ReadDidsClick() {
  std::vector<uint16_t> dids;
  std::vector<int> rows;
  for (int r = 0; r < tbDids->rowCount(); ++r) {
    uint64_t v = 0;
    const QTableWidgetItem* id = tbDids->item(r, DidColId);
    if (!id || !ParseHexNumber(id->text().trimmed().toStdString(), 0xFFFF, &v)) continue;
    dids.push_back(static_cast<uint16_t>(v));
    rows.push_back(r);
  }
  if (dids.empty()) return;
  Run([&](TUdsSession& s) {
    keepingDids_ = true;
    // One request a DID: an ECU that knows one and not another answers the
    // one it knows, and its value lands in its own row.
    for (size_t i = 0; i < dids.size() && !stop_; ++i) {
      std::vector<std::pair<uint16_t, UdsBytes>> values;
      const UdsResult r = s.ReadDids({dids[i]}, &values);
      QTableWidgetItem* cell = tbDids->item(rows[i], DidColValue);
      if (!cell) continue;  // the row went while the request ran
      cell->setText(r.ok() && !values.empty() ? ValueText(values.front().second)
                                              : QString::fromStdString(UdsResultText(r)));
      cell->setToolTip(cell->text());
    }
    keepingDids_ = false;
  });
}

void TDiagTab::WriteDidClick() {
  const int row = tbDids->currentRow();
  if (row < 0) {
    Log(QStringLiteral("Select the row of the identifier to write"));
    return;
  }
  uint64_t did = 0;
  const QTableWidgetItem* id = tbDids->item(row, DidColId);
  const QTableWidgetItem* value = tbDids->item(row, DidColValue);
  if (!id || !ParseHexNumber(id->text().trimmed().toStdString(), 0xFFFF, &did)) {
    Log(QStringLiteral("The identifier must be hex, up to FFFF"));
    return;
  }
  const QString hex = value ? ValueHex(value->text()) : QString();
  UdsBytes bytes;
  if (!ParseHexBytes(hex.toStdString(), &bytes) || bytes.empty()) {
    Log(QStringLiteral("The value to write must be hex bytes"));
    return;
  }
  UdsBytes req(3 + bytes.size());
  req[0] = 0x2E;
  req[1] = static_cast<uint8_t>(did >> 8);
  req[2] = static_cast<uint8_t>(did);
  std::copy(bytes.begin(), bytes.end(), req.begin() + 3);
  Run([&](TUdsSession& s) { s.Request(req); });
}

void TDiagTab::ReadDtcsClick() {
  uint64_t mask = 0;
  if (!HexField(edDtcMask, 0xFF, &mask)) {
    Log(QStringLiteral("The status mask must be one hex byte"));
    return;
  }
  Run([&](TUdsSession& s) {
    std::vector<UdsDtc> dtcs;
    const UdsResult r = s.ReadDtcs(0x02, static_cast<uint8_t>(mask), &dtcs);
    if (!r.ok()) return;
    tbDtcs->setRowCount(0);
    for (const UdsDtc& d : dtcs) {
      const int row = tbDtcs->rowCount();
      tbDtcs->insertRow(row);
      tbDtcs->setItem(row, DtcColCode,
                      new QTableWidgetItem(QString::fromStdString(DtcObdText(d.code))));
      tbDtcs->setItem(row, DtcColStatus,
                      new QTableWidgetItem(
                          QStringLiteral("%1").arg(d.status, 2, 16, QLatin1Char('0')).toUpper()));
      tbDtcs->setItem(row, DtcColBits,
                      new QTableWidgetItem(QString::fromStdString(DtcStatusText(d.status))));
    }
    Log(QStringLiteral("   %1 fault code(s)").arg(dtcs.size()));
  });
}

void TDiagTab::ClearDtcsClick() {
  Run([](TUdsSession& s) { s.Request({0x14, 0xFF, 0xFF, 0xFF}); });
}

void TDiagTab::UnlockClick() {
  uint64_t level = 0;
  if (!HexField(edSecurityLevel, 0xFF, &level) || level % 2 == 0) {
    Log(QStringLiteral(
        "The security level must be odd hex (01, 03, ...): the key goes with level + 1"));
    return;
  }
  const std::string program = edKeyProgram->text().trimmed().toStdString();
  Run([&](TUdsSession& s) {
    bool already = false;
    const UdsResult r = s.Unlock(
        static_cast<uint8_t>(level),
        [&](uint8_t lv, const UdsBytes& seed, UdsBytes* key, std::string* why) {
          if (program.empty()) {
            *why = "no key program chosen";
            return false;
          }
          return RunKeyProgram(program, lv, seed, key, why);
        },
        &already);
    if (already) {
      Log(QStringLiteral("   level %1 is unlocked already (seed of zeros)")
              .arg(level, 2, 16, QLatin1Char('0')));
    } else if (r.ok()) {
      Log(QStringLiteral("   level %1 unlocked").arg(level, 2, 16, QLatin1Char('0')));
    } else if (r.status == UdsStatus::Failed) {
      Log(QStringLiteral("   no key: %1").arg(QString::fromStdString(r.why)));
    }
  });
}

void TDiagTab::SendRawClick() {
  UdsBytes req;
  if (!ParseHexBytes(edRaw->text().toStdString(), &req) || req.empty()) {
    lbRawAnswer->setText(QStringLiteral("The request must be hex bytes, e.g. 22 F1 90"));
    return;
  }
  Run([&](TUdsSession& s) {
    const UdsResult r = s.Request(req);
    lbRawAnswer->setText(
        r.ok() || r.status == UdsStatus::Negative
            ? QString::fromStdString(HexBytes(r.response)) +
                  (r.ok() ? QString()
                          : QStringLiteral("  (%1)").arg(QString::fromStdString(UdsNrcName(r.nrc))))
            : QString::fromStdString(UdsResultText(r)));
  });
}

void TDiagTab::DownloadClick() {
  const std::string path = edImage->text().trimmed().toStdString();
  if (path.empty()) {
    Log(QStringLiteral("Choose the image to download"));
    return;
  }
  uint64_t addr = 0;
  const bool hasAddress = !edAddress->text().trimmed().isEmpty();
  if (hasAddress && !HexField(edAddress, 0xFFFFFFFFu, &addr)) {
    Log(QStringLiteral("The address must be hex, up to FFFFFFFF"));
    return;
  }
  uint32_t address = static_cast<uint32_t>(addr);
  UdsBytes image;
  std::string why;
  if (!ReadImage || !ReadImage(path, hasAddress, &address, &image, &why)) {
    Log(QString::fromStdString(why));
    return;
  }
  pbDownload->setValue(0);
  Log(QStringLiteral("   download of %1 bytes to %2")
          .arg(image.size())
          .arg(address, 8, 16, QLatin1Char('0')));
  Run([&](TUdsSession& s) {
    const UdsResult r = s.Download(address, image, [this](size_t done, size_t total) {
      pbDownload->setValue(total ? static_cast<int>(done * 1000 / total) : 1000);
    });
    Log(r.ok() ? QStringLiteral("   download done")
               : QStringLiteral("   download ended: %1")
                     .arg(QString::fromStdString(UdsResultText(r))));
  });
}

void TDiagTab::StopClick() {
  if (busy_) stop_ = true;
}
