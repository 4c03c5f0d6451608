#include "app/main_window.h"

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "app/about_block.h"
#include "app/adapter_config.h"
#include "app/bitrate_search.h"
#include "app/com_tab.h"
#include "app/last_dbc.h"
#include "app/user_prompts.h"
#include "app/version_text.h"
#include "app/window_diag_link.h"
#include "dbc/signals_tab.h"
#include "diag/diag_tab.h"
#include "diag/did_names.h"
#include "diag/trace_reassembly.h"
#include "expr/trace_tab.h"
#include "expr/trigger_recording.h"
#include "loader/loader_tab.h"
#include "monitor/mask_editor_window.h"
#include "monitor/rx_panel.h"
#include "trace/trace_panel.h"
#include "transmit/transmit_panel.h"
#include "transmit/tx_store.h"
#include "transmit/tx_store_session.h"
#include "transmit/tx_thread.h"
#include "widgets/named.h"

namespace {

const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kGrey(128, 128, 128);

// The rate labels while no reading stands.
constexpr char NoRateText[] = "speed";
// An indicator that is still lit gets one more idle pass this much later.
constexpr int FadeCheckMs = 25;

// A download's image: an Intel HEX file (.hex, .ihx) through the loader's
// reader, from its lowest address to its highest and loaded at the lowest
// unless an address is given; any other file as it is, at the address given.
bool ReadDownloadImage(const std::string& path, bool hasAddress, uint32_t* address,
                       std::vector<uint8_t>* image, std::string* why) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.ends_with(".hex") || lower.ends_with(".ihx")) {
    auto img = std::make_unique<THexImage>();
    const int32_t r = ReadHexFile(path, *img, why);
    if (r == HexFileError) return false;
    if (r != 0 || img->HexTotal == 0) {
      *why = path + ": " + (r != 0 ? HexReportLine(r, *img) : std::string("no data records"));
      return false;
    }
    const int32_t low = std::clamp(LowestHexAddress(path), 0, img->HexTopAddr);
    image->assign(img->HexImage + low, img->HexImage + img->HexTopAddr + 1);
    if (!hasAddress) *address = static_cast<uint32_t>(low);
    return true;
  }
  if (!hasAddress) {
    *why = "A binary file needs the address it loads at (or choose an Intel HEX file, .hex)";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  image->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (image->empty()) {
    *why = path + ": the file is empty";
    return false;
  }
  return true;
}

// One line whatever its length: a long port name is shortened in the
// middle, so the buttons below it never move. text() stays the whole text.
class TElidedLabel final : public QLabel {
 public:
  explicit TElidedLabel(const QString& text) : QLabel(text) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {0, fontMetrics().height()}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    const QRect r = contentsRect();
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width()));
  }
};

// The port label's caption; the whole name is also its tooltip.
void ShowPortCaption(QLabel* label, const QString& caption) {
  label->setText(caption);
  label->setToolTip(caption);
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout

Tff::Tff(TAppState& state, TffOptions options, QWidget* parent)
    : QWidget(parent),
      state_(state),
      keys_(options.keys ? std::move(options.keys) : MakeSystemKeySource()),
      prompts_(options.prompts ? std::move(options.prompts) : std::make_unique<TDialogPrompts>()),
      demoDbc_(std::move(options.demoDbc)),
      hex_(std::make_unique<THexImage>()),
      bootLink_(state.port, state.rx),
      pump_(state.clock, state.conn.InputWake(), [this] { return RunTick(); }),
      boot_(bootLink_, pump_),
      offline_(state.conn, *this) {
  setObjectName(QStringLiteral("ff"));
  setWindowTitle(QString::fromLatin1(DesignCaption));
  setFont(NamedFont("Tahoma", QFont::SansSerif, 11, false));
  resize(ClientWidth, ClientHeight);

  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  BuildLeftPanel();
  root->addWidget(Panel6);

  TS = Named(new QTabWidget, "TS");
  tabCAN = Named(BuildCanTab(), "tabCAN");
  tabCOM = Named(BuildComTab(std::move(options.extraPorts)), "tabCOM");
  tabZorvan = Named(BuildLoaderTab(), "tabZorvan");
  TS->addTab(tabCAN, QStringLiteral("CAN"));
  TS->addTab(tabCOM, QStringLiteral("COM"));
  TS->addTab(tabZorvan, QStringLiteral("Zorvan Loader"));
  tabSignals = Named(BuildSignalsTab(), "tabSignals");
  TS->addTab(tabSignals, QStringLiteral("Signals"));
  TS->addTab(Named(BuildDiagTab(), "tabDiag"), QStringLiteral("Diagnostics"));
  tabTrace = Named(BuildTraceTab(), "tabTrace");
  TS->addTab(tabTrace, QStringLiteral("Trace"));
  TS->setCurrentWidget(tabCAN);
  // The recordings' row above the tabs; the tabs keep their layout.
  auto* right = new QVBoxLayout;
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  right->addWidget(BuildTracePanel());
  right->addWidget(TS, 1);
  root->addLayout(right, 1);

  Timer1 = Named(new QTimer(this), "Timer1");
  Timer1->setInterval(PollIntervalMs);
  Timer1->setTimerType(Qt::PreciseTimer);
  fadeTimer_ = new QTimer(this);
  fadeTimer_->setSingleShot(true);
  fadeTimer_->setInterval(FadeCheckMs);

  // Geometry as it will be shown, so FitLastCol sees the real grid width.
  layout()->activate();

  WireHandlers();
  WireTracePanel();

  state_.conn.SetSink(this);
  PollLoop().SetGrid(rxPanel);
  state_.port.SetSink(this);
  state_.port.SetWake([this] {
    QMetaObject::invokeMethod(
        this, [this] { state_.port.DeliverTxNotes(); }, Qt::QueuedConnection);
  });
  state_.TwoChannels.store(comTab->rb_formatXL->isChecked());
  txPanel->MirrorTxEnabled(&state_.TxEnabled);

  FormCreate();
  StartSignalsTab();
}

Tff::~Tff() {
  UnwireTracePanel();  // its replay thread and recording end first
  txThread_.reset();   // ended and joined before the port forgets the window
  state_.port.SetWake({});
  state_.port.SetSink(nullptr);
  // The connection outlives the window: its tick must not reach back here.
  TPollLoop& poll = state_.conn.PollLoop();
  signalsTab->OnTap = nullptr;
  poll.RemoveFrameTap(signalsTab->Tap());
  diagTab->Detach();
  poll.RemoveFrameTap(diagLink_.get());
  poll.RemoveFrameTap(traceTab->Tap());
  state_.port.RemoveSendTap(traceTab->SendTap());
  traceTab->CurrentDatabase = nullptr;
  poll.RemoveStages(loaderStages_.get());
  poll.RemoveStages(&state_.tx);
  poll.SetGrid(nullptr);
  state_.conn.SetSink(nullptr);
}

void Tff::BuildLeftPanel() {
  Panel6 = Named(new QFrame, "Panel6");
  Panel6->setFrameShape(QFrame::Box);
  Panel6->setLineWidth(1);
  Panel6->setFixedWidth(LeftPanelWidth);
  auto* v = new QVBoxLayout(Panel6);
  v->setContentsMargins(4, 6, 4, 6);
  v->setSpacing(6);

  Label1 = Named<QLabel>(new TElidedLabel(QStringLiteral("port: n/s")), "Label1");
  btConnect = Button("btConnect", "Connect");
  btConnect->setEnabled(false);
  Label3 = Label("Label3", QStringLiteral("DISCONNECTED"));
  SetTextColour(Label3, kGrey);
  btDisconnect = Button("btDisconnect", "Disconnect");
  btDisconnect->setEnabled(false);

  auto indicator = [](const char* name, const char* text) {
    auto* e = Named(new QLineEdit(QString::fromLatin1(text)), name);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    e->setToolTip(QStringLiteral("RED: scaner TX buffer overflow"));
    e->setFixedHeight(20);
    return e;
  };
  eeRx = indicator("eeRx", " RX");
  eeTx = indicator("eeTx", " TX");
  SetIndicator(eeRx, IndicatorColour::Menu);
  SetIndicator(eeTx, IndicatorColour::Menu);
  auto* boxes = new QHBoxLayout;
  boxes->setSpacing(3);
  boxes->addWidget(eeRx);
  boxes->addWidget(eeTx);

  lb_RxSpeed = Label("lb_RxSpeed", QString());
  lb_TxSpeed = Label("lb_TxSpeed", QString());
  auto* rates = new QHBoxLayout;
  rates->setSpacing(3);
  rates->addWidget(lb_RxSpeed);
  rates->addWidget(lb_TxSpeed);
  Label5 = Label("Label5", QStringLiteral("msg/sec"));
  lb_Load1 = Label("lb_Load1", QString());
  lb_Load2 = Label("lb_Load2", QString());
  ShowNoReadings();
  LabelLoad = Label("LabelLoad", QStringLiteral("bus load"));
  for (QLabel* l : {lb_Load1, lb_Load2, LabelLoad})
    l->setToolTip(
        QStringLiteral("Each channel's bus load over the last second at the bit rate in "
                       "use: the bits of every frame received and sent, stuff bits "
                       "included"));

  v->addWidget(Label1);
  v->addWidget(btConnect);
  v->addWidget(Label3);
  v->addWidget(btDisconnect);
  v->addSpacing(8);
  v->addLayout(boxes);
  v->addLayout(rates);
  v->addWidget(Label5);
  v->addSpacing(4);
  v->addWidget(lb_Load1);
  v->addWidget(lb_Load2);
  v->addWidget(LabelLoad);
  lb_Adapter = Label("lb_Adapter", QString());
  lb_Adapter->setWordWrap(true);
  lb_BusStatus = Label("lb_BusStatus", QString());
  lb_BusStatus->setWordWrap(true);
  lb_BusStatus->setToolTip(
      QStringLiteral("The adapter's error flags (status request F, once a second) and how often "
                     "each changed since Connect"));
  v->addSpacing(4);
  v->addWidget(lb_Adapter);
  v->addWidget(lb_BusStatus);
  v->addStretch(1);
}

QWidget* Tff::BuildCanTab() {
  auto* tab = new QWidget;
  auto* v = new QVBoxLayout(tab);
  v->setContentsMargins(2, 2, 2, 2);
  Splitter1 = Named(new QSplitter(Qt::Vertical), "Splitter1");
  v->addWidget(Splitter1);

  // Upper half: the received grid with "Display" and "Clear"; lower half:
  // the transmit grid, its buttons, the editor row. The transmit grid keeps
  // to the received grid's columns.
  rxPanel = new TRxPanel(state_.monitor);
  txPanel = new TTransmitPanel(state_.tx);
  rxPanel->OnColumnWidth = [this](int col, int width) { txPanel->SetColumnWidth(col, width); };
  Splitter1->addWidget(rxPanel);
  Splitter1->addWidget(txPanel);
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 1);
  return tab;
}

TComTab* Tff::BuildComTab(std::vector<std::string> extraPorts) {
  comTab = new TComTab(state_.port, state_.clock, *keys_, std::move(extraPorts), *prompts_);
  comTab->OnPortCaption = [this](const QString& caption) { ShowPortCaption(Label1, caption); };
  comTab->OnConnectable = [this] { btConnect->setEnabled(true); };
  comTab->OnFindRate = [this] { FindBitRate(); };
  return comTab;
}

QWidget* Tff::BuildLoaderTab() {
  loaderTab = new TLoaderTab(boot_, *hex_, PollLoop().IdFilter);
  loaderTab->AskOpenFileName = [this](const QString& filter) {
    return prompts_->OpenFileName(this, filter);
  };
  loaderTab->ShowError = [this](const QString& text) {
    prompts_->Error(this, QString::fromLatin1(AppTitle), text);
  };
  aboutBlock = new TAboutBlock;
  aboutBlock->OnWebAddressClick = [this] { Label14Click(); };
  loaderTab->SetAboutBlock(aboutBlock);
  // The hidden throughput test sends as "Transmit" does: SendMsg under TxLock.
  loaderTab->Ops().SetTestSender([this](T_CANMSG& m) {
    TxLockGuard lock(state_.tx.TxLock);
    state_.tx.SendMsg(m);
  });
  // The tick's stages: the loader's lock step and reply capture, then the
  // transmit grid's counts.
  loaderStages_ = std::make_unique<TLoaderStages>(loaderTab->Ops(), boot_);
  state_.conn.PollLoop().AddStages(loaderStages_.get());
  state_.conn.PollLoop().AddStages(&state_.tx);
  return loaderTab;
}

void Tff::WireHandlers() {
  connect(btConnect, &QPushButton::clicked, this, [this] { btConnectClick(); });
  connect(btDisconnect, &QPushButton::clicked, this, [this] { btDisconnectClick(); });
  // The sender thread reads the format from an atomic mirror, never the control.
  connect(comTab->rb_formatXL, &QRadioButton::toggled, this, [this](bool on) {
    state_.TwoChannels.store(on);
    state_.tx.RefreshTxGrid();  // lines for CAN2 are marked in the single-channel format
  });

  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(fadeTimer_, &QTimer::timeout, this, [this] { IdleProc(); });
}

// ---------------------------------------------------------------------------
// Start-up and shut-down

void Tff::FormCreate() {
  QString version;
  try {
    version = QString::fromStdString(VersionText());
  } catch (const std::exception& e) {
    // Without a version the rest of start-up stays undone, as for any
    // failing step; the window still opens, disconnected.
    prompts_->Error(this, QString::fromLatin1(AppTitle), QString::fromLocal8Bit(e.what()));
    return;
  }
  setWindowTitle(QString::fromLatin1(DesignCaption) + QStringLiteral(" - v") + version);
  aboutBlock->Label12->setText(aboutBlock->Label12->text() + version);

  rxPanel->SetUpColumns();
  txPanel->SetUpGrid();

  // The stored lines (what was corrected or left out, and where the old
  // data went, said once), the default line, line 0 into the editor, sgTx
  // filled.
  txStore_ = MakeUserTxStore();
  const std::string storeNotice = OpenTxStore(state_.tx, *txStore_);
  if (!storeNotice.empty())
    prompts_->Warn(this, QString::fromLatin1(AppTitle),
                   QString::fromLocal8Bit(storeNotice.c_str()));
  state_.tx.StartUp();
  txLoaded_ = true;

  comTab->StartUp();  // the default bit rate, the ports listed
  PollLoop().NextRateTick = state_.clock.Now();

  loaderTab->seNBlockChange();

  // IdleProc: whenever the event loop runs out of work and is about to wait.
  if (auto* d = QAbstractEventDispatcher::instance(thread()))
    connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] { IdleProc(); });

  txThread_ =
      std::make_unique<TRxThread>(state_.tx, state_.clock, state_.rx.AdapterBusy, state_.TxEnabled);
}

void Tff::FormClose() {
  btDisconnectClick();
  tracePanel->Shutdown();
  // A start-up that stopped before the table was loaded leaves nothing to
  // save; writing the empty table would wipe the stored one.
  if (!txLoaded_) return;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> suffix(0, TxSuffixMax);
  // Another window may have saved since this one loaded: asked (default:
  // keep that table and save this one beside it).
  const std::string why = CloseTxStore(
      state_.tx, *txStore_, [&] { return suffix(rng); },
      [this](const std::string& question) {
        return prompts_->Confirm(this, QString::fromLatin1(AppTitle),
                                 QString::fromLocal8Bit(question.c_str()));
      });
  if (!why.empty())
    prompts_->Error(this, QString::fromLatin1(AppTitle), QString::fromLocal8Bit(why.c_str()));
}

void Tff::closeEvent(QCloseEvent* e) {
  // The bit-rate search waits in this window's pump: it ends at its next
  // rate, and the window closes once it has.
  if (searching_) {
    closing_ = true;
    e->ignore();
    return;
  }
  // Closing in the middle of a load would leave the block in its bootloader
  // with a half-written page: asked first (default: keep loading).
  const TLoaderOps& ops = loaderTab->Ops();
  if (ops.Loading() &&
      !prompts_->Confirm(this, QString::fromLatin1(AppTitle),
                         QStringLiteral("A load into block %1 is running. Close the window anyway?"
                                        "\n\nThe load is stopped as \"Disconnect\" stops it, "
                                        "and the block stays in its bootloader.")
                             .arg(ops.LoadingBlock()))) {
    e->ignore();
    return;
  }
  FormClose();
  e->accept();
}

void Tff::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The first showing settles the grid's real width.
  if (!shownOnce_) {
    shownOnce_ = true;
    rxPanel->FitLastCol();
  }
}

// ---------------------------------------------------------------------------
// Ports and connection

void Tff::btConnectClick() {
  const std::optional<std::string> port = comTab->SelectedPort();
  if (!port) return;
  const std::string& name = *port;
  // A recording played offline ends before the adapter's frames come.
  tracePanel->CloseOffline();

  std::string why;
  if (!state_.conn.Connect(name, comTab->Settings(), &why)) {
    // Saying " CONNECTED" over a port that never opened would hide the fault.
    ShowOpenFailed(QString::fromStdString(why));
    prompts_->Error(this, QString::fromLatin1(AppTitle), QString::fromStdString(why));
    return;
  }

  comTab->EnablePortChoice(false);
  btConnect->setEnabled(false);
  btDisconnect->setEnabled(true);
  Label3->setText(QStringLiteral(" CONNECTED"));
  Label3->setToolTip(QString::fromStdString(name));
  SetTextColour(Label3, kBlue);

  const TAdapterDialect& dialect = state_.conn.Dialect();
  lb_Adapter->setText(QString::fromStdString(dialect.note));
  if (!dialect.note.empty()) {
    const std::string line = "Adapter: " + dialect.note;
    comTab->ConsoleLine(line);
    comTab->TickDone();
  }
  if (dialect.listenRefused) SetTextColour(Label3, kRed);

  Timer1->start();
  diagTab->SetConnected(true);
  // Before the sender runs: FD lines go out only where the adapter speaks FD.
  state_.tx.SetSpeaksFd(state_.conn.SpeaksFd());
  if (txThread_) txThread_->Resume();
  // The rate the connect sequence chose, as the bus-load gauge heard it.
  tracePanel->ConnectionOpened(state_.conn.BusLoad().Bitrate(), state_.conn.SpeaksFd());
}

void Tff::btDisconnectClick() {
  // A running loader operation ends at its next wait, with IdFilter cleared.
  loaderTab->Ops().Stop("Disconnect");
  // No cyclic send may meet a port that is being closed.
  if (txThread_) txThread_->Suspend();
  state_.tx.SetSpeaksFd(false);
  // Nor a replayed one; the recording is closed whole.
  tracePanel->ConnectionClosing();
  state_.conn.Disconnect();
  Timer1->stop();
  ShowDisconnectedState();
}

void Tff::ShowDisconnectedState() {
  ShowNoReadings();
  lb_Adapter->setText(QString());
  lb_BusStatus->setText(QString());
  diagTab->SetConnected(false);
  comTab->EnablePortChoice(true);
  btConnect->setEnabled(true);
  btDisconnect->setEnabled(false);
  Label3->setText(QStringLiteral("DISCONNECTED"));
  Label3->setToolTip(QString());
  SetTextColour(Label3, kGrey);
}

void Tff::ShowOpenFailed(const QString& reason) {
  state_.conn.Disconnect();
  Timer1->stop();
  ShowDisconnectedState();
  Label3->setText(QStringLiteral("OPEN FAILED"));
  Label3->setToolTip(reason);
  SetTextColour(Label3, kRed);
}

void Tff::AdapterLost() {
  const QString port = QString::fromStdString(state_.conn.PortName());
  QString why = QString::fromLocal8Bit(state_.port.DeviceGoneText().c_str());
  btDisconnectClick();
  if (why.isEmpty()) why = QStringLiteral("the device has gone");
  prompts_->Error(this, QString::fromLatin1(AppTitle),
                  QStringLiteral("The adapter on %1 was lost (%2).\n\nThe port is closed. "
                                 "Plug the adapter in again, press \"CheckPorts\" and "
                                 "\"Connect\".")
                      .arg(port, why));
}

void Tff::Label14Click() {
  QDesktopServices::openUrl(QUrl(aboutBlock->Label14->text()));
}

void Tff::SetMaskEditor(TFormEditMask* editor) {
  rxPanel->SetMaskEditor(editor);
}

// ---------------------------------------------------------------------------
// Poll loop

void Tff::Timer1Timer() {
  RunTick();
}

bool Tff::RunTick() {
  // The loader's waits process events inside a tick (the lock step sends
  // commands); the tick must not run again inside itself.
  if (inTick_) return false;
  inTick_ = true;
  PollLoop().Timer1Timer();
  inTick_ = false;
  // An unplugged adapter ends the connection instead of leaving it standing.
  if (state_.conn.AdapterLost()) AdapterLost();
  ArmFade();
  return true;
}

void Tff::IdleProc() {
  PollLoop().IdleProc();
  ArmFade();
}

void Tff::ArmFade() {
  const bool lit = PollLoop().RxLamp().colour == IndicatorColour::Lime ||
                   state_.port.TxLamp().colour == IndicatorColour::Lime;
  if (lit && !fadeTimer_->isActive()) fadeTimer_->start();
}

PollSwitches Tff::Switches() const {
  PollSwitches s;
  comTab->ReadSwitches(s);
  s.display = rxPanel->cb_RxEn->isChecked();
  return s;
}

void Tff::ShowRates(int32_t rxLines, int32_t txLines) {
  lb_RxSpeed->setText(QString::number(rxLines));
  lb_TxSpeed->setText(QString::number(txLines));
  ShowBusStatus();
}

void Tff::ShowBusStatus() {
  const TStatusPoll& poll = state_.conn.StatusPoll();
  if (!state_.conn.Connected() || (!poll.On() && !poll.Refused())) {
    lb_BusStatus->setText(QString());
    return;
  }
  if (poll.Refused()) {
    lb_BusStatus->setText(QStringLiteral("bus status: the adapter has none (F refused)"));
    SetTextColour(lb_BusStatus, kGrey);
    return;
  }
  const TBusStatus& st = poll.Status();
  lb_BusStatus->setText(QStringLiteral("bus status: ") + QString::fromStdString(st.Text()));
  SetTextColour(lb_BusStatus, st.AnyRaised() ? kRed : kBlue);
}

void Tff::FindBitRate() {
  const std::optional<std::string> port = comTab->SelectedPort();
  if (!port || searching_ || state_.conn.Connected()) return;
  tracePanel->CloseOffline();
  searching_ = true;
  btConnect->setEnabled(false);
  comTab->btFindRate->setEnabled(false);
  comTab->EnablePortChoice(false);
  Label3->setText(QStringLiteral("FINDING RATE"));
  SetTextColour(Label3, kBlue);
  Timer1->start();
  const BitRateSearchResult r = SearchBitRate(
      state_.conn, pump_, *port, comTab->Settings(), DefaultListenMs, [this](const BitRateTry& t) {
        const std::string line = "Bit rate search: " + t.text;
        comTab->ConsoleLine(line);
        comTab->TickDone();
        return !closing_;
      });
  Timer1->stop();
  searching_ = false;
  if (closing_) {
    QTimer::singleShot(0, this, [this] { close(); });
    return;
  }
  comTab->btFindRate->setEnabled(true);
  ShowDisconnectedState();
  QString said;
  if (!r.error.empty()) {
    said = QStringLiteral("Bit rate search: ") + QString::fromStdString(r.error);
  } else if (r.speedIndex) {
    comTab->lbSpeed->setCurrentRow(*r.speedIndex);
    said = QStringLiteral("Bit rate search: the bus runs at %1 kbit/s")
               .arg(QString::fromLatin1(SpeedItems[static_cast<size_t>(*r.speedIndex)].data()));
  } else {
    said = QStringLiteral("Bit rate search: no bit rate fits (no frames without errors at any)");
  }
  const std::string line = said.toStdString();
  comTab->ConsoleLine(line);
  comTab->TickDone();
  lb_Adapter->setText(said);
}

// Right after ShowRates: "120 (3 dropped)" once the receive buffer has
// dropped lines on this connection; a connection starts without.
void Tff::ShowDropped(int32_t lines) {
  if (lines <= 0) {
    lb_RxSpeed->setToolTip(QString());
    return;
  }
  lb_RxSpeed->setText(QStringLiteral("%1 (%2 dropped)").arg(lb_RxSpeed->text()).arg(lines));
  lb_RxSpeed->setToolTip(
      QStringLiteral("Lines received since Connect that were dropped whole: longer than %1 "
                     "characters, or with a byte that is no text")
          .arg(MaxLineChars));
}

// Before the first reading, and once the connection (or a recording played
// offline) has closed: the last second's rates would read as a live bus.
void Tff::ShowNoReadings() {
  lb_RxSpeed->setText(QString::fromLatin1(NoRateText));
  lb_RxSpeed->setToolTip(QString());
  lb_TxSpeed->setText(QString::fromLatin1(NoRateText));
  ShowLoad(BusLoadPercent{});
}

void Tff::ShowLoad(const BusLoadPercent& percent) {
  // Tenths below 10 %, where a quiet bus's few frames still show.
  constexpr double TenthsBelow = 10.0;
  QLabel* labels[] = {lb_Load1, lb_Load2};
  for (size_t c = 0; c < percent.size(); ++c) {
    const double p = percent[c];
    labels[c]->setText(
        QStringLiteral("CAN%1 %2 %").arg(c + 1).arg(p, 0, 'f', p < TenthsBelow && p > 0 ? 1 : 0));
  }
}

void Tff::ConsoleLine(std::string_view line) {
  comTab->ConsoleLine(line);
}

void Tff::TickDone() {
  comTab->TickDone();
}

void Tff::SetIndicator(QLineEdit* box, IndicatorColour colour) {
  QColor c;
  switch (colour) {
    case IndicatorColour::Lime:
      c = kLime;
      break;
    case IndicatorColour::Red:
      c = kRed;
      break;
    case IndicatorColour::Menu:
      c = QPalette().color(QPalette::Window);
      break;
  }
  QPalette p = box->palette();
  p.setColor(QPalette::Base, c);
  box->setPalette(p);
}

void Tff::RxIndicator(IndicatorColour colour) {
  SetIndicator(eeRx, colour);
}

void Tff::TxIndicator(IndicatorColour colour) {
  SetIndicator(eeTx, colour);
}

void Tff::TxConsoleLine(std::string_view text) {
  comTab->TxConsoleLine(text);
}

void Tff::TxStall(bool stalled) {
  const std::optional<TTxStallNote> note = state_.conn.TxStallChange(stalled);
  if (!note) return;
  if (note->stalled) {
    Label3->setText(QStringLiteral("TX STALLED"));
    Label3->setToolTip(QString::fromStdString(note->text));
    SetTextColour(Label3, kRed);
  } else {
    Label3->setText(QStringLiteral(" CONNECTED"));
    Label3->setToolTip(QString::fromStdString(state_.conn.PortName()));
    SetTextColour(Label3, kBlue);
  }
  // After whatever the adapter said before, in the receive console (8-bit
  // text: characters of the port's name outside Latin-1 become '?').
  ConsoleLine(QString::fromStdString(note->consoleLine).toLatin1().toStdString());
  TickDone();
}

// ---------------------------------------------------------------------------
// Signals tab: its decoding hangs into the poll tick while a DBC is open; the
// file dialog and errors go through the window's prompts; the file the user
// opened is kept for the next start.

QWidget* Tff::BuildSignalsTab() {
  signalsTab = new TSignalsTab;
  signalsTab->AskDbcFile = [this] {
    return prompts_->OpenFileName(this, QString::fromLatin1(DbcFilter));
  };
  signalsTab->OnError = [this](const QString& text) {
    prompts_->Error(this, QString::fromLatin1(AppTitle), text);
  };
  signalsTab->OnTap = [this](IFrameTap* tap, bool attach) {
    if (attach) {
      PollLoop().AddFrameTap(tap);
    } else {
      PollLoop().RemoveFrameTap(tap);
    }
  };
  signalsTab->OnOpened = [](const std::string& path) {
    std::string why;
    SaveLastDbcPath(path, &why);
    return why;
  };
  return signalsTab;
}

// Trace tab: it hears every frame drained and every frame sent, for good,
// names messages from the DBC the Signals tab has open, shows J1939
// transport and ISO-TP messages whole; its highlight rules are kept for the
// next start.
QWidget* Tff::BuildTraceTab() {
  traceTab = new TTraceTab;
  traceTab->SetAssembler(std::make_unique<TTraceReassembly>());
  traceTab->CurrentDatabase = [this] { return signalsTab->SharedDatabase(); };
  traceTab->SetHighlightRules(ParseHighlightRules(LoadTraceHighlights()));
  traceTab->OnHighlightsChanged = [this](const std::vector<THighlightRule>& rules) {
    std::string why;
    if (!SaveTraceHighlights(FormatHighlightRules(rules), &why))
      prompts_->Error(this, QString::fromLatin1(AppTitle),
                      QStringLiteral("The highlight rules could not be kept: %1")
                          .arg(QString::fromStdString(why)));
  };
  PollLoop().AddFrameTap(traceTab->Tap());
  state_.port.AddSendTap(traceTab->SendTap());
  return traceTab;
}

void Tff::StartSignalsTab() {
  const std::string last = LoadLastDbcPath();
  if (!last.empty()) {
    signalsTab->OpenDbc(QString::fromUtf8(last.c_str()), TDbcSource::LastFile);
  } else if (!demoDbc_.empty()) {
    signalsTab->OpenDbc(QString::fromUtf8(demoDbc_.c_str()), TDbcSource::Demo);
  }
}

// Diagnostics tab: its session hangs into the poll tick as a frame tap; its
// requests wait through the window's pump; a download's HEX file is read by
// the loader's reader; the identifiers' names are kept for the next start.

QWidget* Tff::BuildDiagTab() {
  diagTab = new TDiagTab;
  diagLink_ = std::make_unique<TWindowDiagLink>(state_, pump_);
  diagTab->SetLink(diagLink_.get());
  PollLoop().AddFrameTap(diagLink_.get());
  diagTab->OnTap = [this](IFrameTap* tap, bool attach) {
    if (attach) {
      PollLoop().AddFrameTap(tap);
    } else {
      PollLoop().RemoveFrameTap(tap);
    }
  };
  diagTab->AskOpenFileName = [this](const QString& filter) {
    return prompts_->OpenFileName(this, filter);
  };
  diagTab->ReadImage = [](const std::string& path, bool hasAddress, uint32_t* address,
                          UdsBytes* image, std::string* why) {
    return ReadDownloadImage(path, hasAddress, address, image, why);
  };
  const std::string kept = LoadDiagDids();
  if (!kept.empty()) diagTab->SetDids(ParseDidNames(kept));
  diagTab->OnDidsChanged = [this](const std::vector<DidName>& dids) {
    std::string why;
    if (!SaveDiagDids(FormatDidNames(dids), &why))
      prompts_->Error(this, QString::fromLatin1(AppTitle),
                      QStringLiteral("The identifiers' names could not be kept: %1")
                          .arg(QString::fromStdString(why)));
  };
  return diagTab;
}

// Recordings: record, open offline, replay (the trace panel)

TTracePanel* Tff::BuildTracePanel() {
  tracePanel =
      new TTracePanel(state_.port, state_.clock, state_.rx.AdapterBusy, state_.TwoChannels);
  return tracePanel;
}

void Tff::WireTracePanel() {
  TTracePanel* p = tracePanel;
  p->AskSaveFileName = [this](const QString& filter, const QString& suggested) {
    return prompts_->SaveFileNameAs(this, filter, suggested);
  };
  p->AskOpenFileName = [this](const QString& filter) {
    return prompts_->OpenFileName(this, filter);
  };
  p->ShowError = [this](const QString& text) {
    prompts_->Error(this, QString::fromLatin1(AppTitle), text);
  };
  // Record…'s trigger: its expressions name what the Signals tab's DBC
  // names, and its marks go to the Trace tab.
  p->AskRecording = [this](TRecordChoice& choice) {
    return prompts_->AskRecording(this, choice, [this](const TRecordChoice& c) {
      return QString::fromStdString(CheckRecordChoice(c, signalsTab->SharedDatabase().get()));
    });
  };
  p->OpenTriggered = [this](const TRecordChoice& c, uint32_t bitsPerSecond,
                            std::string* why) -> std::unique_ptr<IRecordingOutput> {
    return TTriggerRecording::Open(c, signalsTab->SharedDatabase(), bitsPerSecond,
                                   traceTab->MarkInbox(), why);
  };
  p->AdapterRefusals = [this] { return state_.rx.Bells; };
  p->OfflineStarted = [this](IFrameSource* source) {
    if (!offline_.Start(source, SpeedIndexBitrate(comTab->SpeedIndex()))) return false;
    // The Trace tab shows the whole recording through an index of its own.
    traceTab->OpenRecording(tracePanel->Player().Path());
    return true;
  };
  p->OfflineEnded = [this] {
    offline_.End();
    traceTab->CloseRecording();
  };
  p->ClearReceived = [this] { offline_.Moved(); };
  p->OfflineBitrate = [this](uint32_t rate) { offline_.FileBitrate(rate); };

  // The recorder hears every frame drained and every frame sent, for good; it
  // keeps them only while it records.
  PollLoop().AddFrameTap(p->RecorderTap());
  state_.port.AddSendTap(p->RecorderSendTap());
}

void Tff::UnwireTracePanel() {
  tracePanel->Shutdown();
  // The panel outlives this window's members by a little (it is a child
  // widget): nothing of it may call back from here on.
  tracePanel->AskSaveFileName = nullptr;
  tracePanel->AskRecording = nullptr;
  tracePanel->OpenTriggered = nullptr;
  tracePanel->AskOpenFileName = nullptr;
  tracePanel->ShowError = nullptr;
  tracePanel->OfflineStarted = nullptr;
  tracePanel->OfflineEnded = nullptr;
  tracePanel->ClearReceived = nullptr;
  tracePanel->OfflineBitrate = nullptr;
  PollLoop().SetFrameSource(nullptr);
  PollLoop().RemoveFrameTap(tracePanel->RecorderTap());
  state_.port.RemoveSendTap(tracePanel->RecorderSendTap());
}

void Tff::RunPollTimer(bool run) {
  if (run) {
    Timer1->start();
  } else {
    Timer1->stop();
  }
}

void Tff::RestartSignals() {
  signalsTab->btClearSignalsClick();
}

void Tff::ShowOffline(bool playing) {
  if (playing) {
    Label3->setText(QStringLiteral("OFFLINE"));
    Label3->setToolTip(QStringLiteral("A recording plays into the received table"));
    SetTextColour(Label3, kBlue);
  } else {
    ShowDisconnectedState();
  }
}
