/*
 * Builds the window's row of recording controls and ties it to three core objects: a recorder that
 * writes the bus into a file, an offline player that feeds a file to the window in place of the
 * port, and a replay sender that puts a file onto the bus. A mode (Idle, Offline or Replay) picks
 * which controls are shown, and a recording can run alongside any mode. Clicks go to the core
 * objects. A timer then calls Refresh, which reads their state back into the two labels, the
 * slider and the progress bar. UpdateControls starts that timer while something is active and
 * stops it otherwise. ConnectionOpened and ConnectionClosing gate Record and Replay, which need an
 * adapter, and Open, which needs none.
 */
#include "trace/trace_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "trace/trace_reader.h"
#include "widgets/named.h"

namespace {

// The speed box's entries and their factors (ReplayFastest: no waits).
struct ReplaySpeed {
  const char* text;
  double factor;
};
// The speed box is filled in this order, so SelectedSpeed reads the factor by the box's index;
// index 1 is x1, the default.
constexpr ReplaySpeed ReplaySpeeds[] = {
    {"fastest", ReplayFastest}, {"\u00d71", 1.0}, {"\u00d72", 2.0}, {"\u00d710", 10.0}};
constexpr int DefaultReplaySpeed = 1;  // x1

struct ChannelItem {
  const char* text;
  ChannelMap map;
};
// Filled into cbReplayChannels in this order; btReplayClick maps the box's index back to its
// ChannelMap.
constexpr ChannelItem ChannelItems[] = {
    {"can0\u2192CAN1, can1\u2192CAN2", ChannelMap::AsRecorded},
    {"all on CAN1", ChannelMap::AllOnCan1},
    {"all on CAN2", ChannelMap::AllOnCan2},
    {"can0\u2192CAN2, can1\u2192CAN1", ChannelMap::Swapped},
};

// Widths of the row's parts that hold changing text or a bar.
constexpr int RecordLabelWidth = 140;
constexpr int StateLabelWidth = 190;
// A minimum only: the slider and the bar also get stretch 1, so they take the row's spare width,
// and only one of them is ever shown.
constexpr int BarWidth = 80;
// The position slider's arrow keys and clicks beside the handle move by
// these parts of the recording.
constexpr int SliderSingleSteps = 100;
// Worked example: a 60 s recording spans 0..60000 ms, so an arrow key moves 600 ms and a page
// click 6000 ms; ShowOffline keeps each step at least 1 ms for recordings shorter than 100 ms.
constexpr int SliderPageSteps = 10;

constexpr int64_t MicrosPerMs = 1000;
constexpr int64_t MsPerSecond = 1000;
constexpr int64_t SecondsPerMinute = 60;
constexpr double BytesPerKiB = 1024.0;

QString FromStd(const std::string& s) {
  // Paths cross between Qt and the core as std::string: FromStd reads the local 8-bit encoding and
  // ToStd writes QFile's file-name encoding.
  return QString::fromLocal8Bit(s.c_str());
}

std::string ToStd(const QString& s) {
  return QFile::encodeName(s).toStdString();
}

// "1:02.345" (minutes, seconds, milliseconds).
QString TimeText(int64_t us) {
  // Worked example: 62345678 us gives 62345 ms and 62 s, so the text is "1:02.345"; minutes keep
  // counting past 59, and there is no hour field.
  const int64_t ms = us / MicrosPerMs;
  const int64_t s = ms / MsPerSecond;
  return QStringLiteral("%1:%2.%3")
      .arg(s / SecondsPerMinute)
      .arg(s % SecondsPerMinute, 2, 10, QLatin1Char('0'))
      .arg(ms % MsPerSecond, 3, 10, QLatin1Char('0'));
}

// "512 B", "12.3 KiB", "4.5 MiB".
QString SizeText(uint64_t bytes) {
  // The byte count is printed as an integer below 1 KiB and with one decimal above that, e.g.
  // 12595 bytes is 12.3 KiB; everything from 1 MiB up stays in MiB.
  const double b = static_cast<double>(bytes);
  if (b < BytesPerKiB) return QStringLiteral("%1 B").arg(bytes);
  if (b < BytesPerKiB * BytesPerKiB)
    return QStringLiteral("%1 KiB").arg(b / BytesPerKiB, 0, 'f', 1);
  return QStringLiteral("%1 MiB").arg(b / (BytesPerKiB * BytesPerKiB), 0, 'f', 1);
}

}  // namespace

// The player paces offline play by clock, and the sender writes to port while respecting the
// adapter's busy and two-channel flags; all the widgets are created here and parented by the
// layout.
TTracePanel::TTracePanel(TComPort& port, IClock& clock, const std::atomic<bool>& adapterBusy,
                         const std::atomic<bool>& twoChannels, QWidget* parent)
    : QWidget(parent), player_(clock), sender_(port, adapterBusy, twoChannels) {
  setObjectName(QStringLiteral("tracePanel"));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(2, 2, 2, 0);
  h->setSpacing(4);

  btRecord = Named(new QPushButton(QString::fromUtf8("Record\u2026")), "btRecord");
  btRecord->setToolTip(
      QStringLiteral("Record every frame received and sent into a file; "
                     "its ending chooses the format (.blf, .asc, .log, .trc, "
                     ".csv)"));
  // Starts empty, so UpdateControls keeps it hidden until a recording has written into it.
  lbRecord = Label("lbRecord", QString());
  // Texts that grow never widen the row (and with it the window): a long
  // one is cut, and the tooltip says more.
  lbRecord->setFixedWidth(RecordLabelWidth);
  btOpenTrace = Named(new QPushButton(QString::fromUtf8("Open\u2026")), "btOpenTrace");
  btReplay = Named(new QPushButton(QString::fromUtf8("Replay\u2026")), "btReplay");
  btReplay->setToolTip(QStringLiteral("Send a recording onto the bus with its recorded spacing"));
  cbTraceSpeed = Named(new QComboBox, "cbTraceSpeed");
  for (const ReplaySpeed& s : ReplaySpeeds) cbTraceSpeed->addItem(QString::fromUtf8(s.text));
  cbTraceSpeed->setCurrentIndex(DefaultReplaySpeed);
  cbTraceSpeed->setToolTip(
      QStringLiteral("Speed of the play: the recording's own pace times "
                     "this, or as fast as possible"));
  cbReplayLoop = CheckBox("cbReplayLoop", "loop", false);
  cbReplayLoop->setToolTip(QStringLiteral("Replay: start again at the end until \"Stop\""));
  cbReplayChannels = Named(new QComboBox, "cbReplayChannels");
  for (const ChannelItem& c : ChannelItems) cbReplayChannels->addItem(QString::fromUtf8(c.text));
  cbReplayChannels->setToolTip(QStringLiteral("Replay: where the recording's channels go"));
  btTracePause = Button("btTracePause", "Pause");
  slTracePosition = Named(new QSlider(Qt::Horizontal), "slTracePosition");
  // Stays disabled until the offline recording's duration is known; UpdateControls then enables
  // it.
  slTracePosition->setEnabled(false);
  slTracePosition->setMinimumWidth(BarWidth);
  pbReplay = Named(new QProgressBar, "pbReplay");
  pbReplay->setMinimumWidth(BarWidth);
  // The bar is used only in Replay mode; its range is set by btReplayClick and ShowReplay.
  pbReplay->setTextVisible(false);
  lbTraceState = Label("lbTraceState", QString());
  lbTraceState->setFixedWidth(StateLabelWidth);
  btTraceStop = Button("btTraceStop", "Stop");

  h->addWidget(btRecord);
  h->addWidget(lbRecord);
  h->addSpacing(8);
  h->addWidget(btOpenTrace);
  h->addWidget(btReplay);
  h->addWidget(cbTraceSpeed);
  h->addWidget(cbReplayLoop);
  h->addWidget(cbReplayChannels);
  h->addWidget(btTracePause);
  h->addWidget(slTracePosition, 1);
  h->addWidget(pbReplay, 1);
  h->addWidget(lbTraceState);
  h->addWidget(btTraceStop);
  h->addStretch(0);

  // Created stopped; UpdateControls starts it only while something needs watching.
  refresh_ = new QTimer(this);
  refresh_->setInterval(TraceRefreshMs);
  connect(refresh_, &QTimer::timeout, this, [this] { Refresh(); });
  connect(btRecord, &QPushButton::clicked, this, [this] { btRecordClick(); });
  connect(btOpenTrace, &QPushButton::clicked, this, [this] { btOpenTraceClick(); });
  connect(btReplay, &QPushButton::clicked, this, [this] { btReplayClick(); });
  connect(btTracePause, &QPushButton::clicked, this, [this] { btTracePauseClick(); });
  connect(btTraceStop, &QPushButton::clicked, this, [this] { btTraceStopClick(); });
  // A change matters only during offline play; a replay keeps the speed it was started with.
  connect(cbTraceSpeed, &QComboBox::currentIndexChanged, this, [this] { SpeedChanged(); });
  // A drag moves the play when it is let go; a click beside the handle or a
  // key at once. The panel's own updates of the position move nothing.
  connect(slTracePosition, &QSlider::sliderReleased, this, [this] { PositionChosen(); });
  connect(slTracePosition, &QSlider::valueChanged, this, [this] {
    // showingPosition_ is set while ShowOffline moves the slider itself, and isSliderDown is true
    // during a drag; a drag is handled by sliderReleased instead.
    if (!showingPosition_ && !slTracePosition->isSliderDown()) PositionChosen();
  });
  // Sets the idle, disconnected layout: Record and Replay disabled, offline controls hidden.
  UpdateControls();
}

TTracePanel::~TTracePanel() {
  // Ends the replay, the recording and offline play while the members they use still exist.
  Shutdown();
}

void TTracePanel::Error(const QString& text) {
  // Without a ShowError callback, errors are dropped.
  if (ShowError) ShowError(text);
}

double TTracePanel::SelectedSpeed() const {
  const int i = cbTraceSpeed->currentIndex();
  // Falls back to x1 when the box has no current item (index -1).
  return i >= 0 && i < static_cast<int>(std::size(ReplaySpeeds)) ? ReplaySpeeds[i].factor : 1.0;
}

void TTracePanel::ConnectionOpened(uint32_t bitsPerSecond, bool speaksFd) {
  connected_ = true;
  // The bit rate is kept for recordings started later; a running recording keeps the rate it was
  // started with.
  bitsPerSecond_ = bitsPerSecond;
  sender_.SetSpeaksFd(speaksFd);
  UpdateControls();
}

void TTracePanel::ConnectionClosing() {
  // The sender is stopped before anything else, so no replay frame is sent after this. Unlike
  // "Stop", this clears the replay's final state at once, and offline mode is left as it is.
  sender_.Stop();
  if (mode_ == Mode::Replay) {
    mode_ = Mode::Idle;
    lbTraceState->clear();
  }
  StopRecording(false);
  connected_ = false;
  UpdateControls();
}

void TTracePanel::CloseOffline() {
  // Does nothing outside offline mode, so Shutdown and btOpenTraceClick call it without checking.
  if (mode_ != Mode::Offline) return;
  player_.Close();
  mode_ = Mode::Idle;
  // Tells the window to drain the port again instead of the player.
  if (OfflineEnded) OfflineEnded();
  lbTraceState->clear();
  UpdateControls();
}

void TTracePanel::Shutdown() {
  sender_.Stop();
  StopRecording(false);
  CloseOffline();
  // Stopped last and without condition, so the timer cannot fire after shutdown even if
  // UpdateControls restarted it along the way.
  refresh_->stop();
}

// ---------------------------------------------------------------------------
// Record

void TTracePanel::btRecordClick() {
  // The same button is "Stop" during a recording; a recording that failed is also closed here.
  if (recorder_.Recording() || recorder_.Failed()) {
    StopRecording(false);
    return;
  }
  // Needs an adapter and at least one dialog; AskRecording is preferred over AskSaveFileName.
  if (!connected_ || (!AskRecording && !AskSaveFileName)) return;
  // Used only to stamp the suggested file name.
  THostClock host;
  // The last trigger is offered again, with a new name in the last folder.
  TRecordChoice choice = choice_;
  const std::string name = DefaultRecordingName(host.NowUs());
  const QString lastDir =
      choice_.path.empty() ? QString() : QFileInfo(FromStd(choice_.path)).path();
  // Worked example: a last path of "/data/a.blf" gives "/data/<new name>". A last path without a
  // folder gives ".", and the bare name is suggested.
  choice.path = lastDir.isEmpty() || lastDir == QStringLiteral(".")
                    ? name
                    : ToStd(lastDir + QLatin1Char('/') + FromStd(name));
  if (AskRecording) {
    if (!AskRecording(choice)) return;
  } else {
    const QString chosen = AskSaveFileName(QString::fromLatin1(TraceFilter), FromStd(name));
    if (chosen.isEmpty()) return;
    // The plain save dialog starts from a fresh choice, so a trigger from an earlier recording is
    // never carried into it.
    choice = TRecordChoice{};
    choice.path = ToStd(chosen);
  }
  if (choice.path.empty()) return;
  QString chosen = FromStd(choice.path);
  // A name without an ending takes the default format.
  if (QFileInfo(chosen).suffix().isEmpty()) chosen += QString::fromLatin1(DefaultRecordingEnding);
  choice.path = ToStd(chosen);
  std::string why;
  // A triggered recording's output is built by the window; a null result with no reason gets a
  // generic one.
  if (choice.Triggered()) {
    std::unique_ptr<IRecordingOutput> out =
        OpenTriggered ? OpenTriggered(choice, bitsPerSecond_, &why) : nullptr;
    if (!out) {
      if (why.empty()) why = "recording on a trigger is not available here";
      Error(QStringLiteral("Cannot record to %1\n\n%2").arg(chosen, FromStd(why)));
      return;
    }
    recorder_.Start(std::move(out), choice.path);
  } else if (!recorder_.Start(choice.path, &why, bitsPerSecond_)) {
    Error(QStringLiteral("Cannot record to %1\n\n%2").arg(chosen, FromStd(why)));
    return;
  }
  // Stored only after a successful start, so a cancelled or failed attempt keeps the previous
  // suggestion.
  choice_ = choice;
  lbRecord->setToolTip(RecordingTip());
  // Restarts the count that Refresh uses to redraw the frame count every RecordShowEvery looks.
  refreshCount_ = 0;
  ShowRecording();
  UpdateControls();
}

void TTracePanel::StopRecording(bool failed) {
  // Does nothing when nothing is recording. failed is true when Refresh found that the recorder
  // failed, so the error box appears even if Stop itself succeeds.
  if (!recorder_.Recording() && !recorder_.Failed()) return;
  std::string why;
  const bool ok = recorder_.Stop(&why);
  QString text = QStringLiteral("%1 frames recorded").arg(recorder_.Frames());
  // Worked example: a triggered recording with 2 rounds and 500 frames reads "2 rounds, 500
  // frames"; zero rounds reads "no trigger fired".
  if (choice_.Triggered()) {
    const int rounds = recorder_.Rounds();
    text = rounds == 0 ? QStringLiteral("no trigger fired")
                       : QStringLiteral("%1 %2, %3 frames")
                             .arg(rounds)
                             .arg(rounds == 1 ? QStringLiteral("round") : QStringLiteral("rounds"))
                             .arg(recorder_.Frames());
  }
  // If Stop reports a failure, the counts are not shown.
  lbRecord->setText(ok ? text : QStringLiteral("recording stopped"));
  lbRecord->setToolTip(RecordingTip());
  UpdateControls();
  if (!ok || failed) {
    // The reason names the file; what reached the disk before it stays
    // readable (a frame cut in two at the end reads as a cut file).
    Error(QStringLiteral("The recording stopped: %1\n\nWhat was written to the file before "
                         "stays readable.")
              .arg(FromStd(why)));
  }
}

void TTracePanel::ShowRecording() {
  if (!choice_.Triggered()) {
    // For example, "● 1200 frames, 4.5 MiB".
    lbRecord->setText(QString::fromUtf8("\u25cf %1 frames, %2")
                          .arg(recorder_.Frames())
                          .arg(SizeText(recorder_.Bytes())));
    return;
  }
  // A round records; between rounds the trigger waits.
  const int rounds = recorder_.Rounds();
  if (recorder_.InRound()) {
    lbRecord->setText(
        QString::fromUtf8("\u25cf round %1, %2 frames").arg(rounds).arg(recorder_.Frames()));
  } else {
    // Between rounds only the count of finished rounds is shown, e.g. "armed, 1 round".
    lbRecord->setText(
        rounds == 0 ? QStringLiteral("armed")
                    : QStringLiteral("armed, %1 %2")
                          .arg(rounds)
                          .arg(rounds == 1 ? QStringLiteral("round") : QStringLiteral("rounds")));
  }
  // Rounds add files, so the tooltip's list is rebuilt with each redraw.
  lbRecord->setToolTip(RecordingTip());
}

QString TTracePanel::RecordingTip() const {
  const QString path = FromStd(choice_.path);
  if (!choice_.Triggered()) return path;
  QString tip = QStringLiteral("Start when: %1").arg(FromStd(choice_.startWhen));
  if (choice_.preS > 0) tip += QStringLiteral(" (%1 s before)").arg(choice_.preS);
  if (!choice_.stopWhen.empty())
    tip += QStringLiteral("\nStop when: %1").arg(FromStd(choice_.stopWhen));
  tip += QStringLiteral("\nA round ends %1 s after its %2")
             .arg(choice_.postS)
             .arg(choice_.stopWhen.empty() ? QStringLiteral("trigger") : QStringLiteral("stop"));
  const int rounds = recorder_.Rounds();
  // Before the first round, the chosen path is listed and no round file names.
  if (rounds == 0) return tip + QStringLiteral("\n%1 (no round yet)").arg(path);
  // Many rounds: the first ones and the last ones.
  constexpr int Shown = 3;
  for (int k = 1; k <= rounds; ++k) {
    // Worked example: with 10 rounds, k runs 1..3, then at k=4 an ellipsis is added and k jumps to
    // 8, so rounds 8, 9 and 10 follow. With 6 rounds or fewer, every round is listed.
    if (k == Shown + 1 && rounds > 2 * Shown) {
      tip += QString::fromUtf8("\n\u2026");
      k = rounds - Shown + 1;
    }
    tip += QStringLiteral("\nround %1: %2").arg(k).arg(FromStd(RoundFileName(choice_.path, k)));
  }
  return tip;
}

// ---------------------------------------------------------------------------
// Open offline

void TTracePanel::btOpenTraceClick() {
  // Offline play takes the poll tick's source, so it is refused while an adapter is connected.
  if (connected_) {
    Error(
        QStringLiteral("A recording opens offline only without an adapter: press "
                       "\"Disconnect\" first."));
    return;
  }
  if (!AskOpenFileName) return;
  const QString chosen = AskOpenFileName(QString::fromLatin1(TraceFilter));
  if (chosen.isEmpty()) return;
  // Closed only after a file was chosen, so cancelling the dialog keeps the current play.
  CloseOffline();
  std::string why;
  if (!player_.Open(ToStd(chosen), SelectedSpeed(), &why)) {
    Error(QStringLiteral("Cannot open %1\n\n%2").arg(chosen, FromStd(why)));
    return;
  }
  // If the window refuses, the new player is closed and the mode stays Idle.
  if (OfflineStarted && !OfflineStarted(&player_)) {
    player_.Close();
    return;
  }
  mode_ = Mode::Offline;
  offlineErrorShown_ = false;
  // -1 means "not known yet"; ShowOffline fills it in once the player's survey of the file has
  // finished.
  durationUs_ = -1;
  {
    // Without the blocker, resetting the range would emit valueChanged and seek through
    // PositionChosen.
    const QSignalBlocker quiet(slTracePosition);
    slTracePosition->setRange(0, 0);
    slTracePosition->setValue(0);
  }
  slTracePosition->setToolTip(chosen);
  lbTraceState->setToolTip(chosen);
  ShowOffline();
  UpdateControls();
}

void TTracePanel::btTracePauseClick() {
  if (mode_ != Mode::Offline) return;
  // Pause toggles between playing and paused, and after the end it restarts from 0. A failed
  // player reaches default, and UpdateControls disables the button in that state.
  switch (player_.GetState()) {
    case TOfflinePlayer::State::Playing:
      player_.Pause();
      break;
    case TOfflinePlayer::State::Paused:
      player_.Resume();
      break;
    case TOfflinePlayer::State::Ended:
      // Play again from the start.
      if (ClearReceived) ClearReceived();
      player_.SeekTo(0);
      break;
    default:
      break;
  }
  ShowOffline();
  UpdateControls();
}

void TTracePanel::SpeedChanged() {
  // Offline only; a replay keeps the speed it was started with.
  if (mode_ == Mode::Offline) player_.SetSpeed(SelectedSpeed());
}

void TTracePanel::PositionChosen() {
  if (mode_ != Mode::Offline) return;
  if (ClearReceived) ClearReceived();
  // The slider counts milliseconds, e.g. a value of 1500 seeks to 1500000 us; the table is cleared
  // first so that frames from before and after the jump do not mix.
  player_.SeekTo(static_cast<int64_t>(slTracePosition->value()) * MicrosPerMs);
  ShowOffline();
  UpdateControls();
}

void TTracePanel::ShowOffline() {
  // Runs until the survey has a result, then never again for this file, because durationUs_ is no
  // longer negative.
  if (durationUs_ < 0) {
    if (const auto survey = player_.Survey()) {
      durationUs_ = survey->durationUs;
      // Clamped because the slider holds an int; INT32_MAX milliseconds is about 24.8 days.
      const int ms = static_cast<int>(std::min<int64_t>(durationUs_ / MicrosPerMs, INT32_MAX));
      // Shrinking the range can move the value; the flag stops that move from seeking.
      showingPosition_ = true;
      slTracePosition->setRange(0, ms);
      slTracePosition->setSingleStep(std::max(1, ms / SliderSingleSteps));
      slTracePosition->setPageStep(std::max(1, ms / SliderPageSteps));
      showingPosition_ = false;
      if (survey->bitrate[0] != 0 && OfflineBitrate) OfflineBitrate(survey->bitrate[0]);
      // offlineErrorShown_ is shared with the player's own failure below, so each opened file
      // shows at most one error box.
      if (survey->end == TraceRead::Failed && !offlineErrorShown_) {
        offlineErrorShown_ = true;
        Error(QStringLiteral("%1\n\nThe frames before it are shown.").arg(FromStd(survey->why)));
      }
      // Enables the slider now that the duration is known.
      UpdateControls();
    }
  }
  const int64_t at = player_.PositionUs();
  // Left alone during a drag, or the handle would jump back under the mouse; skipped before the
  // duration is known, while the range is still 0..0.
  if (!slTracePosition->isSliderDown() && durationUs_ >= 0) {
    showingPosition_ = true;
    slTracePosition->setValue(static_cast<int>(std::min<int64_t>(at / MicrosPerMs, INT32_MAX)));
    showingPosition_ = false;
  }
  // For example, "0:12.500 / 1:02.345, paused", with "…" in place of the duration until it is
  // known.
  QString text = TimeText(at) + QStringLiteral(" / ") +
                 (durationUs_ >= 0 ? TimeText(durationUs_) : QStringLiteral("\u2026"));
  switch (player_.GetState()) {
    case TOfflinePlayer::State::Paused:
      text += QStringLiteral(", paused");
      break;
    case TOfflinePlayer::State::Ended:
      text += player_.Cut() ? QStringLiteral(", end (cut short)") : QStringLiteral(", end");
      break;
    case TOfflinePlayer::State::Failed:
      text += QStringLiteral(", stopped at a broken record");
      if (!offlineErrorShown_) {
        offlineErrorShown_ = true;
        Error(QStringLiteral("%1\n\nThe frames before it are shown.").arg(FromStd(player_.Why())));
      }
      break;
    default:
      break;
  }
  lbTraceState->setText(text);
  // The reason for a cut end replaces the path in the tooltip.
  if (player_.Cut()) lbTraceState->setToolTip(FromStd(player_.CutWhy()));
}

// ---------------------------------------------------------------------------
// Replay onto the bus

void TTracePanel::btReplayClick() {
  // A replay needs an adapter and the idle mode: never during offline play or another replay.
  if (!connected_ || !AskOpenFileName || mode_ != Mode::Idle) return;
  const QString chosen = AskOpenFileName(QString::fromLatin1(TraceFilter));
  // The connection is checked again after the dialog returns, since it can change while the dialog
  // is open.
  if (chosen.isEmpty() || !connected_) return;
  ReplayOptions o;
  o.speed = SelectedSpeed();
  o.loop = cbReplayLoop->isChecked();
  const int map = cbReplayChannels->currentIndex();
  // An unknown index keeps ReplayOptions' own channel default.
  if (map >= 0 && map < static_cast<int>(std::size(ChannelItems)))
    o.channels = ChannelItems[map].map;
  // The baseline from which ShowReplay counts this replay's refusals; endLooks_ restarts their
  // settling.
  refusalsBefore_ = AdapterRefusals ? AdapterRefusals() : 0;
  endLooks_ = 0;
  sender_.Start(ToStd(chosen), o);
  mode_ = Mode::Replay;
  replayEndShown_ = false;
  // 0..0 shows Qt's busy bar until ShowReplay knows the frame total.
  pbReplay->setRange(0, 0);
  replayPath_ = chosen;
  ShowReplay();
  UpdateControls();
}

void TTracePanel::ShowReplay() {
  const TReplaySender::Progress p = sender_.GetProgress();
  const bool ended = p.state == TReplaySender::State::Done ||
                     p.state == TReplaySender::State::Failed ||
                     p.state == TReplaySender::State::Stopped;
  // The adapter does not say whose frame it refused: those during the replay
  // count as its, and those within a look or two after its end (the answers
  // to its last frames); later ones belong to other senders.
  int64_t refused = AdapterRefusals ? AdapterRefusals() - refusalsBefore_ : 0;
  // Worked example with RefusalSettleLooks = 2: the first two looks after the end update
  // refusedAtEnd_, and from the third look on that value is frozen, so later refusals are left to
  // other senders.
  if (ended && endLooks_ >= RefusalSettleLooks) {
    refused = refusedAtEnd_;
  } else if (ended) {
    ++endLooks_;
    refusedAtEnd_ = refused;
  }
  QString text;
  switch (p.state) {
    case TReplaySender::State::Idle:
      break;
    case TReplaySender::State::Checking:
      text = QString::fromUtf8("checking the file\u2026");
      break;
    case TReplaySender::State::Sending:
    case TReplaySender::State::Done:
    case TReplaySender::State::Stopped:
    case TReplaySender::State::Failed: {
      // Both values are clamped to the bar's int range; in a looping replay the bar restarts with
      // each pass.
      pbReplay->setRange(0, static_cast<int>(std::min<int64_t>(p.total, INT32_MAX)));
      pbReplay->setValue(static_cast<int>(std::min<int64_t>(p.sentOfPass, INT32_MAX)));
      // For example, "pass 2: 40 of 100 frames" when looping, prefixed with "done: ", "stopped: "
      // or "failed: " once it ends.
      text = p.pass > 1 ? QStringLiteral("pass %1: %2 of %3 frames")
                              .arg(p.pass)
                              .arg(p.sentOfPass)
                              .arg(p.total)
                        : QStringLiteral("%1 of %2 frames").arg(p.sentOfPass).arg(p.total);
      if (p.state == TReplaySender::State::Done) text = QStringLiteral("done: ") + text;
      if (p.state == TReplaySender::State::Stopped) text = QStringLiteral("stopped: ") + text;
      if (p.state == TReplaySender::State::Failed) text = QStringLiteral("failed: ") + text;
      if (p.dropped > 0) text += QStringLiteral(", %1 not sent").arg(p.dropped);
      if (refused > 0) text += QStringLiteral(", %1 refused").arg(refused);
      if (p.can2OnCan1) text += QStringLiteral(", CAN2 on CAN1");
      break;
    }
  }
  // A failure before any frame was counted replaces the frame text.
  if (p.state == TReplaySender::State::Failed && p.total == 0) {
    text = QStringLiteral("replay failed");
    // A range of 0..0 is Qt's busy bar: an empty bar says nothing was sent.
    pbReplay->setRange(0, 1);
    pbReplay->setValue(0);
  }
  lbTraceState->setText(text);
  QString tip = QStringLiteral("Replay of %1").arg(replayPath_);
  if (p.dropped > 0)
    tip += QStringLiteral("\n%1 frames were not sent: the adapter took no data").arg(p.dropped);
  if (refused > 0)
    tip += QStringLiteral("\n%1 frames were refused by the adapter (BEL)").arg(refused);
  if (p.can2OnCan1)
    tip += QStringLiteral("\nThe single-channel format sends the CAN2 frames on CAN1");
  if (!p.text.empty()) tip += QStringLiteral("\n") + FromStd(p.text);
  lbTraceState->setToolTip(tip);
  // Shown once per replay, and only for a failure; "done" and "stopped" end silently.
  if (ended && !replayEndShown_) {
    replayEndShown_ = true;
    if (p.state == TReplaySender::State::Failed) {
      QString lost;
      if (p.dropped > 0) lost = QStringLiteral(" (%1 frames before were not sent)").arg(p.dropped);
      Error(
          QStringLiteral("The replay of %1 stopped: %2%3").arg(replayPath_, FromStd(p.text), lost));
    }
  }
}

// ---------------------------------------------------------------------------
// Both

void TTracePanel::btTraceStopClick() {
  if (mode_ == Mode::Offline) {
    CloseOffline();
  } else if (mode_ == Mode::Replay) {
    // "Stop" while it runs; "Close" once it has ended.
    if (sender_.Running()) {
      sender_.Stop();
      ShowReplay();
    } else {
      mode_ = Mode::Idle;
      lbTraceState->clear();
    }
    UpdateControls();
  }
}

void TTracePanel::Refresh() {
  // At 250 ms per look and RecordShowEvery = 4, the frame count is redrawn once a second. A
  // failure is checked on every look.
  ++refreshCount_;
  if (recorder_.Failed()) {
    StopRecording(true);
  } else if (recorder_.Recording() && refreshCount_ % RecordShowEvery == 0) {
    ShowRecording();
  }
  if (mode_ == Mode::Offline) {
    ShowOffline();
  } else if (mode_ == Mode::Replay) {
    ShowReplay();
  }
  UpdateControls();
}

void TTracePanel::UpdateControls() {
  const bool recording = recorder_.Recording();
  btRecord->setText(recording ? QStringLiteral("Stop") : QString::fromUtf8("Record\u2026"));
  btRecord->setEnabled(recording || connected_);

  // Each mode shows what it uses, so the row fits the window's width. What
  // goes is hidden before what comes is shown: showing a control lays out
  // the window at once, and a row holding both would widen it for good.
  const bool idle = mode_ == Mode::Idle;
  const bool offline = mode_ == Mode::Offline;
  const bool replay = mode_ == Mode::Replay;
  const bool replayRunning = replay && sender_.Running();
  // Worked example: in Offline mode, lbRecord, Replay, loop, channels and the bar are hidden,
  // while Open, speed, Pause, the slider, the state label and Stop are shown.
  const std::pair<QWidget*, bool> shown[] = {
      {lbRecord, !offline && !lbRecord->text().isEmpty()},
      {btOpenTrace, !replay},
      {btReplay, idle},
      {cbTraceSpeed, !replay},
      {cbReplayLoop, idle},
      {cbReplayChannels, idle},
      {btTracePause, offline},
      {slTracePosition, offline},
      {pbReplay, replay},
      {lbTraceState, offline || replay},
      {btTraceStop, offline || replay},
  };
  for (const auto& [w, visible] : shown)
    if (!visible) w->setVisible(false);
  for (const auto& [w, visible] : shown)
    if (visible) w->setVisible(true);

  btOpenTrace->setEnabled(!connected_);
  btOpenTrace->setToolTip(connected_ ? QStringLiteral("Open a recording offline: only without "
                                                      "an adapter (\"Disconnect\" first)")
                                     : QStringLiteral("Open a recording offline: its frames "
                                                      "go to the received table as if live"));
  btReplay->setEnabled(connected_);
  const TOfflinePlayer::State ps = player_.GetState();
  // Follows the player even outside offline mode, where the button is hidden.
  btTracePause->setText(ps == TOfflinePlayer::State::Paused  ? QStringLiteral("Play")
                        : ps == TOfflinePlayer::State::Ended ? QStringLiteral("Again")
                                                             : QStringLiteral("Pause"));
  btTracePause->setEnabled(ps != TOfflinePlayer::State::Failed);
  // A recording that lasts zero milliseconds leaves the slider disabled.
  slTracePosition->setEnabled(offline && durationUs_ > 0);
  btTraceStop->setText(replayRunning ? QStringLiteral("Stop") : QStringLiteral("Close"));

  // A failed recording keeps the timer running so that Refresh can close it and report it.
  const bool active = recording || recorder_.Failed() || offline || replayRunning;
  if (active && !refresh_->isActive()) refresh_->start();
  if (!active && refresh_->isActive()) refresh_->stop();
}
