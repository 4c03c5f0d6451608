// TTracePanel: the window's row of controls for recordings, above its tabs.
// "Record…" records the bus into a file (the format by its ending) while
// connected, everything or in trigger rounds (the window supplies the
// dialog and the trigger's output, which name expressions); "Open…" plays a recording into the
// received table, the consoles and the frame taps without an adapter (as fast as possible or at x1,
// x2, x10, with pause and a position slider); "Replay…" sends a recording onto the bus with its
// recorded spacing while connected. The rules are the core's (TFrameRecorder, TOfflinePlayer,
// TReplaySender); the panel shows their state and forwards clicks. The main window attaches the
// recorder's taps, lets the poll tick drain the player and supplies the dialogs.
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/clock.h"
#include "link/com_port.h"
#include "link/poll_hooks.h"
#include "trace/replay_sender.h"
#include "trace/trace_player.h"
#include "trace/trace_recorder.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

// The file dialogs' filter.
inline constexpr char TraceFilter[] = "Recordings (*.blf *.asc *.log *.trc *.csv);;All files (*)";
// The panel looks at the recorder, the player and the replay this often.
inline constexpr int TraceRefreshMs = 250;
// The recording's frames and size are shown once per this many looks.
inline constexpr int RecordShowEvery = 4;
// The adapter's refusals count to a replay until this many looks after its
// end: the answers to its last frames come within milliseconds.
inline constexpr int RefusalSettleLooks = 2;

class TTracePanel final : public QWidget {
  Q_OBJECT

 public:
  // port, clock, adapterBusy (XOFF) and twoChannels (the format's mirror)
  // outlive the panel.
  TTracePanel(TComPort& port, IClock& clock, const std::atomic<bool>& adapterBusy,
              const std::atomic<bool>& twoChannels, QWidget* parent = nullptr);
  ~TTracePanel() override;

  // What the window supplies: the save dialog (a name suggested; empty:
  // cancelled), the open dialog, an error box.
  std::function<QString(const QString& filter, const QString& suggested)> AskSaveFileName;
  // "Record…"'s dialog: choice holds what is suggested (the last trigger,
  // a new name) and takes the answer; false: cancelled. Unset: the save
  // dialog alone, without a trigger.
  std::function<bool(TRecordChoice& choice)> AskRecording;
  // A recording in trigger rounds for choice (its expressions compiled
  // against the window's DBC); null with the reason (an expression's
  // mistake with its caret, or the file's).
  std::function<std::unique_ptr<IRecordingOutput>(const TRecordChoice& choice,
                                                  uint32_t bitsPerSecond, std::string* why)>
      OpenTriggered;
  std::function<QString(const QString& filter)> AskOpenFileName;
  std::function<void(const QString& text)> ShowError;
  // Offline play starts: the poll tick drains source from now on, the
  // received table starts empty; false when the window refuses.
  std::function<bool(IFrameSource* source)> OfflineStarted;
  // Offline play has ended (closed): the tick drains the port again.
  std::function<void()> OfflineEnded;
  // The play moved to another position: what the table showed is cleared.
  std::function<void()> ClearReceived;
  // The recording opened offline states its bit rate (bit/s): the bus load
  // follows it.
  std::function<void(uint32_t bitsPerSecond)> OfflineBitrate;
  // The adapter's refusals (BEL) since the connection opened, read on the
  // user-interface thread: those during a replay are shown with it.
  std::function<int64_t()> AdapterRefusals;

  // The recorder's taps: the window attaches them to the poll loop and the
  // port for the panel's life; they record only while a recording runs.
  IFrameTap* RecorderTap() { return &recorder_; }
  ISendTap* RecorderSendTap() { return &recorder_; }

  // Connected at bitsPerSecond (0: not known; recordings say it where their
  // format can): "Record…" and "Replay…" work, "Open…" waits. speaksFd: the
  // connection speaks FD, so a replay may send FD frames.
  void ConnectionOpened(uint32_t bitsPerSecond = 0, bool speaksFd = false);
  // Before the port closes: the replay ends and the recording is closed.
  void ConnectionClosing();
  // Ends an offline play (before a connect, and when the window closes).
  void CloseOffline();
  // The window closes: everything ends and every file is closed.
  void Shutdown();

  // The buttons' handlers.
  void btRecordClick();
  void btOpenTraceClick();
  void btReplayClick();
  void btTracePauseClick();
  void btTraceStopClick();
  void SpeedChanged();
  void PositionChosen();
  // One look at the recorder, the player and the replay (the refresh timer's).
  void Refresh();

  // The core parts, for tests.
  TFrameRecorder& Recorder() { return recorder_; }
  TOfflinePlayer& Player() { return player_; }
  TReplaySender& Sender() { return sender_; }

  QPushButton* btRecord;
  QLabel* lbRecord;
  QPushButton* btOpenTrace;
  QPushButton* btReplay;
  QComboBox* cbTraceSpeed;
  QCheckBox* cbReplayLoop;
  QComboBox* cbReplayChannels;
  QPushButton* btTracePause;
  QSlider* slTracePosition;
  QProgressBar* pbReplay;
  QLabel* lbTraceState;
  QPushButton* btTraceStop;

 private:
  enum class Mode { Idle, Offline, Replay };

  double SelectedSpeed() const;
  void StopRecording(bool failed);
  void ShowRecording();
  void ShowOffline();
  void ShowReplay();
  // Buttons and what is shown follow the connection and the mode.
  void UpdateControls();
  void Error(const QString& text);

  // The recording's state in lbRecord's tooltip: the file, the trigger.
  QString RecordingTip() const;

  TFrameRecorder recorder_;
  TRecordChoice choice_;  // of the recording running or last run
  TOfflinePlayer player_;
  TReplaySender sender_;
  QTimer* refresh_;
  Mode mode_ = Mode::Idle;
  bool connected_ = false;
  uint32_t bitsPerSecond_ = 0;  // of the connection
  bool offlineErrorShown_ = false;
  bool replayEndShown_ = false;
  int64_t refusalsBefore_ = 0;  // AdapterRefusals() when the replay started
  int endLooks_ = 0;            // looks at the replay since it ended
  int64_t refusedAtEnd_ = 0;    // its refusals, settled after its end
  int refreshCount_ = 0;
  int64_t durationUs_ = -1;  // the offline recording's, once the first pass knows it
  QString replayPath_;
  bool showingPosition_ = false;  // the panel itself moves the slider
};
