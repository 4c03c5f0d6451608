// TTraceTab: the "Trace" tab. Every frame the poll tick drains and every
// frame the program sends, in arrival order (the TTraceStore behind its
// frame and send taps), in a table that reads the store as it draws (no row
// of its own per frame): time, channel, direction, identifier, the DBC's
// message name, length, data. A filter box and a find box in the frame
// expression language; the filter runs on a worker thread with its progress
// shown. The view takes in new frames at most every TraceViewRefreshMs; pausing
// it stops only the view, never the store. Whole messages made of several
// frames (J1939 transport, ISO-TP; the reassembly is handed in) show as rows
// of their own after the frame that completed each, while no filter is on.
// A switch shows J1939's group number, source and destination.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "trace/trace_messages.h"
#include "trace/trace_store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class TTraceModel;
struct TDbcDatabase;

// How often the view takes in what the store took: a flood costs one table
// update per refresh, never one per frame.
inline constexpr int TraceViewRefreshMs = 100;

enum class TTraceTime { Absolute, SinceStart, Delta };

class TTraceTab final : public QWidget {
  Q_OBJECT

 public:
  explicit TTraceTab(QWidget* parent = nullptr);
  // Stops a filter that still runs.
  ~TTraceTab() override;

  // Hang these into the poll tick and the port for the whole run.
  IFrameTap* Tap() { return &store_; }
  ISendTap* SendTap() { return &store_; }
  TTraceStore& Store() { return store_; }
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
  // (or the find expression has a mistake).
  bool FindNext();
  bool FindPrevious();
  void SetTimeMode(TTraceTime mode);
  void ClearTrace();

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
  QComboBox* cbTime;
  QCheckBox* cbPause;
  QCheckBox* cbFollow;
  QPushButton* btClear;
  QCheckBox* cbJ1939;
  QLabel* lbStatus;
  QTableView* tvTrace;

 private:
  struct FilterJob;

  void StopFilter();
  void StartFilterJob(uint64_t from);
  void TakeFilterResults();
  void SyncView();
  void ShowStatus();
  void ShowExprError(const QString& what, const std::string& text, int column,
                     const std::string& message);
  bool Find(bool forward);

  TTraceStore store_;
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
};
