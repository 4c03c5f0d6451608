// TSignalWatch: the Signals tab without its window. As the poll tick's frame
// tap it decodes the frames filed with the open DBC into one row per signal
// received since the DBC was opened or the rows were cleared, keeps the rows
// the filter shows in order, and hands the samples of plotted signals to the
// plot. Everything runs on the tick's thread (the user-interface thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/dbc_codec.h"
#include "dbc/dbc_model.h"
#include "dbc/signal_columns.h"
#include "link/poll_hooks.h"

struct TSignalRow {
  const TDbcMessage* message = nullptr;
  const TDbcSignal* signal = nullptr;
  std::string key;         // "MESSAGE.SIGNAL", also the plot's name for it
  TDecodedSignal decoded;  // of the latest frame
  uint64_t rawBits = 0;    // as the frame carries them (RawBitsOf)
  int32_t count = 0;       // of the received-table row the latest frame went into
  int32_t period = 0;      // ms, of that row
  int64_t changedUs = 0;   // host time (hostUs) of the first frame or the last change of rawBits
  bool plotted = false;
};

// The text of one cell (UTF-8; the check box column has none): "1500",
// "rpm", "05DC", "100 ms" (the received row's period), "2.4 s ago" (since
// the raw value last changed, counted back from the host's time nowUs, on
// the clock of a frame's hostUs).
std::string SignalCellText(const TSignalRow& row, int column, int64_t nowUs);

// Where the samples of plotted signals go (the plot window).
class ISignalPlot {
 public:
  virtual ~ISignalPlot() = default;
  virtual void AddSample(std::string_view key, double timeSeconds, double value) = 0;
};

class TSignalWatch final : public IFrameTap {
 public:
  // The DBC frames are decoded with from now on; null: none (frames cost a
  // test of a pointer). The rows go and the plot's time starts again at the
  // next frame. Plotted keys the new DBC also has stay plotted (their rows
  // come back ticked); the others are returned, unplotted.
  std::vector<std::string> SetDatabase(std::shared_ptr<const TDbcDatabase> db);
  const TDbcDatabase* Database() const { return db_.get(); }
  // The same, shared, for a view that must keep it while it uses it.
  std::shared_ptr<const TDbcDatabase> SharedDatabase() const { return db_; }
  // "Clear": the rows go, the plot's time starts again at the next frame;
  // plotted keys stay.
  void Clear();
  void SetPlot(ISignalPlot* plot) { plot_ = plot; }

  // IFrameTap: only identifiers the DBC knows are decoded. The plot's time
  // is the frame's own (timeUs): the adapter's stamps, or a recording's time
  // however fast it plays. A frame a little out of order (channels of a
  // recording interleaved) is plotted where it belongs; a recording moved
  // back or opened anew is a Clear, which its player's owner makes.
  void FrameFiled(const CanFrame& frame, const T_CANMSG& row) override;

  size_t RowCount() const { return rows_.size(); }
  const TSignalRow& Row(size_t i) const { return rows_[i]; }
  // Changes whenever a frame updates rows, rows come or go.
  uint64_t Revision() const { return revision_; }
  // Seconds from the first frame since Open DBC or Clear to a frame's own
  // time: the plot's time.
  double SecondsAt(int64_t timeUs) const { return static_cast<double>(timeUs - startUs_) / 1e6; }

  // The rows shown, as indices into the rows: those whose key contains the
  // filter (ASCII letters in either case), by message name, then in their
  // message's signal order.
  const std::vector<uint32_t>& Shown() const { return shown_; }
  // Puts the rows that came since the last call into Shown(), one at a time
  // between inserting(position) and inserted(), so a view model can announce
  // each. New rows reach Shown() only through this call.
  void ShowNewRows(const std::function<void(size_t position)>& inserting,
                   const std::function<void()>& inserted);
  // A new filter: Shown() is rebuilt (new rows included).
  void SetFilter(std::string_view text);
  const std::string& Filter() const { return filter_; }

  // Whether the signal's samples go to the plot. A key with no row yet is
  // kept, for the row that comes.
  void SetPlotted(std::string_view key, bool on);
  bool Plotted(std::string_view key) const;
  const std::vector<std::string>& PlottedKeys() const { return plotted_; }

 private:
  uint32_t NewRow(const TDbcMessage& msg, const TDbcSignal& s);
  bool Matches(const TSignalRow& row) const;
  bool ShownBefore(uint32_t a, uint32_t b) const;
  void DropRows();

  std::shared_ptr<const TDbcDatabase> db_;
  // Row of each signal: slotRow_[slotBase_[message index] + signal index],
  // -1 while it has none.
  std::vector<size_t> slotBase_;
  std::vector<int32_t> slotRow_;
  std::vector<TSignalRow> rows_;
  std::vector<uint32_t> shown_;
  size_t placed_ = 0;  // rows_[0, placed_) went through ShowNewRows or SetFilter
  std::string filter_;
  std::vector<std::string> plotted_;
  ISignalPlot* plot_ = nullptr;
  TDecodedFrame decoded_;
  bool started_ = false;  // startUs_ holds the first frame's time
  int64_t startUs_ = 0;
  uint64_t revision_ = 0;
};
