// The transmit table (T_CANTBL), the editor's working record EditMsg, their
// lock TxLock, and the operations of the four buttons and of SendMsg. The
// grid and the editor controls are reached through ITxGrid and ITxEditor,
// which the window's transmit panel implements and tests record.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "can/can_msg.h"
#include "link/clock.h"
#include "link/poll_hooks.h"
#include "transmit/tx_fd_line.h"

class TComPort;

inline constexpr int TxTableLines = 256;
// A stored line is first due this long after it was written.
inline constexpr int32_t StoreDelayMs = 10;
// The period box: its usual lower end, its upper end, and its step.
inline constexpr int PeriodMin = 10;
inline constexpr int PeriodMax = 9990;
inline constexpr int PeriodStep = 10;
// The editor's record at first start: standard 001, 8 zero bytes, 100 ms.
inline constexpr uint32_t DefaultLineId = 1;
inline constexpr int32_t DefaultLinePeriod = 100;
// Tooltip of the disabled "Copy" button while the table is full.
inline constexpr char TxTableFullText[] =
    "The table is full: it holds 256 lines, the most it can hold.";

// Tooltip of the channel cell of a line for CAN2 while the single-channel
// format is chosen: such a line carries no channel prefix and goes out on CAN1.
inline constexpr char Can2OnCan1Text[] = "sent on CAN1: the single-channel format has no CAN2";
// Shown once an FD line was not sent because the connection is classic
// (or closed); the count of refused sends follows it.
inline constexpr char FdOnClassicText[] =
    "FD line not sent: the connection is classic CAN (tick \"CAN FD\" and connect to an "
    "adapter that speaks FD)";
// The note for a line's channel cell; empty when it goes out where it says.
std::string_view ChanNote(const T_CANMSG& line, bool twoChannels);

// Grid columns of sgTx (the same as those of sgRx).
enum TxColumn {
  TxColChan = 0,
  TxColId = 1,
  TxColData = 2,
  TxColPeriod = 3,
  TxColCount = 4,
  TxColTxOn = 5,
  TxColFd = 6,  // FD lines only (the received grid's decoded column)
  TxColumns = 7
};

// Not re-entrant on purpose: no operation calls back into another while it
// holds the lock.
using TTxLock = std::mutex;
using TxLockGuard = std::lock_guard<TTxLock>;

class T_CANTBL {
 public:
  T_CANTBL() { Create(); }
  // Every line zero, L 0, cuLine -1.
  void Create();
  // m as a new last line; false, and the table unchanged, once it holds
  // TxTableLines. The one way a line is added (Copy, the stored table,
  // the command line), so nothing writes past the table.
  bool Append(const T_TXLINE& m);

  T_TXLINE Lines[TxTableLines];
  int32_t L;
  int32_t cuLine;
};

// What the table writes into sgTx. Cells are valid only during the call.
class ITxGrid {
 public:
  virtual ~ITxGrid() = default;
  virtual void SetRowCount(int rows) = 0;
  virtual void SetCell(int col, int row, std::string_view text) = 0;
  // "Copy" is refused on a full table: the button is disabled, with the
  // reason as its tooltip (empty when allowed).
  virtual void SetCopyAllowed(bool allowed, std::string_view reason) = 0;
  // The channel cell of a row marked (shown apart, note as its tooltip) or
  // unmarked (empty note).
  virtual void SetChanNote(int /*row*/, std::string_view /*note*/) {}
  // One line about sends the table refused (an FD line on a classic
  // connection); empty clears it.
  virtual void SetTxNotice(std::string_view /*text*/) {}
};

// What LoadEditor sets in the editor controls, in this order. Setting a
// control to a value it does not hold yet raises its change handler, as on
// the user's change; the panel implements that.
class ITxEditor {
 public:
  virtual ~ITxEditor() = default;
  virtual void SetChanCaption(std::string_view text) = 0;  // bt_Ncan
  virtual void SetIdText(std::string_view text) = 0;       // ee_ID
  virtual void SetDataText(std::string_view text) = 0;     // ee_Data
  virtual void SetDlc(int dlc) = 0;                        // se_DLC value
  virtual void SetExt(bool ext) = 0;                       // cb_Ex ticked
  virtual void SetTimeMinimum(int minimum) = 0;            // se_Time minimum
  // se_Time value; the box brings it into [minimum, PeriodMax].
  virtual void SetTimeValue(int value) = 0;
  // The FD marks and the FD box's text ("01 02 AB"); the box is for FD
  // lines only. Last, after the classic controls.
  virtual void SetFd(bool /*fd*/, bool /*brs*/) {}
  virtual void SetFdDataText(std::string_view /*text*/) {}
};

// The transmit table with the editor's record and their lock; one for the
// process. Operations run on the user-interface thread unless said otherwise.
// Its stage of the poll tick is RefreshTxCounts, after the drain.
class TTransmit final : public IPollStages {
 public:
  // twoChannels: the "2 channels" mirror that SendMsg reads on any thread.
  TTransmit(TComPort& port, IClock& clock, const std::atomic<bool>& twoChannels);
  TTransmit(const TTransmit&) = delete;
  TTransmit& operator=(const TTransmit&) = delete;

  // Where the table shows; set once before the first operation. Without
  // them the operations change the table and show nothing.
  void Attach(ITxGrid* grid, ITxEditor* editor) {
    grid_ = grid;
    editor_ = editor;
  }

  void LoadEditor();
  // Also after a change of the "2 channels" format, which marks the lines
  // for CAN2 that go out on CAN1.
  void RefreshTxGrid();
  void RefreshTxCounts() override;
  void StoreLine(int n);
  void SelectLine(int k);
  void btCopyTxClick();
  void btUpdClick();
  void btDelTxClick();
  void bt_TXClick();
  // Column 5 of grid row k + 1: flips the line's TxOn under TxLock and
  // writes the cell. The caller then runs SelectLine(k).
  void ToggleTxOn(int k);
  // Start-up after LoadTxTable: the default line when nothing was restored,
  // line 0 selected, the grid shown.
  void StartUp();

  // "Copy" adds a line only while the table has room. User-interface thread
  // (the only one that changes L).
  bool CanCopy() const;

  // Encodes, sends and counts m, and copies its new Count into EditMsg.
  // Any thread; the caller holds TxLock. Count stops at its largest value.
  void SendMsg(T_CANMSG& m);
  // The same for a transmit line: an FD line goes out as an FD frame line
  // while the connection speaks FD; otherwise it is not sent, not counted,
  // and the refusal is counted for the notice (never a frame cut to 8).
  void SendMsg(T_TXLINE& m);

  // Whether the connection speaks FD: set by the user-interface thread at
  // connect (and false at disconnect); clears the refusal notice.
  void SetSpeaksFd(bool on);
  bool SpeaksFd() const { return speaksFd_.load(std::memory_order_acquire); }
  // FD sends refused since the last SetSpeaksFd.
  int64_t FdRefusals() const { return fdRefused_.load(std::memory_order_relaxed); }

  T_CANTBL TxTable;
  T_TXLINE EditMsg;
  TTxLock TxLock;

 private:
  // Line n := EditMsg, first due StoreDelayMs from now; TxLock held.
  void StoreLocked(int n);
  // Shows the refusal notice when refusals came since it was last shown.
  void ShowFdRefusals();

  TComPort& port_;
  IClock& clock_;
  const std::atomic<bool>& twoChannels_;
  ITxGrid* grid_ = nullptr;
  ITxEditor* editor_ = nullptr;
  // Lines copied under the lock for RefreshTxGrid, written to the grid
  // after it is released; user-interface thread only.
  T_TXLINE shown_[TxTableLines];
  std::atomic<bool> speaksFd_{false};
  std::atomic<int64_t> fdRefused_{0};
  int64_t fdRefusedShown_ = 0;  // user-interface thread only
};
