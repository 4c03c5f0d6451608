// TSignalsTab: the "Signals" tab. "Open DBC", the file's name and its
// warnings; the table of the signals received since "Open DBC" or "Clear"
// (TSignalWatch decodes them in the poll tick, the table shows them at
// SignalsRefreshMs), its filter box, and a check box per signal that puts it
// into the plot window, one TPlotWindow for the tab. The window that
// composes the tab supplies the dialogs, the poll tick and the stored name.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "can/frame_time.h"
#include "dbc/signal_columns.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;
class QTimer;
class IFrameTap;
class TPlotWindow;
class TSignalTableModel;
class TSignalWatch;
struct TDbcDatabase;

// How often the table shows what the tick decoded: values stay readable and
// a flood of frames costs one repaint per refresh, not one per frame.
inline constexpr int SignalsRefreshMs = 200;
inline constexpr char DbcFilter[] = "DBC files (*.dbc);;All files (*)";

// Where a DBC file to open comes from; a file the user picks is reported
// with a message box as well, one opened at start in the tab only.
enum class TDbcSource { User, LastFile, Demo };

class TSignalsTab final : public QWidget {
  Q_OBJECT

 public:
  explicit TSignalsTab(QWidget* parent = nullptr);
  ~TSignalsTab() override;

  // Supplied by the window that composes the tab.
  // The file dialog: the file chosen, empty when cancelled.
  std::function<QString()> AskDbcFile;
  // An error the user must see (a file picked that cannot be opened).
  std::function<void(const QString& text)> OnError;
  // Hangs the decoding into the poll tick (true) or takes it out (false).
  std::function<void(IFrameTap* tap, bool attach)> OnTap;
  // A file the user opened (its path in UTF-8), to offer again at the next
  // start; returns why it could not be kept, empty when it was.
  std::function<std::string(const std::string& path)> OnOpened;

  // Loads path and decodes with it from now on. When it cannot be read or
  // parsed the reason shows under the file's name and the DBC open before
  // stays. False then.
  bool OpenDbc(const QString& path, TDbcSource from);

  // Handlers.
  void btOpenDbcClick();
  void btClearSignalsClick();
  void btShowPlotClick();
  // The check box of shown row `shownRow`; false when the plot refused it.
  bool SetRowPlotted(int shownRow, bool on);

  // The decoding's frame tap (the tab's TSignalWatch).
  IFrameTap* Tap();
  TSignalWatch& Watch() { return *watch_; }
  // The DBC open (null: none), shared with a view that names messages.
  std::shared_ptr<const TDbcDatabase> SharedDatabase() const;
  // The plot window; null until a signal was first ticked.
  TPlotWindow* PlotWindow() const { return plot_; }
  const QString& DbcPath() const { return path_; }

  QPushButton* btOpenDbc;
  QLabel* lbDbcFile;
  QLineEdit* eeSignalFilter;
  QPushButton* btShowPlot;
  QPushButton* btClearSignals;
  QLabel* lbDbcNotes;  // the warnings, or why the last file could not be opened
  QPushButton* btDbcWarnings;
  QListWidget* lwDbcWarnings;
  QTableView* tvSignals;
  QLabel* lbSignalsStatus;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  class TPlotFeed;

  void Refresh();
  void ShowFile();
  void ShowWarnings(const std::vector<std::string>& warnings);
  void ShowOpenError(const QString& text);
  void ShowStatus(const QString& text, bool alarm);
  void FilterChanged(const QString& text);

  THostClock host_;  // "2.4 s ago" counts on the clock of the frames' hostUs
  std::unique_ptr<TSignalWatch> watch_;
  std::unique_ptr<TPlotFeed> feed_;  // the watch's samples into plot_
  TSignalTableModel* model_;
  TPlotWindow* plot_ = nullptr;
  QTimer* tmSignals;
  QString path_;
};
