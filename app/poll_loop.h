// Timer1Timer: the 10 ms heartbeat while connected. Shows the rates once a
// second, drains every complete line from the receive buffer, decodes it,
// logs it, files it into the received table and writes its grid row (at
// most once per millisecond; a row filed again within it is written at the
// tick's end, so after every tick the grid shows what the table holds).
// IdleProc fades the RX/TX lamps back to the menu colour.
//
// Core code: what a tick shows goes to an IPollSink, which the main window
// implements, and the received table's rows to an IRxGrid (SetGrid: the
// received panel, handed over by the window). Other subsystems hang in
// through link/poll_hooks.h:
//   - stages (IPollStages, added with AddStages): the lock step before the
//     drain (step 3), the reply capture of each filed frame (step 4), the
//     transmit counts after the drain (step 5);
//   - frame taps (IFrameTap, AddFrameTap): each frame the tick drains, as
//     one CanFrame with its own time (the adapter's stamps unwrapped, or the
//     recording's) and the host's filing time: a filed frame after its row is
//     filed, with that row; a frame that files no classic row (filtered
//     out, remote, FD: an FD frame has a row of its own, but the taps hear
//     of it here) and a line that is no frame apart. Panels of other
//     subsystems (the Signals tab, the recorder) implement a tap without
//     including app/; the window attaches them. With no tap attached a filed
//     frame costs one test of an empty list (bench/poll_loop_bench);
//   - a frame source (IFrameSource, SetFrameSource): while no port is open,
//     frames from a recording opened offline are drained and filed instead
//     of the port's lines, through the same steps.
// With a bus-load gauge set (SetBusLoad), the rate display also shows each
// channel's load over the time since the last display: the host's time, or
// the frame source's own while one plays.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/bus_load_gauge.h"
#include "can/can_frame.h"
#include "can/can_msg.h"
#include "can/frame_time.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/poll_hooks.h"
#include "link/rx_buffer.h"
#include "link/tx_sink.h"
#include "monitor/rx_table.h"

inline constexpr int PollIntervalMs = 10;  // Timer1
inline constexpr int RateIntervalMs = 1000;
inline constexpr int RxFlashMs = 10;
// Longest a tick keeps draining; a source that outruns the window leaves the
// rest in the ring and the driver for the next tick instead of freezing it.
inline constexpr int MaxDrainMs = 20;
// Lines the drain takes between two readings of the clock: a line costs
// well under a microsecond, so the deadline is overrun by next to nothing.
inline constexpr int LinesPerClockRead = 8;
// A tick that has drained this many lines reads a stream: when the driver's
// queue runs dry it waits up to StreamWaitUs for more, within MaxDrainMs,
// instead of leaving the rest for the next tick. The queue holds only some
// kilobytes, so a flood read once per tick would be held to a fraction of
// what the adapter sends (about 80,000 lines a second instead of 1,000,000).
inline constexpr int StreamLinesPerTick = 256;
// The same in bytes, for long lines: the queue holds a few dozen 64-byte FD
// lines, so a line count alone would never find an FD flood a stream.
inline constexpr size_t StreamBytesPerTick = 4096;
inline constexpr int StreamWaitUs = 500;
// Console lines one tick hands over at most; appending them is the dearest
// part of a logged line, so the same rule keeps logging ticks short.
inline constexpr int MaxConsoleLinesPerTick = 1000;

// The window's check boxes as one tick reads them (read once at its start:
// nothing inside a tick lets the user change them).
struct PollSwitches {
  bool comMessages = true;   // "COM messages": log lines that are no frame
  bool canMessages = false;  // "CAN messages": log frames
  bool canFormat = false;    // "CAN format": log frames formatted
  bool display = true;       // "Display": update grid rows
  bool timeStamp = true;     // "TimeStamp": decode time stamps
  // False where no grid shows the table (a headless front end): the table
  // is still kept, but not one cell is formatted, not even a new row's.
  bool grid = true;

  // A front end that shows neither consoles nor table (the command line, a
  // connection nobody watches): frames are only filed and tapped.
  static PollSwitches Headless(bool timeStamps) {
    PollSwitches s;
    s.comMessages = false;
    s.canMessages = false;
    s.canFormat = false;
    s.display = false;
    s.grid = false;
    s.timeStamp = timeStamps;
    return s;
  }
};

class IPollSink {
 public:
  virtual ~IPollSink() = default;
  virtual PollSwitches Switches() const = 0;
  // lb_RxSpeed and lb_TxSpeed.
  virtual void ShowRates(int32_t rxLines, int32_t txLines) = 0;
  // Right after each ShowRates: the lines the receive buffer dropped whole
  // (longer than a line holds, or with a byte that is no text) since the
  // connection began; 0 while none were, and while no port is open.
  virtual void ShowDropped(int32_t /*lines*/) {}
  // Each channel's bus load, right after the rates (with a gauge only).
  virtual void ShowLoad(const BusLoadPercent& /*percent*/) {}
  // One line for the receive console me1; valid only during the call. The
  // window batches them and appends once per tick, at TickDone.
  virtual void ConsoleLine(std::string_view line) = 0;
  // End of a tick's drain: flush batched console lines.
  virtual void TickDone() {}
  // The RX lamp changed colour. (The TX lamp is the port's, shown through
  // its ITxSink.)
  virtual void RxIndicator(IndicatorColour colour) = 0;
};

class TPollLoop {
 public:
  // NextRateTick starts at the clock's present tick.
  TPollLoop(t_RXCOM& rx, TComPort& port, TRxMonitor& monitor, IClock& clock, IPollSink& sink);

  // Where the tick shows from now on; never inside a tick.
  void SetSink(IPollSink& sink) { sink_ = &sink; }
  // Where the received table's rows are shown (cells are UTF-8 and valid
  // only during the call); null: nowhere, the table is still kept. Never
  // inside a tick.
  void SetGrid(IRxGrid* grid);
  // Empties the received table and its grid (a recording played offline
  // starts, or moves to another position).
  void ClearReceived();
  // Stages run in the order they were added; a stage added twice runs once.
  // Never inside a tick.
  void AddStages(IPollStages* stages);
  void RemoveStages(IPollStages* stages);
  // Taps see frames in the order they were added. Inside a tick (a loader
  // wait runs window events) an added tap joins at the tick's end and a
  // removed one hears nothing more.
  void AddFrameTap(IFrameTap* tap);
  void RemoveFrameTap(IFrameTap* tap);
  // Frames from elsewhere than the port, drained while no port is open;
  // null: none. Never inside a tick.
  void SetFrameSource(IFrameSource* source);
  IFrameSource* FrameSource() const { return source_; }
  // The gauge whose loads the rate display shows; null: none.
  void SetBusLoad(TBusLoadGauge* gauge) { load_ = gauge; }
  // A new connection: the next load covers the time from now on.
  void RestartLoad();
  // A new connection: the rates count from now and show a full interval on,
  // not at the next tick (that would be a 10 ms span read as a second).
  void RestartRates();

  void Timer1Timer();
  // Run when the event queue has run empty. Fades lime only: the red that
  // XOFF gives the TX lamp stays until XON or the next send.
  void IdleProc();

  const TLamp& RxLamp() const { return rxLamp_; }
  // A new connection (or run): the frames' own time starts again at the
  // host's clock with the next frame.
  void RestartTime() { unwrap_ = TimeUnwrap{}; }

  Tick NextRateTick = 0;
  // Empty: every identifier passes; else only this one.
  std::optional<uint32_t> IdFilter;

 private:
  // Step 4 of a tick for one decoded frame that passed the filter: log it,
  // light the RX lamp (now: the host's tick), file it, capture a reply,
  // show its row, tell the taps.
  void FileFrame(std::string_view line, const PollSwitches& sw, Tick now);
  // Writes row i's cells, or leaves them for the tick's end when they were
  // written in this tick at the same millisecond: a flood files each row
  // many times a millisecond, and the grid shows one screen frame in 16 ms.
  void ShowRow(int i, Tick now);
  // The tick's end: every row left waiting is written with what it holds.
  void ShowPendingRows();
  // An FD frame's own row in the received table, and FrameFiled to the taps
  // with it (no reply capture: the loader's replies are classic).
  void FileFdRow(const PollSwitches& sw, Tick now);
  // The same for an error frame (a recording's): its channel's error row.
  void FileErrorRow(const PollSwitches& sw, Tick now);
  void Log(std::string_view line);
  // A frame that files no data row (filtered out, remote, error): the taps
  // that watch the whole bus hear of it.
  void Seen();
  void TellOtherLine(std::string_view line);
  // Removed taps leave a hole until the tick ends; added ones wait there.
  void SettleTaps();
  // Step 4 from the frame source instead of the port.
  void DrainSource(const PollSwitches& sw, Tick drainEnd);
  void ShowLoad(Tick now);

  t_RXCOM& rx_;
  TComPort& port_;
  TRxMonitor& monitor_;
  IClock& clock_;
  IPollSink* sink_;
  IRxGrid* grid_;
  std::vector<IPollStages*> stages_;
  std::vector<IFrameTap*> taps_;  // null: removed during the tick
  std::vector<IFrameTap*> tapsToAdd_;
  bool inTick_ = false;
  IFrameSource* source_ = nullptr;
  TBusLoadGauge* load_ = nullptr;
  // Where the last load display left off: the host's tick, or the source's
  // position while one plays.
  Tick loadShownAt_ = 0;
  int64_t loadShownUs_ = 0;
  TLamp rxLamp_;
  // The tick's working frame and row: a line without a channel prefix or
  // time stamp keeps those of the line before it in the same tick.
  CanFrame frame_{};
  int32_t stamp_ = 0;
  T_CANMSG work_{};
  THostClock host_;
  TimeUnwrap unwrap_;
  int consoleLines_ = 0;
  // Per table row: when ShowRow last wrote it (tick number and host tick),
  // whether it waits for the tick's end and is in pendingRows_.
  struct RowMark {
    uint32_t tick = 0;
    Tick shownAt = 0;
    bool pending = false;
    bool listed = false;
  };
  RowMark rowMarks_[RxTableRows] = {};
  int pendingRows_[RxTableRows] = {};
  int pendingCount_ = 0;
  // Counts ticks, so a mark of an earlier tick never holds a row back (two
  // ticks may run within one millisecond). Starts apart from the marks' 0.
  uint32_t tickSeq_ = 1;
};
