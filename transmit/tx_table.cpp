/*
 * Carries out the transmit table's operations: the fixed table T_CANTBL, the buttons that copy
 * EditMsg into it or remove lines, the refresh of grid and editor, and the senders. Changes to
 * TxTable and EditMsg happen under TxLock, and grid or editor calls come after the lock is
 * released, working on copies taken while it was held. SendMsg runs with the caller holding the
 * lock; it raises the line's Count and mirrors it in EditMsg. FD lines on a connection that does
 * not speak FD are refused and counted, and ShowFdRefusals turns that count into the grid's
 * notice.
 */
#include "transmit/tx_table.h"

#include <limits>

#include "can/cell_text.h"
#include "can/line_codec.h"
#include "link/com_port.h"
#include "transmit/tx_editor_keys.h"

// Only a CAN2 line in single-channel mode gets a note: Chan 1 with twoChannels false gives
// Can2OnCan1Text, any other case an empty view.
std::string_view ChanNote(const T_CANMSG& line, bool twoChannels) {
  return line.Chan == 1 && !twoChannels ? std::string_view(Can2OnCan1Text) : std::string_view();
}

void T_CANTBL::Create() {
  for (auto& line : Lines) line = T_TXLINE{};
  L = 0;
  cuLine = -1;
}

bool T_CANTBL::Append(const T_TXLINE& m) {
  // At L == TxTableLines the table is full and m is refused.
  if (L < 0 || L >= TxTableLines) return false;
  Lines[L] = m;
  L += 1;
  return true;
}

TTransmit::TTransmit(TComPort& port, IClock& clock, const std::atomic<bool>& twoChannels)
    : port_(port), clock_(clock), twoChannels_(twoChannels) {}

// Reads EditMsg afresh before each control: a control's change handler may
// write back into it (and reload the editor) while this runs.
void TTransmit::LoadEditor() {
  if (!editor_) return;
  editor_->SetChanCaption(ChanCell(EditMsg));
  editor_->SetIdText(IdCell(EditMsg));
  editor_->SetDataText(DataCell(EditMsg));
  editor_->SetDlc(EditMsg.DLC);
  editor_->SetExt(EditMsg.Ext != 0);
  // Taken before the minimum moves: raising the minimum can push the box's
  // old value up and its change handler would overwrite Period with it.
  const int32_t period = EditMsg.Period;
  editor_->SetTimeMinimum(PeriodMinimumFor(period));
  editor_->SetTimeValue(period);
  // The FD marks go last, after the classic controls; BRS is the TxFdBrs bit of Fd.
  editor_->SetFd(EditMsg.IsFd(), (EditMsg.Fd & TxFdBrs) != 0);
  // A classic line shows no FD bytes: its length is taken as 0.
  editor_->SetFdDataText(FdText(EditMsg.FdData, EditMsg.IsFd() ? EditMsg.FdLen : 0));
}

void TTransmit::RefreshTxGrid() {
  int n;
  {
    TxLockGuard lock(TxLock);
    n = TxTable.L;
    // Copied under the lock so the grid calls below run without holding TxLock.
    for (int k = 0; k < n; ++k) shown_[k] = TxTable.Lines[k];
  }
  if (!grid_) return;
  const bool twoChannels = twoChannels_.load(std::memory_order_relaxed);
  // Rows of lines start at 1; an empty table still gets 2 rows, otherwise n + 1.
  grid_->SetRowCount(n != 0 ? n + 1 : 2);
  for (int k = 0; k < n; ++k) {
    const T_TXLINE& m = shown_[k];
    if (m.IsFd()) {
      grid_->SetCell(TxColChan, k + 1, TxChanText(m));
      grid_->SetCell(TxColData, k + 1, TxDataText(m));
    } else {
      grid_->SetCell(TxColChan, k + 1, ChanCell(m));
      grid_->SetCell(TxColData, k + 1, DataCell(m));
    }
    grid_->SetChanNote(k + 1, ChanNote(m, twoChannels));
    grid_->SetCell(TxColId, k + 1, IdCell(m));
    grid_->SetCell(TxColPeriod, k + 1, PeriodCell(m));
    grid_->SetCell(TxColCount, k + 1, CountCell(m));
    grid_->SetCell(TxColTxOn, k + 1, TxOnCell(m));
    grid_->SetCell(TxColFd, k + 1, TxFdKindText(m));
  }
  // Copy is disabled once n reaches TxTableLines, with TxTableFullText as the reason.
  grid_->SetCopyAllowed(n < TxTableLines, n < TxTableLines ? "" : TxTableFullText);
}

void TTransmit::RefreshTxCounts() {
  int n;
  {
    TxLockGuard lock(TxLock);
    n = TxTable.L;
    // Only Count is copied, since this tick stage rewrites only the count column.
    for (int k = 0; k < n; ++k) shown_[k].Count = TxTable.Lines[k].Count;
  }
  if (!grid_) return;
  for (int k = 0; k < n; ++k) grid_->SetCell(TxColCount, k + 1, CountCell(shown_[k]));
  ShowFdRefusals();
}

void TTransmit::ShowFdRefusals() {
  const int64_t refused = fdRefused_.load(std::memory_order_relaxed);
  // Nothing is written unless the count moved; with 3 refusals the notice ends "; 3 sends
  // refused", with 1 "; 1 send refused".
  if (refused == fdRefusedShown_) return;
  fdRefusedShown_ = refused;
  if (!grid_) return;
  grid_->SetTxNotice(refused == 0 ? std::string()
                                  : std::string(FdOnClassicText) + "; " + std::to_string(refused) +
                                        (refused == 1 ? " send refused" : " sends refused"));
}

void TTransmit::SetSpeaksFd(bool on) {
  speaksFd_.store(on, std::memory_order_release);
  // A new connection state starts the refusal count over and clears the notice.
  fdRefused_.store(0, std::memory_order_relaxed);
  fdRefusedShown_ = 0;
  if (grid_) grid_->SetTxNotice({});
}

void TTransmit::StoreLocked(int n) {
  TxTable.Lines[n] = EditMsg;
  TxTable.Lines[n].Time = TickAdd(clock_.Now(), StoreDelayMs);
}

void TTransmit::StoreLine(int n) {
  // A negative n, such as cuLine -1, does nothing.
  if (n < 0 || n >= TxTableLines) return;
  {
    TxLockGuard lock(TxLock);
    StoreLocked(n);
  }
  RefreshTxGrid();
}

void TTransmit::SelectLine(int k) {
  {
    TxLockGuard lock(TxLock);
    if (k < 0 || k >= TxTable.L) return;
    TxTable.cuLine = k;
    // EditMsg is copied under the lock; LoadEditor runs after the lock is released.
    EditMsg = TxTable.Lines[k];
  }
  LoadEditor();
}

// The new line is written in the same hold of the lock that counts it, so
// the sender never sees a line counted but not yet written.
void TTransmit::btCopyTxClick() {
  {
    TxLockGuard lock(TxLock);
    T_TXLINE m = EditMsg;
    m.Time = TickAdd(clock_.Now(), StoreDelayMs);
    // A full table leaves the selection and the grid as they were.
    if (!TxTable.Append(m)) return;
    TxTable.cuLine = TxTable.L - 1;
  }
  RefreshTxGrid();
}

void TTransmit::btUpdClick() {
  // On an empty table Update acts as Copy, so the first line is added rather than stored at cuLine
  // -1.
  if (TxTable.L == 0) {
    btCopyTxClick();
    return;
  }
  StoreLine(TxTable.cuLine);
}

void TTransmit::btDelTxClick() {
  {
    TxLockGuard lock(TxLock);
    T_CANTBL& t = TxTable;
    // The last remaining line is never deleted, and nothing happens without a selection.
    if (t.L <= 1 || t.cuLine < 0) return;
    for (int j = t.cuLine; j <= t.L - 2; ++j) t.Lines[j] = t.Lines[j + 1];
    t.L -= 1;
    // Deleting the last line moves the selection up: L 5 and cuLine 4 give L 4 and cuLine 3.
    if (t.cuLine > t.L - 1) t.cuLine = t.L - 1;
    EditMsg = t.Lines[t.cuLine];
  }
  LoadEditor();
  RefreshTxGrid();
}

void TTransmit::bt_TXClick() {
  {
    TxLockGuard lock(TxLock);
    if (TxTable.cuLine < 0 || TxTable.cuLine >= TxTable.L) return;
    // SendMsg needs TxLock held, so it runs inside this block.
    SendMsg(TxTable.Lines[TxTable.cuLine]);
  }
  // A refused FD line is said at once, also while no tick runs.
  ShowFdRefusals();
}

void TTransmit::ToggleTxOn(int k) {
  CellText text;
  {
    TxLockGuard lock(TxLock);
    if (k < 0 || k >= TxTable.L) return;
    T_CANMSG& line = TxTable.Lines[k];
    // TxOn becomes exactly 0 or 1, whatever nonzero value it held.
    line.TxOn = line.TxOn ? 0 : 1;
    text = TxOnCell(line);
  }
  if (grid_) grid_->SetCell(TxColTxOn, k + 1, text);
}

void TTransmit::StartUp() {
  if (TxTable.L == 0) {
    {
      TxLockGuard lock(TxLock);
      EditMsg = T_TXLINE{};
      EditMsg.DLC = MaxDlc;
      EditMsg.ID = DefaultLineId;
      EditMsg.Period = DefaultLinePeriod;
    }
    // Called after the block above has closed, because btCopyTxClick takes TxLock itself and the
    // lock is not re-entrant.
    btCopyTxClick();
  }
  SelectLine(0);
  RefreshTxGrid();
}

bool TTransmit::CanCopy() const {
  return TxTable.L < TxTableLines;
}

void TTransmit::SendMsg(T_CANMSG& m) {
  char line[EncodedLineMax];
  const int n = EncodeLineTo(m, twoChannels_.load(std::memory_order_relaxed), line);
  port_.SendLine(std::string_view(line, static_cast<size_t>(n)));
  port_.TxLines.fetch_add(1, std::memory_order_relaxed);
  // A wrapped count would show a negative number of sends.
  if (m.Count < std::numeric_limits<int32_t>::max()) m.Count += 1;
  // EditMsg takes the count of whichever line was sent, so the editor's Count follows the last
  // send.
  EditMsg.Count = m.Count;
}

void TTransmit::SendMsg(T_TXLINE& m) {
  if (!m.IsFd()) {
    // A classic line goes out through the T_CANMSG overload.
    SendMsg(static_cast<T_CANMSG&>(m));
    return;
  }
  if (!speaksFd_.load(std::memory_order_acquire)) {
    // A refused FD send is only counted: the line's Count and EditMsg stay as they were.
    fdRefused_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  char line[FrameLineMax];
  // An FD line is encoded as a frame line built by FrameOfLine.
  const int n =
      EncodeFrameLineTo(FrameOfLine(m), twoChannels_.load(std::memory_order_relaxed), line);
  port_.SendLine(std::string_view(line, static_cast<size_t>(n)));
  port_.TxLines.fetch_add(1, std::memory_order_relaxed);
  if (m.Count < std::numeric_limits<int32_t>::max()) m.Count += 1;
  EditMsg.Count = m.Count;
}
