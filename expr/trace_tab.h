// TTraceTab: the "Trace" tab. Every frame the poll tick drains and every
// frame the program sends, in arrival order (the TTraceStore behind its
// frame and send taps), in a table that reads the store as it draws (no row
// of its own per frame): time, channel, direction, identifier, the DBC's
// message name, length, data. A filter box and a find box in the frame
// expression language; the filter runs on a worker thread with its progress
// shown, and so does a find over more than FindOnThreadFrames frames.
// Highlight rules colour the rows drawn (trace_highlight.h); the pane under
// the table decodes the selected frame's signals. The view takes in new
// frames at most every TraceViewRefreshMs; pausing it stops only the view,
// never the store. A recording opened offline is shown whole through its
// index, built on a worker thread (trace_source.h).
// Whole messages made of several frames (J1939 transport, ISO-TP; the
// reassembly is handed in) show as rows of their own after the frame that
// completed each, while no filter is on. A switch shows J1939's group
// number, source and destination.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "expr/trace_highlight.h"
#include "expr/trace_source.h"
#include "trace/trace_marks.h"
#include "trace/trace_messages.h"
#include "trace/trace_store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class TTraceHighlightEditor;
class TTraceModel;
class TTraceSignalPane;
struct TDbcDatabase;

// How often the view takes in what the store took: a flood costs one table
// update per refresh, never one per frame.
inline constexpr int TraceViewRefreshMs = 100;
// A recording's pages out of view are let go once per this many refreshes.
inline constexpr int TraceLetGoRefreshes = 10;
// A find over more frames than this runs on a worker thread with progress
// and "Cancel"; a smaller one (a few milliseconds at most) runs at once.
inline constexpr uint64_t FindOnThreadFrames = 1u << 18;

enum class TTraceTime { Absolute, SinceStart, Delta };

class TTraceTab final : public QWidget {
  Q_OBJECT

 public:
  // The store's bounds (trace_store.h); larger ones for benchmarks.
  explicit TTraceTab(QWidget* parent = nullptr, uint32_t maxChunks = TTraceStore::DefaultMaxChunks,
                     uint64_t maxBytes = TTraceStore::DefaultMaxBytes);
  // Stops a filter that still runs.
  ~TTraceTab() override;

  // Hang these into the poll tick and the port for the whole run.
  IFrameTap* Tap() { return &gate_; }
  ISendTap* SendTap() { return &store_; }
  TTraceStore& Store() { return store_; }
  // Where a recording's trigger fired and its rounds stopped: posted here
  // (any thread), shown on the frames' rows and in the status line.
  std::shared_ptr<TTraceMarkInbox> MarkInbox() { return markInbox_; }
  const TTraceMarks& Marks() const { return marks_; }
  // What makes whole messages of the frames from now on (none: no message
  // rows).
  void SetAssembler(std::unique_ptr<IMessageAssembler> assembler);
  const TTraceMessages& Messages() const { return messages_; }
  void ShowJ1939(bool on);

  // The DBC the Signals tab has open (null: none); asked at each refresh.
  std::function<std::shared_ptr<const TDbcDatabase>()> CurrentDatabase;

  // What the refresh timer does: takes in the frames stored and the filter's
  // matches, moves the view.
  void Refresh();
  // The filter box's text applied (empty: every frame); false, with the
  // mistake under the box, when it does not compile.
  bool ApplyFilter();
  // Find next / previous from the current row; false when nothing matched
  // (or the find expression has a mistake). Over a large trace the find
  // goes on a worker: true, FindRunning(), and the next refresh after it
  // ends moves to the match.
  bool FindNext();
  bool FindPrevious();
  bool FindRunning() const;
  void CancelFind();
  void SetTimeMode(TTraceTime mode);
  void ClearTrace();

  // A recording opened offline: its index is built on a worker thread
  // (scratch files in folder, the system's temporary folder when empty),
  // then the view shows the whole recording through it; the frames it plays
  // are not stored again. Should the index fail or be stopped, the view
  // shows the frames as they play instead.
  void OpenRecording(const std::string& path, const std::string& folder = {});
  // The recording is closed: its index and scratch files go, the live
  // trace is shown again.
  void CloseRecording();
  bool Indexing() const;
  bool ShowingRecording() const { return source_.Recording() != nullptr; }
  // The highlight rules, compiled against the DBC open now (kept by the
  // owner: OnHighlightsChanged tells it of each change the user makes).
  void SetHighlightRules(const std::vector<THighlightRule>& rules);
  const std::vector<THighlightRule>& HighlightRules() const { return highlighter_.Rules(); }
  std::function<void(const std::vector<THighlightRule>&)> OnHighlightsChanged;

  bool FilterRunning() const;
  int Rows() const;
  // The frame number row shows (a message's row: the frame it follows);
  // none when out of range.
  std::optional<uint64_t> FrameAtRow(int row) const;
  // The message number row shows; none for a frame's row.
  std::optional<uint64_t> MessageAtRow(int row) const;
  // The current row; -1 when none.
  int CurrentRow() const;

  QLineEdit* eeFilter;
  QPushButton* btApplyFilter;
  QLabel* lbExprError;  // the filter's or the find's mistake, with the caret
  QLineEdit* eeFind;
  QPushButton* btFindPrev;
  QPushButton* btFindNext;
  QPushButton* btCancelFind;
  QComboBox* cbTime;
  QCheckBox* cbPause;
  QCheckBox* cbFollow;
  QPushButton* btClear;
  QCheckBox* cbJ1939;
  QLabel* lbStatus;
  QPushButton* btStopIndex;  // shown while a recording's index is built
  QTableView* tvTrace;
  TTraceHighlightEditor* highlightEditor;
  TTraceSignalPane* signalPane;

 private:
  struct FilterJob;
  struct IndexJob;
  struct FindJob;

  void StopFilter();
  void StartFilterJob(uint64_t from);
  void TakeFilterResults();
  void SyncView();
  void ShowStatus();
  void ShowExprError(const QString& what, const std::string& text, int column,
                     const std::string& message);
  bool Find(bool forward);
  void StopIndex();
  void TakeIndex();
  // The view's rows come from source_ anew (a recording shown or left).
  void SourceChanged();
  // A recording's pages that reads brought into memory leave, but for the
  // rows in view.
  void LetGoOutOfView();
  void StopFind();
  void TakeFindResult();
  bool LandFind(std::optional<uint64_t> found, bool forward);
  void ShowSignals();
  void CompileHighlights();

  TTraceStore store_;
  TTraceTapGate gate_{store_};
  TTraceSource source_{store_};
  std::unique_ptr<IndexJob> indexJob_;
  QString indexNote_;  // the index's state or why there is none
  int refreshes_ = 0;
  std::shared_ptr<TTraceMarkInbox> markInbox_ = std::make_shared<TTraceMarkInbox>();
  TTraceMarks marks_;
  TTraceMessages messages_;
  std::shared_ptr<const TDbcDatabase> db_;
  TTraceModel* model_;
  QTimer* tmRefresh;

  // The filter: on while its text compiles and is not empty. The job owns
  // the expression while it runs; between runs the expression waits here.
  bool filtering_ = false;
  std::unique_ptr<FilterJob> job_;
  std::vector<uint64_t> pending_;  // matches not yet in the view
  QString findStatus_;
  std::unique_ptr<FindJob> find_;
  THighlighter highlighter_;
};
