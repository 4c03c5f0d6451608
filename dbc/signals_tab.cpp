#include "dbc/signals_tab.h"

#include <QAbstractTableModel>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "dbc/dbc_reader.h"
#include "dbc/plot_window.h"
#include "dbc/signal_watch.h"
#include "widgets/named.h"

namespace {

const QColor kAlarm(200, 0, 0);
const QColor kNote(150, 90, 0);
const QColor kQuiet(100, 100, 100);
// Widths the columns start with; the last one takes the rest.
constexpr int SignalColWidths[SignalColumns] = {34, 104, 140, 92, 40, 84, 64, 56, 64, 70};
constexpr int WarningListHeight = 120;

QString Utf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

bool IsNumberColumn(int col) {
  return col == SigColValue || col == SigColRaw || col == SigColCount || col == SigColPeriod ||
         col == SigColChanged;
}

}  // namespace

// The rows TSignalWatch shows, as a table view wants them.
class TSignalTableModel final : public QAbstractTableModel {
 public:
  TSignalTableModel(TSignalsTab& tab, TSignalWatch& watch, const THostClock& host)
      : QAbstractTableModel(&tab), tab_(tab), watch_(watch), host_(host) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(watch_.Shown().size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : SignalColumns;
  }

  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= SignalColumns)
      return {};
    return QString::fromLatin1(SignalHeaders[section]);
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    const TSignalRow& row = watch_.Row(watch_.Shown()[static_cast<size_t>(index.row())]);
    const int col = index.column();
    switch (role) {
      case Qt::DisplayRole:
        return col == SigColPlot ? QVariant() : Utf8(SignalCellText(row, col, host_.NowUs()));
      case Qt::CheckStateRole:
        if (col == SigColPlot) return row.plotted ? Qt::Checked : Qt::Unchecked;
        return {};
      case Qt::TextAlignmentRole:
        return IsNumberColumn(col) ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
      case Qt::ToolTipRole:
        if (col == SigColPlot) return QStringLiteral("Plot %1").arg(Utf8(row.key));
        if (col == SigColMessage && !row.message->comment.empty())
          return Utf8(row.message->comment);
        if (col == SigColSignal && !row.signal->comment.empty()) return Utf8(row.signal->comment);
        return {};
      default:
        return {};
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == SigColPlot) f |= Qt::ItemIsUserCheckable;
    return f;
  }

  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || index.column() != SigColPlot) return false;
    const bool on = value.toInt() == Qt::Checked;
    tab_.SetRowPlotted(index.row(), on);
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
  }

  // Every shown row's cells may have changed: the view repaints what it shows.
  void AllChanged() {
    const int n = rowCount({});
    if (n > 0) Q_EMIT dataChanged(index(0, 0), index(n - 1, SignalColumns - 1));
  }
  void PlaceNewRows() {
    watch_.ShowNewRows(
        [this](size_t at) { beginInsertRows({}, static_cast<int>(at), static_cast<int>(at)); },
        [this] { endInsertRows(); });
  }
  template <class F>
  void Reset(F&& change) {
    beginResetModel();
    change();
    endResetModel();
  }

 private:
  TSignalsTab& tab_;
  TSignalWatch& watch_;
  const THostClock& host_;
};

// The samples of plotted signals into the plot window, once it exists.
class TSignalsTab::TPlotFeed final : public ISignalPlot {
 public:
  explicit TPlotFeed(TSignalsTab& tab) : tab_(tab) {}
  void AddSample(std::string_view key, double timeSeconds, double value) override {
    if (tab_.plot_) tab_.plot_->AddSample(key, timeSeconds, value);
  }

 private:
  TSignalsTab& tab_;
};

TSignalsTab::TSignalsTab(QWidget* parent)
    : QWidget(parent),
      watch_(std::make_unique<TSignalWatch>()),
      feed_(std::make_unique<TPlotFeed>(*this)) {
  setObjectName(QStringLiteral("SignalsTab"));
  watch_->SetPlot(feed_.get());

  btOpenDbc = Button("btOpenDbc", "Open DBC");
  lbDbcFile = Label("lbDbcFile", QStringLiteral("No DBC file open"));
  lbDbcFile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lbDbcFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
  eeSignalFilter = Named(new QLineEdit, "eeSignalFilter");
  eeSignalFilter->setPlaceholderText(QStringLiteral("Filter: message or signal name"));
  eeSignalFilter->setClearButtonEnabled(true);
  eeSignalFilter->setMinimumWidth(200);
  btShowPlot = Button("btShowPlot", "Plot");
  btShowPlot->setToolTip(QStringLiteral("Show the plot window"));
  btShowPlot->setEnabled(false);
  btClearSignals = Button("btClearSignals", "Clear");
  btClearSignals->setToolTip(
      QStringLiteral("Empty the table; the plot starts again at 0 s, its signals stay"));

  lbDbcNotes = Label("lbDbcNotes", QString());
  lbDbcNotes->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  btDbcWarnings = Button("btDbcWarnings", "All warnings");
  btDbcWarnings->setCheckable(true);
  btDbcWarnings->setVisible(false);
  lwDbcWarnings = Named(new QListWidget, "lwDbcWarnings");
  lwDbcWarnings->setMaximumHeight(WarningListHeight);
  lwDbcWarnings->setVisible(false);

  model_ = new TSignalTableModel(*this, *watch_, host_);
  tvSignals = Named(new QTableView, "tvSignals");
  tvSignals->setModel(model_);
  tvSignals->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvSignals->setAlternatingRowColors(true);
  tvSignals->verticalHeader()->setVisible(false);
  tvSignals->verticalHeader()->setDefaultSectionSize(tvSignals->fontMetrics().height() + 6);
  tvSignals->horizontalHeader()->setStretchLastSection(true);
  tvSignals->setWordWrap(false);
  for (int c = 0; c < SignalColumns; ++c) tvSignals->setColumnWidth(c, SignalColWidths[c]);

  lbSignalsStatus = Label("lbSignalsStatus", QString());
  lbSignalsStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  auto* top = new QHBoxLayout;
  top->addWidget(btOpenDbc);
  top->addWidget(lbDbcFile, 1);
  top->addWidget(eeSignalFilter);
  top->addWidget(btShowPlot);
  top->addWidget(btClearSignals);
  auto* notes = new QHBoxLayout;
  notes->addWidget(lbDbcNotes, 1);
  notes->addWidget(btDbcWarnings);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(4, 4, 4, 4);
  v->addLayout(top);
  v->addLayout(notes);
  v->addWidget(lwDbcWarnings);
  v->addWidget(tvSignals, 1);
  v->addWidget(lbSignalsStatus);

  tmSignals = Named(new QTimer(this), "tmSignals");
  tmSignals->setInterval(SignalsRefreshMs);

  connect(btOpenDbc, &QPushButton::clicked, this, [this] { btOpenDbcClick(); });
  connect(btClearSignals, &QPushButton::clicked, this, [this] { btClearSignalsClick(); });
  connect(btShowPlot, &QPushButton::clicked, this, [this] { btShowPlotClick(); });
  connect(btDbcWarnings, &QPushButton::toggled, lwDbcWarnings, &QListWidget::setVisible);
  connect(eeSignalFilter, &QLineEdit::textChanged, this,
          [this](const QString& text) { FilterChanged(text); });
  connect(tmSignals, &QTimer::timeout, this, [this] { Refresh(); });
  ShowStatus(QStringLiteral("Open a DBC file to see the signals of the received frames."), false);
}

TSignalsTab::~TSignalsTab() {
  // The poll tick outlives the tab.
  if (OnTap && watch_->Database()) OnTap(watch_.get(), false);
  watch_->SetPlot(nullptr);
}

IFrameTap* TSignalsTab::Tap() {
  return watch_.get();
}

bool TSignalsTab::OpenDbc(const QString& path, TDbcSource from) {
  std::string why;
  auto db = ReadDbcFile(QFile::encodeName(path).toStdString(), &why);
  if (!db) {
    QString text = Utf8(why);
    if (from == TDbcSource::LastFile) {
      text = QStringLiteral("The DBC file opened last could not be opened again: ") + text;
    }
    ShowOpenError(text);
    if (from == TDbcSource::User && OnError) {
      OnError(QStringLiteral("Cannot open the DBC file.\n\n") + Utf8(why));
    }
    return false;
  }
  const std::vector<std::string> warnings = db->warnings;
  auto shared = std::make_shared<const TDbcDatabase>(std::move(*db));
  std::vector<std::string> gone;
  model_->Reset([&] { gone = watch_->SetDatabase(std::move(shared)); });
  if (plot_) {
    for (const std::string& key : gone) plot_->RemoveSignal(key);
    plot_->Clear();
  }
  btShowPlot->setEnabled(!watch_->PlottedKeys().empty());
  path_ = path;
  ShowFile();
  ShowWarnings(warnings);
  if (OnTap) OnTap(watch_.get(), true);
  tmSignals->start();
  ShowStatus(watch_->PlottedKeys().empty()
                 ? QStringLiteral("Tick a signal's box to plot it (at most %1 at once).")
                       .arg(PlotMaxSignals)
                 : QString(),
             false);
  if (from == TDbcSource::User && OnOpened) {
    const std::string kept = OnOpened(path.toUtf8().toStdString());
    if (!kept.empty()) {
      ShowStatus(QStringLiteral("This file will not be offered at the next start: ") + Utf8(kept),
                 true);
    }
  }
  return true;
}

void TSignalsTab::btOpenDbcClick() {
  if (!AskDbcFile) return;
  const QString chosen = AskDbcFile();
  if (chosen.isEmpty()) return;
  OpenDbc(chosen, TDbcSource::User);
}

std::shared_ptr<const TDbcDatabase> TSignalsTab::SharedDatabase() const {
  return watch_->SharedDatabase();
}

void TSignalsTab::btClearSignalsClick() {
  model_->Reset([&] { watch_->Clear(); });
  if (plot_) plot_->Clear();
}

void TSignalsTab::btShowPlotClick() {
  if (!plot_) return;
  plot_->show();
  plot_->raise();
  plot_->activateWindow();
}

bool TSignalsTab::SetRowPlotted(int shownRow, bool on) {
  if (shownRow < 0 || static_cast<size_t>(shownRow) >= watch_->Shown().size()) return false;
  const TSignalRow& row = watch_->Row(watch_->Shown()[static_cast<size_t>(shownRow)]);
  const std::string key = row.key;
  if (!on) {
    if (plot_) plot_->RemoveSignal(key);
    watch_->SetPlotted(key, false);
    btShowPlot->setEnabled(!watch_->PlottedKeys().empty());
    ShowStatus(QString(), false);
    return true;
  }
  if (!plot_) plot_ = new TPlotWindow(this);
  if (!plot_->HasSignal(key) && !plot_->AddSignal(key, key, row.signal->unit)) {
    ShowStatus(QStringLiteral("%1 is not plotted: the plot shows at most %2 signals. Untick one "
                              "first.")
                   .arg(Utf8(key))
                   .arg(PlotMaxSignals),
               true);
    return false;
  }
  watch_->SetPlotted(key, true);
  btShowPlot->setEnabled(true);
  ShowStatus(QString(), false);
  if (!plot_->isVisible()) btShowPlotClick();
  return true;
}

void TSignalsTab::Refresh() {
  model_->PlaceNewRows();
  // Hidden, the table waits; the values are there when it shows again.
  if (!isVisible()) return;
  // The "changed" column moves on even without frames.
  model_->AllChanged();
}

void TSignalsTab::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  Refresh();
}

void TSignalsTab::FilterChanged(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  model_->Reset([&] {
    watch_->SetFilter(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
  });
}

void TSignalsTab::ShowFile() {
  const TDbcDatabase* db = watch_->Database();
  const QString name = QFileInfo(path_).fileName();
  lbDbcFile->setText(QStringLiteral("%1: %2 messages, %3 signals")
                         .arg(name)
                         .arg(db ? db->messages.size() : 0)
                         .arg(db ? db->SignalCount() : 0));
  lbDbcFile->setToolTip(path_);
}

void TSignalsTab::ShowWarnings(const std::vector<std::string>& warnings) {
  lwDbcWarnings->clear();
  for (const std::string& w : warnings) lwDbcWarnings->addItem(Utf8(w));
  if (warnings.empty()) {
    lbDbcNotes->setText(QStringLiteral("No warnings."));
    lbDbcNotes->setToolTip(QString());
    SetTextColour(lbDbcNotes, kQuiet);
  } else {
    lbDbcNotes->setText(
        QStringLiteral("%1 %2: %3")
            .arg(warnings.size())
            .arg(warnings.size() == 1 ? QStringLiteral("warning") : QStringLiteral("warnings"))
            .arg(Utf8(warnings.front())));
    lbDbcNotes->setToolTip(warnings.size() == 1 ? Utf8(warnings.front())
                                                : QStringLiteral("\"All warnings\" lists them"));
    SetTextColour(lbDbcNotes, kNote);
  }
  btDbcWarnings->setVisible(warnings.size() > 1);
  btDbcWarnings->setChecked(false);
  lwDbcWarnings->setVisible(false);
}

void TSignalsTab::ShowOpenError(const QString& text) {
  QString shown = text;
  if (watch_->Database()) {
    shown += QStringLiteral(" (still decoding with %1)").arg(QFileInfo(path_).fileName());
  }
  lbDbcNotes->setText(shown);
  lbDbcNotes->setToolTip(shown);
  SetTextColour(lbDbcNotes, kAlarm);
  btDbcWarnings->setVisible(false);
  btDbcWarnings->setChecked(false);
  lwDbcWarnings->setVisible(false);
}

void TSignalsTab::ShowStatus(const QString& text, bool alarm) {
  lbSignalsStatus->setText(text);
  lbSignalsStatus->setToolTip(text);
  SetTextColour(lbSignalsStatus, alarm ? kAlarm : kQuiet);
}
