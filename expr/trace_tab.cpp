/*
 * A table model over frame numbers, with the tab widget that drives it. The model reads either the
 * live store or an offline recording's index through one source, mixing in whole-message rows,
 * highlight colours, trigger marks and a chosen time mode. A timer calls Refresh, which flushes
 * the store and takes in a finished index, new marks, a finished find and a changed DBC. It then
 * restarts the filter worker when new frames wait and syncs the model unless the view is paused.
 * Filter, find and indexing each run on a worker thread owned by a job struct. The user-interface
 * thread polls the job's done flag, then joins and takes the result, and every stop joins before
 * the job is freed.
 */
#include "expr/trace_tab.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>

#include "can/j1939_text.h"
#include "dbc/dbc_model.h"
#include "expr/trace_filter.h"
#include "expr/trace_highlight_editor.h"
#include "expr/trace_message_text.h"
#include "expr/trace_signal_pane.h"

namespace {

// The J1939 columns come last in the model and show after the identifier.
enum Column {
  ColTime,
  ColChan,
  ColDir,
  ColId,
  ColName,
  ColLen,
  ColData,
  ColPgn,
  ColSource,
  ColDestination,
  // ColumnCount counts the columns and sizes headerData's name array, so it stays the last value.
  ColumnCount
};

// A whole message's row stands out from the frames'.
const QColor MessageRowColour(0xE3, 0xEE, 0xFF);

// Highlight rules are asked about this many rows at a time (more than a
// screen: one look-back serves them all), and the answers for at most
// MaxCachedColours frames are kept.
constexpr int HighlightBlockRows = 64;
// 1 << 18 is 262144 frames. When a block would take the cache past that, the whole cache is
// cleared, not trimmed.
constexpr size_t MaxCachedColours = 1u << 18;

// Frame times at or past this are the host's clock (microseconds since the
// Unix epoch, after 2001): shown as the time of day; smaller ones are a
// recording's own time, shown in seconds.
constexpr int64_t EpochTimeUs = 1'000'000'000'000'000;

// Formats microseconds as seconds with six decimals: 1500000 gives "1.500000" and -1500000 gives
// "-1.500000". The magnitude of a negative value is taken as -(us + 1) + 1 in unsigned, so even
// the most negative int64 is never negated as a signed number.
QString Seconds(int64_t us) {
  const bool negative = us < 0;
  const uint64_t a = negative ? static_cast<uint64_t>(-(us + 1)) + 1 : static_cast<uint64_t>(us);
  return QStringLiteral("%1%2.%3")
      .arg(negative ? QStringLiteral("-") : QString())
      .arg(a / 1'000'000)
      .arg(a % 1'000'000, 6, 10, QLatin1Char('0'));
}

// Two upper-case hex digits per byte, with single spaces between: {0x0A, 0xFF} gives "0A FF", and
// zero bytes give an empty string. Reserving three characters per byte covers the separators.
QString HexBytes(const uint8_t* data, size_t len) {
  static const char digits[] = "0123456789ABCDEF";
  QString s;
  s.reserve(static_cast<qsizetype>(len * 3));
  for (size_t i = 0; i < len; ++i) {
    if (i) s += QLatin1Char(' ');
    s += QLatin1Char(digits[data[i] >> 4]);
    s += QLatin1Char(digits[data[i] & 15]);
  }
  return s;
}

QString HexBytes(const CanFrame& f) {
  return HexBytes(f.data, f.len);
}

// Pads with zeros to 8 hex digits for an extended identifier or 3 for a standard one, then
// upper-cases: standard 0x1A gives "01A". The width is a minimum, so a longer value is not cut.
QString IdText(uint32_t id, bool extended) {
  return QStringLiteral("%1").arg(id, extended ? 8 : 3, 16, QLatin1Char('0')).toUpper();
}

// Picks the PGN, source or destination text from J1939Cells by column. Any column other than
// ColPgn and ColSource falls to the destination, and both callers pass only the three J1939
// columns.
QVariant J1939Cell(int column, uint32_t id, bool extended) {
  const TJ1939Cells j = J1939Cells(id, extended);
  const std::string_view v = column == ColPgn      ? j.Pgn()
                             : column == ColSource ? j.Source()
                                                   : j.Destination();
  return QString::fromLatin1(v.data(), static_cast<qsizetype>(v.size()));
}

}  // namespace

// The table's rows: frame numbers of the store, either a run of them
// [first_, end_) with the whole messages among them, or, while a filter is
// on, the matches taken in so far. Cells are read from the store as they are
// drawn.
class TTraceModel final : public QAbstractTableModel {
 public:
  // live_ keeps the live trace's messages so that ShowMessages can point messages_ back at them
  // after a recording. messages_ starts on them.
  TTraceModel(const TTraceSource& store, TTraceMessages& messages, QObject* parent)
      : QAbstractTableModel(parent), store_(store), live_(messages), messages_(&messages) {}

  // When filtered, there is one row per match taken in. Otherwise the count is rows_, the frames
  // of [first_, end_) plus the messages among them. A child index has no rows, which keeps the
  // model a flat table.
  int rowCount(const QModelIndex& parent = {}) const override {
    if (parent.isValid()) return 0;
    return static_cast<int>(filtered_ ? shown_.size() : rows_);
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : ColumnCount;
  }

  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const names[ColumnCount] = {"Time", "Chan", "Dir", "ID", "Message",
                                                   "Len",  "Data", "PGN", "SA", "DA"};
    if (section == ColTime) {
      switch (time_) {
        case TTraceTime::Absolute:
          return QStringLiteral("Time");
        case TTraceTime::SinceStart:
          return QStringLiteral("Time since start");
        case TTraceTime::Delta:
          return QStringLiteral("Delta (same ID)");
      }
    }
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
  }

  // Colour comes first and covers every column. A matched rule gives its colour as the background
  // and black text. With no rule, the foreground is left as default, but BackgroundRole falls
  // through, so a message row still gets MessageRowColour. Marks decorate only the time column.
  // Other roles are answered only for display, background and tooltip.
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::BackgroundRole || role == Qt::ForegroundRole) {
      const int rule = RuleOfRow(index.row());
      if (rule >= 0) {
        if (role == Qt::ForegroundRole) return QColor(Qt::black);  // the palette is light
        return QColor::fromRgb(hl_->Rules()[static_cast<size_t>(rule)].rgb);
      }
      if (role == Qt::ForegroundRole) return {};
    }
    if (role == Qt::TextAlignmentRole && (index.column() == ColTime || index.column() == ColLen))
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if ((role == Qt::DecorationRole || role == Qt::ToolTipRole) && index.column() == ColTime) {
      QVariant mark = MarkData(index.row(), role);
      if (mark.isValid()) return mark;
    }
    if (role != Qt::DisplayRole && role != Qt::BackgroundRole && role != Qt::ToolTipRole) return {};
    const std::optional<TTraceRow> item = ItemAt(index.row());
    if (!item) return {};
    if (item->message) return MessageData(messages_->At(item->n), index.column(), role);
    if (role != Qt::DisplayRole) return {};
    const std::optional<uint64_t> n = item->n;
    // The row's frame may have left the store since the row was made. Only the data column says
    // so; the other cells stay empty.
    if (*n < store_.First() || *n >= store_.End())
      return index.column() == ColData ? QStringLiteral("(left the trace)") : QVariant();
    const CanFrame f = store_.Frame(*n);
    switch (index.column()) {
      case ColTime:
        return TimeText(*n, f);
      case ColChan:
        // Channel 0 shows as CAN1; any other channel number shows as CAN2.
        return f.chan == 0 ? QStringLiteral("CAN1") : QStringLiteral("CAN2");
      case ColDir:
        return f.sent ? QStringLiteral("Tx") : QStringLiteral("Rx");
      case ColId:
        if (f.error) return QStringLiteral("Error");
        return IdText(f.id, f.extended);
      case ColName:
        // An error frame's identifier is not looked up in the DBC.
        if (db_ && !f.error) {
          if (const TDbcMessage* m = db_->FindMessage(f.id, f.extended))
            return QString::fromStdString(m->name);
        }
        return {};
      case ColLen:
        return f.error ? QVariant() : QVariant(static_cast<int>(f.len));
      case ColData:
        if (f.error) return QStringLiteral("error frame");
        if (f.remote) return QStringLiteral("remote request");
        return HexBytes(f);
      case ColPgn:
      case ColSource:
      case ColDestination:
        if (f.error) return {};
        return J1939Cell(index.column(), f.id, f.extended);
      default:
        return {};
    }
  }

  // The cells of a whole-message row. Its tooltip names the message and adds its signals on
  // further lines when the DBC can decode them. In Delta mode its time cell stays empty, because
  // TimeText reads deltas by frame number.
  QVariant MessageData(const TTraceMessage& m, int column, int role) const {
    if (role == Qt::BackgroundRole) return MessageRowColour;
    if (role == Qt::ToolTipRole) {
      const std::string decoded = TraceMessageSignals(m, db_);
      // The message column is narrow for the longer service names.
      return QStringLiteral("%1, reassembled from the frames up to this row%2")
          .arg(QString::fromStdString(TraceMessageName(m, db_)))
          .arg(decoded.empty() ? QString()
                               : QStringLiteral("\n") + QString::fromStdString(decoded));
    }
    switch (column) {
      case ColTime:
        if (time_ == TTraceTime::Delta) return {};
        {
          // A frame with only the time set lets TimeText format the message's time. The frame
          // number 0 is read only in Delta mode, which returned above.
          CanFrame f;
          f.timeUs = m.timeUs;
          return TimeText(0, f);
        }
      case ColChan:
        return m.chan == 0 ? QStringLiteral("CAN1") : QStringLiteral("CAN2");
      case ColDir:
        return m.sent ? QStringLiteral("Tx") : QStringLiteral("Rx");
      case ColId:
        return IdText(m.id, m.extended);
      case ColName:
        return QString::fromStdString(TraceMessageName(m, db_));
      case ColLen:
        return static_cast<int>(m.data.size());
      case ColData:
        return HexBytes(m.data.data(), m.data.size());
      case ColPgn:
      case ColSource:
      case ColDestination:
        return J1939Cell(column, m.id, m.extended);
      default:
        return {};
    }
  }

  // A row's frame or message; none when out of range.
  std::optional<TTraceRow> ItemAt(int row) const {
    // Unfiltered rows come from messages_->RowAt, which places message rows among the frames of
    // [first_, end_). Filtered rows are frames only.
    if (row < 0 || row >= rowCount()) return std::nullopt;
    if (filtered_) return TTraceRow{false, shown_[static_cast<size_t>(row)]};
    return messages_->RowAt(first_, end_, static_cast<uint64_t>(row));
  }
  // A row's frame; a message's row: the frame it follows.
  std::optional<uint64_t> FrameAt(int row) const {
    const std::optional<TTraceRow> item = ItemAt(row);
    if (!item) return std::nullopt;
    // A message row maps to the frame it follows (its after field), so the signal pane, find and
    // the highlight block treat it as that frame.
    return item->message ? messages_->At(item->n).after : item->n;
  }
  // The row of frame n, or the nearest row after it (backward: before it).
  std::optional<int> RowOf(uint64_t n) const {
    if (!filtered_) {
      const std::optional<uint64_t> row = messages_->RowOf(first_, end_, {false, n});
      if (!row) return std::nullopt;
      return static_cast<int>(*row);
    }
    // shown_ is ascending, so a binary search finds the frame. Only an exact match gives a row, so
    // a frame the filter has not taken gets none.
    auto it = std::lower_bound(shown_.begin(), shown_.end(), n);
    if (it == shown_.end() || *it != n) return std::nullopt;
    return static_cast<int>(it - shown_.begin());
  }
  const std::vector<uint64_t>* Shown() const { return filtered_ ? &shown_ : nullptr; }

  // Every frame from the store's first; the run follows the store at each
  // Sync.
  void ShowAll() {
    // The run starts empty at the store's first frame, and the next Sync grows it to the store's
    // end. shrink_to_fit frees the memory of a large match list. Recording Trimmed() here lets
    // Sync notice later trims.
    beginResetModel();
    filtered_ = false;
    shown_.clear();
    shown_.shrink_to_fit();
    first_ = end_ = store_.First();
    rows_ = 0;
    messages_->Forget(first_);
    trimmed_ = messages_->Trimmed();
    endResetModel();
  }
  // Only the matches, added as they come.
  void ShowMatches() {
    // Rows start empty; each Sync appends the matches the filter job has left pending.
    beginResetModel();
    filtered_ = true;
    shown_.clear();
    endResetModel();
  }

  // The rows the store no longer holds go; new frames (or matches) come.
  // True when rows were added.
  bool Sync(std::vector<uint64_t>* matches) {
    // Unfiltered, this takes three steps in order. First, a change in Trimmed() means messages the
    // view counted were dropped, so the model resets and recounts. Next, frames before the store's
    // first leave the top with their messages. Last, frames past end_ join the bottom. Filtered,
    // matches below the store's first leave both shown_ and the pending list, and the rest are
    // appended. The pending matches must be ascending and above shown_'s last, so that shown_
    // stays sorted for RowOf.
    const uint64_t first = store_.First();
    if (!filtered_) {
      if (messages_->Trimmed() != trimmed_) {
        // Messages the view showed left to keep to their bound: start again.
        beginResetModel();
        trimmed_ = messages_->Trimmed();
        // first_ is clamped into [first_, end_], so it never passes the rows counted. For example,
        // first_ 10, end_ 50 and store first 80 give 50.
        first_ = std::max(first_, std::min(first, end_));
        messages_->Forget(first_);
        rows_ = messages_->Rows(first_, end_);
        endResetModel();
      }
      if (first_ < first) {
        // to stops at end_, because frames beyond it were never rows.
        const uint64_t to = std::min(first, end_);
        // The frames that left and the messages after them.
        const uint64_t gone = messages_->Rows(first_, to);
        if (gone > 0) {
          // The rows between first_ and to are always the top ones, rows 0 to gone - 1.
          beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
          first_ = to;
          rows_ -= gone;
          endRemoveRows();
        }
        // When the store's first has passed end_, the run is empty and restarts at the store's
        // first frame.
        if (first_ < first) first_ = end_ = first;  // every row had gone
        messages_->Forget(first_);
      }
      const uint64_t end = store_.End();
      // Returns false when nothing is new, so the view does not scroll to the bottom.
      if (end <= end_) return false;
      const uint64_t added = messages_->Rows(end_, end);
      beginInsertRows({}, rowCount(), rowCount() + static_cast<int>(added) - 1);
      end_ = end;
      rows_ += added;
      endInsertRows();
      return true;
    }
    // Matches below the store's first name frames that have left; they come off the top of shown_.
    const auto keep = std::lower_bound(shown_.begin(), shown_.end(), first);
    if (keep != shown_.begin()) {
      beginRemoveRows({}, 0, static_cast<int>(keep - shown_.begin()) - 1);
      shown_.erase(shown_.begin(), keep);
      endRemoveRows();
    }
    // The pending matches are sorted, so the same cut drops those that left before they were ever
    // shown.
    matches->erase(matches->begin(), std::lower_bound(matches->begin(), matches->end(), first));
    if (matches->empty()) return false;
    beginInsertRows({}, rowCount(), rowCount() + static_cast<int>(matches->size()) - 1);
    shown_.insert(shown_.end(), matches->begin(), matches->end());
    endInsertRows();
    // Emptied once taken, so the same matches are never appended twice.
    matches->clear();
    return true;
  }

  void SetMarks(const TTraceMarks* marks) { marks_ = marks; }
  // Message rows only with the live trace (call before the rows are reset).
  void ShowMessages(bool on) { messages_ = on ? &live_ : &none_; }

  // The rules colour rows from the next paint on; what they said before is
  // forgotten.
  void SetHighlighter(THighlighter* hl) { hl_ = hl; }
  // Drops every cached rule answer and tells the view that every row's colours changed. The rules
  // are asked again only as rows are drawn.
  void HighlightsChanged() {
    colours_.clear();
    if (rowCount() > 0)
      Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                         {Qt::BackgroundRole, Qt::ForegroundRole});
  }

  // Only the Message column is announced as changed. Message rows' names and tooltips also read
  // db_ and pick it up when next drawn.
  void SetDatabase(const TDbcDatabase* db) {
    db_ = db;
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, ColName), index(rowCount() - 1, ColName));
  }
  // Gives the message number of a message row. A frame row or a row out of range gives none.
  std::optional<uint64_t> MessageAt(int row) const {
    const std::optional<TTraceRow> item = ItemAt(row);
    if (!item || !item->message) return std::nullopt;
    return item->n;
  }
  // The header title and every time cell change together.
  void SetTime(TTraceTime t) {
    time_ = t;
    Q_EMIT headerDataChanged(Qt::Horizontal, ColTime, ColTime);
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, ColTime), index(rowCount() - 1, ColTime));
  }

 private:
  // In Absolute mode, a host time at or past EpochTimeUs shows as the local time of day to the
  // microsecond: QDateTime gives the milliseconds and the last three digits are appended, so
  // 12:00:00.123 plus 456 us reads "12:00:00.123456". Smaller times show as seconds. SinceStart
  // subtracts the source's start. Delta reads frame n's delta from the source, and NoDelta leaves
  // the cell empty.
  QVariant TimeText(uint64_t n, const CanFrame& f) const {
    switch (time_) {
      case TTraceTime::Absolute:
        if (f.timeUs >= EpochTimeUs) {
          const QDateTime at = QDateTime::fromMSecsSinceEpoch(f.timeUs / 1000);
          return at.toString(QStringLiteral("HH:mm:ss.zzz")) +
                 QStringLiteral("%1").arg(f.timeUs % 1000, 3, 10, QLatin1Char('0'));
        }
        return Seconds(f.timeUs);
      case TTraceTime::SinceStart:
        return Seconds(f.timeUs - store_.StartUs());
      case TTraceTime::Delta: {
        const uint32_t d = store_.DeltaUs(n);
        if (d == NoDelta) return {};
        return Seconds(d);
      }
    }
    return {};
  }

  // A trigger's mark on its frame's time: a coloured square, and what it
  // marks as the tooltip.
  QVariant MarkData(int row, int role) const {
    // Only frame rows carry marks. The square's colour comes from the first mark on the frame. The
    // tooltip lists every mark on it, one per line, with times counted from the source's start.
    const std::optional<TTraceRow> item = ItemAt(row);
    if (!item || item->message) return {};
    const std::optional<uint64_t> n = item->n;
    // Marks are on live frames; a recording shown has none.
    const TTraceMark* m = marks_ && n && !store_.Recording() ? marks_->First(*n) : nullptr;
    if (!m) return {};
    if (role == Qt::DecorationRole) {
      switch (m->kind) {
        case TraceMarkKind::Fired:
          return QColor(0x1a, 0x9e, 0x1a);
        case TraceMarkKind::StopHeld:
          return QColor(0xe0, 0x80, 0x00);
        case TraceMarkKind::Ended:
          return QColor(0xc0, 0x00, 0x00);
      }
      return {};
    }
    QStringList lines;
    for (const TTraceMark& each : marks_->At(*n))
      lines << QString::fromStdString(MarkText(each, store_.StartUs()));
    return lines.join(QLatin1Char('\n'));
  }

  // The first rule that row's frame matches, or -1. The rules are asked
  // about the block of rows around it at once, only when it is drawn.
  int RuleOfRow(int row) const {
    // Returns -1 without asking the rules when there are none, for a message row, and for a frame
    // that has left the store.
    if (!hl_ || hl_->Empty()) return -1;
    // Rules match frames; a whole message's row keeps its own colour.
    const std::optional<TTraceRow> item = ItemAt(row);
    if (!item || item->message) return -1;
    const std::optional<uint64_t> n = item->n;
    if (!n || *n < store_.First() || *n >= store_.End()) return -1;
    // A cached answer, -1 included, saves a look at the rules.
    if (const auto it = colours_.find(*n); it != colours_.end()) return it->second;
    // From this row down: a view paints from its top row, so one block
    // (one look-back) serves the whole screen.
    const int from = row;
    // The block is this row and up to 63 more, clipped at the last row. For example, row 100 of
    // 130 asks about rows 100 to 129.
    const int to = std::min(rowCount(), from + HighlightBlockRows);
    std::vector<uint64_t> frames;
    frames.reserve(static_cast<size_t>(to - from));
    for (int r = from; r < to; ++r) {
      // Each row in [from, to) is below rowCount, so FrameAt always has a frame. A message row
      // adds the frame it follows, which may repeat a frame already in the block.
      const uint64_t k = *FrameAt(r);
      if (k >= store_.First() && k < store_.End()) frames.push_back(k);
    }
    std::vector<int> rules(frames.size());
    // One call answers for the whole block, reading frames by number from the source. The store's
    // first frame is passed as the origin, so a rule's time counts from it.
    hl_->Classify([this](uint64_t k) { return store_.Frame(k); }, store_.First(), frames, rules);
    // The cache is emptied whole when this block would take it past MaxCachedColours, and the
    // block's answers start it again.
    if (colours_.size() + frames.size() > MaxCachedColours) colours_.clear();
    int found = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
      // A -1 is stored too, so a frame that matches no rule is not asked about again.
      colours_[frames[i]] = static_cast<int8_t>(rules[i]);
      // The drawn row is the block's first, and its frame passed the range check above, so found
      // is always set from it.
      if (frames[i] == *n) found = rules[i];
    }
    return found;
  }

  const TTraceSource& store_;
  // The live trace's whole messages; a recording shown has none of its own.
  TTraceMessages& live_;
  // An empty message list, used while a recording is shown so that no message rows appear.
  TTraceMessages none_;
  TTraceMessages* messages_;
  const TTraceMarks* marks_ = nullptr;
  THighlighter* hl_ = nullptr;
  // Frame number: its rule (-1: none). Frames never change once stored
  // and keep their numbers, so an answer stays true until the rules change.
  mutable std::unordered_map<uint64_t, int8_t> colours_;
  const TDbcDatabase* db_ = nullptr;
  // SinceStart matches the time combo's starting index in the tab.
  TTraceTime time_ = TTraceTime::SinceStart;
  bool filtered_ = false;
  uint64_t first_ = 0, end_ = 0;  // unfiltered rows: these frames
  uint64_t rows_ = 0;             // and the messages among them
  uint64_t trimmed_ = 0;          // messages_->Trimmed() when last synced
  std::vector<uint64_t> shown_;   // filtered rows, ascending
};

// One run of the filter on its worker thread. Between runs (thread joined)
// the run keeps the expression for the next one.
struct TTraceTab::FilterJob {
  // Holds the expression between runs, so each new run can take it over.
  std::unique_ptr<TTraceFilterRun> run;
  std::thread thread;
  // Set by the user-interface thread to stop the worker, which is joined right after.
  std::atomic<bool> cancel{false};
  // Stored with release by the worker after its last write to the run. TakeFilterResults loads it
  // with acquire before it reads the matches.
  std::atomic<bool> done{false};
  // Progress from 0 to 1000 written by the worker; the status shows it divided by 10 as a percent.
  std::atomic<int> permille{0};
  bool running = false;  // the user-interface thread's
  uint64_t frames = 0;   // the run's, for the progress shown
};

// A recording's index being built on its worker thread, which owns
// everything here but the atomics until done is set.
struct TTraceTab::IndexJob {
  std::string path;
  // Its counters are read with relaxed loads for the status while the worker runs.
  TTraceIndexProgress progress;
  // Handed to the build through its options; StopIndex sets it, then joins.
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::shared_ptr<TTraceIndex> index;
  // Why the build gave no index, shown in the status.
  std::string why;
  std::thread thread;
};

// One find on its worker thread; the DBC its expression reads stays alive
// with it.
struct TTraceTab::FindJob {
  // A shared pointer, so the DBC stays alive even if the tab moves to another one while the find
  // runs.
  std::shared_ptr<const TDbcDatabase> db;
  std::unique_ptr<TTraceFindRun> run;
  std::thread thread;
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  std::atomic<int> permille{0};
  // Kept so that the "no match" text can name the direction once the job has gone.
  bool forward = true;
};

// Builds the widgets and lays them out, then wires them up. The model reads frames through source_
// and whole messages through messages_. ShowAll sets the model's first run before the refresh
// timer starts.
TTraceTab::TTraceTab(QWidget* parent, uint32_t maxChunks, uint64_t maxBytes)
    : QWidget(parent), store_(maxChunks, TTraceStore::ChunkFrames, maxBytes) {
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

  eeFilter = new QLineEdit;
  eeFilter->setObjectName(QStringLiteral("eeTraceFilter"));
  eeFilter->setPlaceholderText(QStringLiteral("Filter, e.g. id == 0x100 and data[0] > 3"));
  eeFilter->setClearButtonEnabled(true);
  btApplyFilter = new QPushButton(QStringLiteral("Filter"));
  eeFind = new QLineEdit;
  eeFind->setObjectName(QStringLiteral("eeTraceFind"));
  eeFind->setPlaceholderText(QStringLiteral("Find, e.g. EngineData.EngineSpeed > 3000"));
  btFindPrev = new QPushButton(QStringLiteral("Find previous"));
  btFindNext = new QPushButton(QStringLiteral("Find next"));
  btCancelFind = new QPushButton(QStringLiteral("Cancel find"));
  btCancelFind->hide();
  cbTime = new QComboBox;
  cbTime->addItems({QStringLiteral("Absolute time"), QStringLiteral("Time since start"),
                    QStringLiteral("Delta per ID")});
  // The combo's indices follow TTraceTime's values, because a changed index is cast straight to
  // the mode.
  cbTime->setCurrentIndex(static_cast<int>(TTraceTime::SinceStart));
  cbPause = new QCheckBox(QStringLiteral("Pause view"));
  cbPause->setToolTip(QStringLiteral("Stops the view only: frames are still received and kept"));
  cbFollow = new QCheckBox(QStringLiteral("Follow end"));
  cbFollow->setChecked(true);
  btClear = new QPushButton(QStringLiteral("Clear"));
  btStopIndex = new QPushButton(QStringLiteral("Stop indexing"));
  btStopIndex->setObjectName(QStringLiteral("btStopIndex"));
  btStopIndex->hide();
  cbJ1939 = new QCheckBox(QStringLiteral("J1939 columns"));
  cbJ1939->setObjectName(QStringLiteral("cbTraceJ1939"));
  cbJ1939->setToolTip(
      QStringLiteral("Group number (PGN), source and destination of 29-bit frames"));
  lbExprError = new QLabel;
  lbExprError->setFont(fixed);
  lbExprError->setStyleSheet(QStringLiteral("color: #b00000"));
  lbExprError->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbExprError->hide();
  lbStatus = new QLabel;

  store_.SetMessages(&messages_);
  model_ = new TTraceModel(source_, messages_, this);
  model_->SetMarks(&marks_);
  tvTrace = new QTableView;
  tvTrace->setObjectName(QStringLiteral("tvTrace"));
  tvTrace->setModel(model_);
  tvTrace->setFont(fixed);
  tvTrace->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvTrace->setSelectionMode(QAbstractItemView::SingleSelection);
  tvTrace->setWordWrap(false);
  tvTrace->setAlternatingRowColors(true);
  // Fixed row heights: the view never measures rows, so millions cost
  // nothing until drawn.
  tvTrace->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Every row is the fixed font's height plus 4 pixels.
  tvTrace->verticalHeader()->setDefaultSectionSize(QFontMetrics(fixed).height() + 4);
  tvTrace->verticalHeader()->hide();
  tvTrace->horizontalHeader()->setStretchLastSection(true);
  // Column widths are counted in the fixed font's digit width.
  const int digit = QFontMetrics(fixed).horizontalAdvance(QLatin1Char('0'));
  tvTrace->setColumnWidth(ColTime, digit * 20);
  tvTrace->setColumnWidth(ColChan, digit * 6);
  tvTrace->setColumnWidth(ColDir, digit * 4);
  tvTrace->setColumnWidth(ColId, digit * 10);
  tvTrace->setColumnWidth(ColName, digit * 22);
  tvTrace->setColumnWidth(ColLen, digit * 5);
  tvTrace->setColumnWidth(ColPgn, digit * 7);
  tvTrace->setColumnWidth(ColSource, digit * 4);
  tvTrace->setColumnWidth(ColDestination, digit * 5);
  // The J1939 columns keep their last place in the model but move on screen to just after ID, in
  // order: each goes to ID's visual index + 1 + its offset, so PGN, SA and DA follow ID in turn.
  // They start hidden.
  for (int c = ColPgn; c <= ColDestination; ++c) {
    tvTrace->horizontalHeader()->moveSection(
        tvTrace->horizontalHeader()->visualIndex(c),
        tvTrace->horizontalHeader()->visualIndex(ColId) + 1 + (c - ColPgn));
    tvTrace->setColumnHidden(c, true);
  }
  model_->SetHighlighter(&highlighter_);
  highlightEditor = new TTraceHighlightEditor;
  highlightEditor->setObjectName(QStringLiteral("traceHighlights"));
  highlightEditor->setMinimumWidth(digit * 30);
  signalPane = new TTraceSignalPane;
  signalPane->setObjectName(QStringLiteral("traceSignals"));

  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(eeFilter, 3);
  filterRow->addWidget(btApplyFilter);
  filterRow->addWidget(eeFind, 2);
  filterRow->addWidget(btFindPrev);
  filterRow->addWidget(btFindNext);
  filterRow->addWidget(btCancelFind);
  auto* viewRow = new QHBoxLayout;
  viewRow->addWidget(cbTime);
  viewRow->addWidget(cbPause);
  viewRow->addWidget(cbFollow);
  viewRow->addWidget(cbJ1939);
  viewRow->addWidget(btClear);
  viewRow->addWidget(btStopIndex);
  viewRow->addWidget(lbStatus, 1);
  auto* col = new QVBoxLayout(this);
  col->addLayout(filterRow);
  col->addWidget(lbExprError);
  col->addLayout(viewRow);
  auto* tableAndSignals = new QSplitter(Qt::Vertical);
  tableAndSignals->addWidget(tvTrace);
  tableAndSignals->addWidget(signalPane);
  tableAndSignals->setStretchFactor(0, 3);
  tableAndSignals->setStretchFactor(1, 1);
  auto* beside = new QSplitter(Qt::Horizontal);
  beside->addWidget(tableAndSignals);
  beside->addWidget(highlightEditor);
  beside->setStretchFactor(0, 1);
  beside->setStretchFactor(1, 0);
  col->addWidget(beside, 1);

  connect(eeFilter, &QLineEdit::returnPressed, this, [this] { ApplyFilter(); });
  connect(btApplyFilter, &QPushButton::clicked, this, [this] { ApplyFilter(); });
  connect(eeFind, &QLineEdit::returnPressed, this, [this] { FindNext(); });
  connect(btFindNext, &QPushButton::clicked, this, [this] { FindNext(); });
  connect(btFindPrev, &QPushButton::clicked, this, [this] { FindPrevious(); });
  connect(btCancelFind, &QPushButton::clicked, this, [this] { CancelFind(); });
  connect(tvTrace->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { ShowSignals(); });
  // A rule compiles against the DBC open now. An empty string means it compiled; otherwise the
  // text holds its mistake with the caret.
  highlightEditor->Check = [this](const std::string& text) {
    ExprError error;
    if (FrameExpr::Compile(text, db_.get(), &error)) return std::string();
    return FormatExprError(text, error);
  };
  // The tab recompiles and repaints with the new list first, then tells its owner.
  highlightEditor->OnChanged = [this](const std::vector<THighlightRule>& rules) {
    SetHighlightRules(rules);
    if (OnHighlightsChanged) OnHighlightsChanged(rules);
  };
  connect(cbTime, &QComboBox::currentIndexChanged, this,
          [this](int i) { SetTimeMode(static_cast<TTraceTime>(i)); });
  // Unpausing syncs at once instead of waiting for the next tick.
  connect(cbPause, &QCheckBox::toggled, this, [this](bool paused) {
    if (!paused) Refresh();
  });
  connect(btClear, &QPushButton::clicked, this, [this] { ClearTrace(); });
  // StopIndex reopens the gate, so frames played from here on go into the live trace.
  connect(btStopIndex, &QPushButton::clicked, this, [this] {
    StopIndex();
    indexNote_ = QStringLiteral("indexing stopped: the trace shows the recording as it plays");
    ShowStatus();
  });
  connect(cbJ1939, &QCheckBox::toggled, this, [this](bool on) { ShowJ1939(on); });

  // The model takes its starting run before the first timer tick.
  model_->ShowAll();
  tmRefresh = new QTimer(this);
  tmRefresh->setInterval(TraceViewRefreshMs);
  connect(tmRefresh, &QTimer::timeout, this, [this] { Refresh(); });
  tmRefresh->start();
  ShowStatus();
}

// Each stop joins its worker thread, so no worker outlives the state it reads.
TTraceTab::~TTraceTab() {
  StopIndex();
  StopFind();
  StopFilter();
}

// Compiles the rules against the current DBC and clears the model's cached answers. It then shows
// the compiled list in the editor, where a rule that does not compile is greyed.
void TTraceTab::SetHighlightRules(const std::vector<THighlightRule>& rules) {
  highlighter_.SetRules(rules, db_.get());
  model_->HighlightsChanged();
  highlightEditor->ShowRules(highlighter_);
}

// With rules present, the same rules are compiled again, for example against a new DBC. They are
// copied into a new vector before they are set.
void TTraceTab::CompileHighlights() {
  if (!highlighter_.Empty()) SetHighlightRules(std::vector<THighlightRule>(HighlightRules()));
}

// A message row shows the signals of the frame it follows. With no row selected, or its frame gone
// from the store, only a reason shows.
void TTraceTab::ShowSignals() {
  const std::optional<uint64_t> n = FrameAtRow(CurrentRow());
  if (!n) {
    signalPane->ShowNothing(QStringLiteral("Select a frame to see its signals."));
  } else if (*n < store_.First() || *n >= store_.End()) {
    signalPane->ShowNothing(QStringLiteral("This frame has left the trace."));
  } else {
    signalPane->Show(DecodeSignalLines(db_.get(), store_.Frame(*n)));
  }
}

// A running worker is cancelled and joined. A job between runs has no thread to join. Either way
// the job goes, and its expression with it.
void TTraceTab::StopFilter() {
  if (!job_) return;
  if (job_->running) {
    job_->cancel.store(true);
    job_->thread.join();
  }
  job_.reset();
}

// Starts a new run at the later of from and where the last run stopped, so frames already filtered
// are not filtered again. For example, a last run ending at 5000 and from at 1200 gives a run from
// 5000. The expression moves from the old run into the new one, with a fresh snapshot. job_ must
// exist and its worker must not be running.
void TTraceTab::StartFilterJob(uint64_t from) {
  // next is read before the old run is replaced; the old run goes when the new one is assigned,
  // after its expression has moved out.
  const uint64_t next = job_->run->Next();
  job_->run = std::make_unique<TTraceFilterRun>(std::move(job_->run->Expr()), source_.Snapshot(),
                                                std::max(from, next));
  job_->done.store(false);
  job_->permille.store(0);
  job_->running = true;
  // This count only decides whether the status shows the filter's progress.
  job_->frames = source_.End() - std::max(from, next);
  // The worker holds a raw pointer to the job. Every path that frees job_ joins a running thread
  // first.
  FilterJob* j = job_.get();
  job_->thread = std::thread([j] {
    RunTraceFilter(*j->run, j->cancel, &j->permille);
    j->done.store(true, std::memory_order_release);
  });
}

// Acts only after the worker has set done. It joins, marks the job idle, and appends the matches
// to pending_, where the next Sync adds them to the view.
void TTraceTab::TakeFilterResults() {
  if (!job_ || !job_->running || !job_->done.load(std::memory_order_acquire)) return;
  job_->thread.join();
  job_->running = false;
  std::vector<uint64_t> found = job_->run->TakeMatches();
  pending_.insert(pending_.end(), found.begin(), found.end());
}

// An empty box turns the filter off. An expression that does not compile shows its mistake, keeps
// the view as it was, and returns false. Otherwise find and filter stop, pending matches go, and
// the model either shows every frame or starts empty and takes in matches from the source's first
// frame.
bool TTraceTab::ApplyFilter() {
  const std::string text = eeFilter->text().trimmed().toStdString();
  std::optional<FrameExpr> expr;
  if (!text.empty()) {
    ExprError error;
    expr = FrameExpr::Compile(text, db_.get(), &error);
    if (!expr) {
      // The view keeps the filter it had.
      ShowExprError(QStringLiteral("Filter"), text, error.column, error.message);
      return false;
    }
  }
  lbExprError->hide();
  StopFind();
  StopFilter();
  pending_.clear();
  filtering_ = expr.has_value();
  // Flushed before the new run's snapshot is taken.
  store_.Flush();
  if (!expr) {
    model_->ShowAll();
    SyncView();
  } else {
    model_->ShowMatches();
    job_ = std::make_unique<FilterJob>();
    // This run only carries the expression: StartFilterJob replaces it at once, taking the
    // expression over.
    job_->run =
        std::make_unique<TTraceFilterRun>(std::move(*expr), source_.Snapshot(), source_.First());
    StartFilterJob(source_.First());
  }
  ShowSignals();
  ShowStatus();
  return true;
}

// Shows the mistake under the boxes, headed by the box it came from ("Filter" or "Find"), as
// FormatExprError's text with the caret.
void TTraceTab::ShowExprError(const QString& what, const std::string& text, int column,
                              const std::string& message) {
  ExprError e;
  e.column = column;
  e.message = message;
  lbExprError->setText(what + QStringLiteral(":\n") +
                       QString::fromStdString(FormatExprError(text, e)));
  lbExprError->show();
}

void TTraceTab::Refresh() {
  store_.Flush();
  // A finished index may switch the source before anything below reads it.
  TakeIndex();
  // After the flush: a mark may be on a frame just sent.
  marks_.Forget(store_.First());
  // New marks are taken, and so are none when marks_ reports some waiting. The viewport repaints
  // so the squares on the time column follow.
  if (std::vector<TTraceMark> marks = markInbox_->Take(); !marks.empty() || marks_.Waiting()) {
    marks_.Take(std::move(marks), store_);
    tvTrace->viewport()->update();
  }
  TakeFindResult();
  if (CurrentDatabase) {
    std::shared_ptr<const TDbcDatabase> db = CurrentDatabase();
    // Only a different DBC object triggers the work below. Highlights, the signal pane and a
    // running filter are compiled again against it.
    if (db != db_) {
      // The filter's program points into the DBC: the old one stays alive
      // until the filter is compiled again against the new one, or stopped
      // when a name it used is gone.
      std::shared_ptr<const TDbcDatabase> old = std::move(db_);
      db_ = std::move(db);
      model_->SetDatabase(db_.get());
      CompileHighlights();
      ShowSignals();
      // A filter that no longer compiles with the new DBC is dropped, and the view shows every
      // frame again.
      if (filtering_ && !ApplyFilter()) {
        StopFilter();
        filtering_ = false;
        pending_.clear();
        model_->ShowAll();
      }
    }
  }
  if (filtering_ && job_) {
    TakeFilterResults();
    // An idle run restarts when the source has frames past where it stopped; StartFilterJob begins
    // at that point, not at First.
    if (!job_->running && source_.End() > job_->run->Next()) StartFilterJob(source_.First());
  }
  // Pausing stops only the sync into the view; workers, marks and the store carry on.
  if (!cbPause->isChecked()) SyncView();
  // Every TraceLetGoRefreshes ticks, a shown recording lets go of the rows out of view.
  if (++refreshes_ % TraceLetGoRefreshes == 0) LetGoOutOfView();
  ShowStatus();
}

// Tells the recording's index that only the frames from the top visible row's to the bottom
// visible row's are wanted. rowAt gives -1 below the last row, so a part-filled view counts
// through the last row. With no rows at all, the whole recording is let go.
void TTraceTab::LetGoOutOfView() {
  const TTraceIndex* index = source_.Recording();
  if (!index) return;
  const int top = tvTrace->rowAt(0);
  const int bottom = tvTrace->rowAt(tvTrace->viewport()->height() - 1);
  const std::optional<uint64_t> first = FrameAtRow(top);
  const std::optional<uint64_t> last = FrameAtRow(bottom < 0 ? Rows() - 1 : bottom);
  if (!first || !last) {
    index->Release(0, index->Size());
    return;
  }
  index->Release(0, *first);
  index->Release(*last + 1, index->Size());
}

void TTraceTab::SyncView() {
  // The view scrolls to the end only when rows were added and Follow end is on.
  if (model_->Sync(&pending_) && cbFollow->isChecked()) tvTrace->scrollToBottom();
}

// The whole status line is built again each time from the pieces that apply now: frames, drops,
// indexing, filter, find, pause, find result and the latest mark.
void TTraceTab::ShowStatus() {
  QString s = QStringLiteral("%1 frames").arg(source_.Size());
  if (source_.Dropped() > 0)
    s += QStringLiteral(", %1 older frames left the trace").arg(source_.Dropped());
  if (!indexNote_.isEmpty()) s += QStringLiteral("; ") + indexNote_;
  if (filtering_) {
    s += QStringLiteral("; %1 shown").arg(model_->rowCount());
    // Only long runs: the small ones that take in new frames would flicker.
    if (job_ && job_->running && job_->frames > FilterStepFrames)
      s += QStringLiteral(", filtering %1%").arg(job_->permille.load() / 10);
  }
  if (find_) s += QStringLiteral("; finding %1%").arg(find_->permille.load() / 10);
  if (cbPause->isChecked()) s += QStringLiteral("; view paused");
  if (!findStatus_.isEmpty()) s += QStringLiteral("; ") + findStatus_;
  if (marks_.Last())
    s += QStringLiteral("; ") + QString::fromStdString(MarkText(*marks_.Last(), store_.StartUs()));
  lbStatus->setText(s);
}

bool TTraceTab::FindNext() {
  return Find(true);
}
bool TTraceTab::FindPrevious() {
  return Find(false);
}

// A new find stops one that runs. The current row is the start, and the last row shown is the
// bound. A snapshot of at most FindOnThreadFrames frames is searched here at once. A larger one is
// searched on a worker, and TakeFindResult lands its result on a later refresh. Returns true when
// a row was selected or a worker started; false for an empty box, a mistake, or no match.
bool TTraceTab::Find(bool forward) {
  StopFind();  // a new find replaces one that runs
  const std::string text = eeFind->text().trimmed().toStdString();
  if (text.empty()) return false;
  ExprError error;
  std::optional<FrameExpr> expr = FrameExpr::Compile(text, db_.get(), &error);
  if (!expr) {
    ShowExprError(QStringLiteral("Find"), text, error.column, error.message);
    return false;
  }
  lbExprError->hide();
  // The rows shown so far: a find never lands past them (a paused view, or
  // matches the filter has not reached yet).
  const std::optional<uint64_t> from = FrameAtRow(CurrentRow());
  const std::optional<uint64_t> lastRow = FrameAtRow(Rows() - 1);
  // With no rows there is nothing to search, and it reports no match.
  if (!lastRow) return LandFind(std::nullopt, forward);
  TTraceSnapshot snap = source_.Snapshot();
  if (snap.Size() <= FindOnThreadFrames) {
    std::optional<uint64_t> found = FindTraceFrame(*expr, snap, from, forward, model_->Shown());
    // A match past the last shown row is dropped, as the worker does with its end bound of lastRow
    // + 1.
    if (found && *found > *lastRow) found.reset();
    return LandFind(found, forward);
  }
  find_ = std::make_unique<FindJob>();
  find_->db = db_;
  find_->forward = forward;
  find_->run = std::make_unique<TTraceFindRun>(std::move(*expr), std::move(snap), from, forward,
                                               model_->Shown(), *lastRow + 1);
  // The raw pointer stays valid because StopFind and TakeFindResult join before find_ is reset.
  FindJob* j = find_.get();
  find_->thread = std::thread([j] {
    RunTraceFind(*j->run, j->cancel, &j->permille);
    j->done.store(true, std::memory_order_release);
  });
  findStatus_.clear();
  btCancelFind->show();
  ShowStatus();
  return true;
}

// Stops without a status note; CancelFind adds "find cancelled".
void TTraceTab::StopFind() {
  if (!find_) return;
  find_->cancel.store(true);
  find_->thread.join();
  find_.reset();
  btCancelFind->hide();
}

void TTraceTab::CancelFind() {
  if (!find_) return;
  StopFind();
  findStatus_ = QStringLiteral("find cancelled");
  ShowStatus();
}

// The result and direction are copied out before the job is freed, and then the find lands.
void TTraceTab::TakeFindResult() {
  if (!find_ || !find_->done.load(std::memory_order_acquire)) return;
  find_->thread.join();
  const std::optional<uint64_t> found = find_->run->Found();
  const bool forward = find_->forward;
  find_.reset();
  btCancelFind->hide();
  LandFind(found, forward);
}

// A found frame must have a row: unfiltered, RowOf gives its row; filtered, only a match already
// in shown_ has one. Without a row the status says no match and it returns false. With a row, the
// match is selected and centred.
bool TTraceTab::LandFind(std::optional<uint64_t> found, bool forward) {
  std::optional<int> row = found ? model_->RowOf(*found) : std::nullopt;
  if (!row) {
    findStatus_ = QStringLiteral("no match %1")
                      .arg(forward ? QStringLiteral("after the current row")
                                   : QStringLiteral("before the current row"));
    ShowStatus();
    return false;
  }
  findStatus_.clear();
  cbFollow->setChecked(false);  // the view stays at the match
  const QModelIndex at = model_->index(*row, 0);
  tvTrace->setCurrentIndex(at);
  tvTrace->scrollTo(at, QAbstractItemView::PositionAtCenter);
  ShowStatus();
  return true;
}

// Setting the combo emits currentIndexChanged, which calls this again with the same mode. That
// call skips the combo, so the model is given the mode twice.
void TTraceTab::SetTimeMode(TTraceTime mode) {
  if (cbTime->currentIndex() != static_cast<int>(mode))
    cbTime->setCurrentIndex(static_cast<int>(mode));
  model_->SetTime(mode);
}

void TTraceTab::SetAssembler(std::unique_ptr<IMessageAssembler> assembler) {
  messages_.SetAssembler(std::move(assembler));
}

void TTraceTab::ShowJ1939(bool on) {
  if (cbJ1939->isChecked() != on) {
    // Returns here, so the columns are set only once, by the call that toggled brings back.
    cbJ1939->setChecked(on);  // comes back here through toggled
    return;
  }
  for (int c = ColPgn; c <= ColDestination; ++c) tvTrace->setColumnHidden(c, !on);
}

// Workers stop before the store is cleared, because their runs hold snapshots of it. With a filter
// on, it runs again over the empty store.
void TTraceTab::ClearTrace() {
  StopFind();
  StopFilter();
  store_.Clear();
  marks_.Clear();
  messages_.Clear();
  pending_.clear();
  findStatus_.clear();
  if (filtering_) {
    ApplyFilter();
  } else {
    model_->ShowAll();
  }
  model_->HighlightsChanged();  // `time` in a rule counts from the new first frame
  ShowSignals();
  ShowStatus();
}

bool TTraceTab::FindRunning() const {
  return find_ != nullptr;
}
bool TTraceTab::FilterRunning() const {
  return job_ && job_->running;
}
int TTraceTab::Rows() const {
  return model_->rowCount();
}
std::optional<uint64_t> TTraceTab::FrameAtRow(int row) const {
  return model_->FrameAt(row);
}
std::optional<uint64_t> TTraceTab::MessageAtRow(int row) const {
  return model_->MessageAt(row);
}
int TTraceTab::CurrentRow() const {
  const QModelIndex i = tvTrace->currentIndex();
  // With no current row this gives -1, which FrameAtRow turns into none.
  return i.isValid() ? i.row() : -1;
}

// Any recording is closed first, and the gate is closed so that frames the recording plays are not
// stored. The index is then built on a worker, and TakeIndex shows it once it is done. An empty
// folder falls back to the system's temp path.
void TTraceTab::OpenRecording(const std::string& path, const std::string& folder) {
  CloseRecording();
  // The recording's frames are the index's: the frames it plays are not
  // stored again.
  gate_.SetOpen(false);
  indexJob_ = std::make_unique<IndexJob>();
  indexJob_->path = path;
  IndexJob* j = indexJob_.get();
  TTraceIndexOptions o;
  o.folder = folder.empty() ? QDir::tempPath().toStdString() : folder;
  o.stop = &j->stop;
  o.progress = &j->progress;
  // The worker gets its own copy of the options and a pointer to the job. StopIndex and TakeIndex
  // join before the job is freed.
  j->thread = std::thread([j, o] {
    j->index = TTraceIndex::Build(j->path, o, &j->why);
    j->done.store(true, std::memory_order_release);
  });
  indexNote_ =
      QStringLiteral("indexing %1").arg(QFileInfo(QString::fromStdString(path)).fileName());
  btStopIndex->show();
  ShowStatus();
}

bool TTraceTab::Indexing() const {
  return indexJob_ != nullptr;
}

// Sets stop, joins, and drops the job. A recording already shown stays shown.
void TTraceTab::StopIndex() {
  if (!indexJob_) return;
  indexJob_->stop.store(true);
  indexJob_->thread.join();
  indexJob_.reset();
  btStopIndex->hide();
  // No index: the view takes the frames as they play.
  gate_.SetOpen(true);
}

// While building, the status shows the percent of bytes read, so 50 MB of 200 MB gives 25%; a file
// size of zero gives 0%. When done, a failed build reopens the gate so frames play into the live
// trace. A built index becomes the source, and its note adds the reason when reading stopped short
// of the end.
void TTraceTab::TakeIndex() {
  if (!indexJob_) return;
  IndexJob& j = *indexJob_;
  if (!j.done.load(std::memory_order_acquire)) {
    const uint64_t all = j.progress.fileBytes.load(std::memory_order_relaxed);
    const uint64_t read = j.progress.bytesRead.load(std::memory_order_relaxed);
    indexNote_ = QStringLiteral("indexing %1: %2%, %3 frames")
                     .arg(QFileInfo(QString::fromStdString(j.path)).fileName())
                     .arg(all ? static_cast<int>(read * 100 / all) : 0)
                     .arg(j.progress.frames.load(std::memory_order_relaxed));
    return;
  }
  j.thread.join();
  std::shared_ptr<TTraceIndex> index = std::move(j.index);
  const QString name = QFileInfo(QString::fromStdString(j.path)).fileName();
  const std::string why = j.why;
  indexJob_.reset();
  btStopIndex->hide();
  if (!index) {
    gate_.SetOpen(true);
    indexNote_ = QStringLiteral("%1 has no index (%2): the trace shows it as it plays")
                     .arg(name, QString::fromStdString(why));
    return;
  }
  indexNote_ = QStringLiteral("recording %1").arg(name);
  if (index->ReadEnd() != TraceRead::End)
    indexNote_ += QStringLiteral(" (%1)").arg(QString::fromStdString(index->Why()));
  source_.Show(std::move(index));
  SourceChanged();
}

// Stops an index being built. A shown recording is replaced by the live store; with none shown,
// nothing else changes.
void TTraceTab::CloseRecording() {
  StopIndex();
  indexNote_.clear();
  if (!source_.Recording()) return;
  StopFilter();  // its snapshot holds the index
  source_.Show(nullptr);
  SourceChanged();
}

// After the source switches, frame numbers name other frames. So workers stop, cached colours and
// pending matches go, and message rows and Clear are on only for the live store. The rows are then
// built again, with the filter applied again when one is on.
void TTraceTab::SourceChanged() {
  StopFind();
  StopFilter();
  model_->ShowMessages(!source_.Recording());
  // Frame numbers now name other frames: the colours found go.
  model_->HighlightsChanged();
  pending_.clear();
  findStatus_.clear();
  btClear->setEnabled(!source_.Recording());
  // A recording is read from its start: the view does not jump to its end.
  if (source_.Recording()) cbFollow->setChecked(false);
  if (filtering_) {
    ApplyFilter();
  } else {
    model_->ShowAll();
    SyncView();
  }
  ShowStatus();
}
