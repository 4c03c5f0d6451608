#include "monitor/rx_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "can/j1939_text.h"
#include "monitor/mask_editor_window.h"
#include "widgets/named.h"
#include "widgets/string_grid.h"

namespace {

constexpr int FitLastColMargin = 12;
constexpr const char* RxHeaders[RxColumns] = {"#",      "   ID", "         data",          "period",
                                              " count", "",      "   own format: click .."};
constexpr const char* RxJ1939Headers[3] = {"PGN", "SA", "DA"};

}  // namespace

TRxPanel::TRxPanel(TRxMonitor& monitor, QWidget* parent) : QWidget(parent), monitor_(monitor) {
  setObjectName(QStringLiteral("RxPanel"));
  auto* uh = new QHBoxLayout(this);
  uh->setContentsMargins(0, 0, 0, 0);
  sgRx = Named(new TStringGrid(RxPanelColumns, 2), "sgRx");
  sgRx->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  sgRx->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  uh->addWidget(sgRx, 1);
  auto* side = new QVBoxLayout;
  cb_RxEn = CheckBox("cb_RxEn", "Display", true);
  btClearSgRx = Button("btClearSgRx", "Clear");
  cbJ1939 = CheckBox("cbJ1939", "J1939", false);
  cbJ1939->setToolTip(QStringLiteral("Group number (PGN), source and destination of 29-bit rows"));
  side->addWidget(cb_RxEn);
  side->addWidget(btClearSgRx);
  side->addWidget(cbJ1939);
  side->addStretch(1);
  uh->addLayout(side);

  connect(btClearSgRx, &QPushButton::clicked, this, [this] { btClearSgRxClick(); });
  connect(cbJ1939, &QCheckBox::toggled, this, [this](bool on) { ShowJ1939(on); });
  for (int c = RxColPgn; c < RxPanelColumns; ++c) sgRx->setColumnHidden(c, true);
  sgRx->OnMouseDown = [this](Qt::MouseButton b, QPoint p) { sgRxMouseDown(b, p); };
  sgRx->OnExit = [this] { sgRx->SetEmptySelection(); };
}

TRxPanel::~TRxPanel() {
  // The grid outlives this part of the panel while QWidget deletes it.
  sgRx->OnMouseDown = nullptr;
  sgRx->OnExit = nullptr;
}

void TRxPanel::SetUpColumns() {
  for (int c = 0; c < RxColumns; ++c) {
    SetColWidth(c, RxColWidths[c]);
    sgRx->SetCell(c, 0, RxHeaders[c]);
  }
  for (int c = RxColPgn; c < RxPanelColumns; ++c) {
    sgRx->SetColWidth(c, RxJ1939ColWidths[c - RxColPgn]);
    sgRx->SetCell(c, 0, RxJ1939Headers[c - RxColPgn]);
  }
  sgRx->SetEmptySelection();
  FitLastCol();
}

void TRxPanel::FitLastCol() {
  int used = 0;
  for (int c = 0; c < ColDecoded; ++c) used += sgRx->ColWidth(c);
  if (cbJ1939->isChecked())
    for (int c = RxColPgn; c < RxPanelColumns; ++c) used += sgRx->ColWidth(c);
  SetColWidth(ColDecoded, std::max(sgRx->width() - used - FitLastColMargin, 0));
}

void TRxPanel::SetColWidth(int col, int width) {
  sgRx->SetColWidth(col, width);
  if (OnColumnWidth) OnColumnWidth(col, width);
}

void TRxPanel::SetRowCount(int rows) {
  sgRx->SetRowCount(rows);
}

void TRxPanel::SetCell(int col, int row, std::string_view text) {
  sgRx->SetCell(col, row, text);
  // A row's identifier is written when its key is new: its J1939 cells with it.
  if (col == ColId && cbJ1939->isChecked()) ShowJ1939Row(row);
}

void TRxPanel::ShowJ1939Row(int gridRow) {
  const int i = gridRow - 1;
  if (i < 0 || i >= monitor_.RxCount) {
    for (int c = RxColPgn; c < RxPanelColumns; ++c) sgRx->SetCell(c, gridRow, {});
    return;
  }
  const T_CANMSG& m = monitor_.RxTable[i];
  const TJ1939Cells j = J1939Cells(m.ID, m.Ext == ExtExtended);
  sgRx->SetCell(RxColPgn, gridRow, j.Pgn());
  sgRx->SetCell(RxColSource, gridRow, j.Source());
  sgRx->SetCell(RxColDestination, gridRow, j.Destination());
}

void TRxPanel::ShowJ1939(bool on) {
  if (cbJ1939->isChecked() != on) {
    cbJ1939->setChecked(on);  // comes back here through toggled
    return;
  }
  for (int c = RxColPgn; c < RxPanelColumns; ++c) sgRx->setColumnHidden(c, !on);
  if (on)
    for (int r = 1; r < sgRx->RowCount(); ++r) ShowJ1939Row(r);
  FitLastCol();
}

void TRxPanel::sgRxMouseDown(Qt::MouseButton, QPoint pos) {
  FitLastCol();
  const QPoint cell = sgRx->MouseToCell(pos);
  const int row = monitor_.MaskRowAt(cell.x(), cell.y());
  if (row < 0 || !maskEditor_) return;
  maskEditor_->DoEdit(monitor_.RxMask[row]);
  // The decoded cell shows the new mask from the row's next message on.
  monitor_.StoreMask(row, maskEditor_->EditedMask);
}

void TRxPanel::btClearSgRxClick() {
  monitor_.btClearSgRxClick(*this);
}
