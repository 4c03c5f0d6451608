#include "monitor/rx_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "monitor/mask_editor_window.h"
#include "widgets/named.h"
#include "widgets/string_grid.h"

namespace {

constexpr int FitLastColMargin = 12;
constexpr const char* RxHeaders[RxColumns] = {"#",      "   ID", "         data",          "period",
                                              " count", "",      "   own format: click .."};

}  // namespace

TRxPanel::TRxPanel(TRxMonitor& monitor, QWidget* parent) : QWidget(parent), monitor_(monitor) {
  setObjectName(QStringLiteral("RxPanel"));
  auto* uh = new QHBoxLayout(this);
  uh->setContentsMargins(0, 0, 0, 0);
  sgRx = Named(new TStringGrid(RxColumns, 2), "sgRx");
  sgRx->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  sgRx->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  uh->addWidget(sgRx, 1);
  auto* side = new QVBoxLayout;
  cb_RxEn = CheckBox("cb_RxEn", "Display", true);
  btClearSgRx = Button("btClearSgRx", "Clear");
  side->addWidget(cb_RxEn);
  side->addWidget(btClearSgRx);
  side->addStretch(1);
  uh->addLayout(side);

  connect(btClearSgRx, &QPushButton::clicked, this, [this] { btClearSgRxClick(); });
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
  sgRx->SetEmptySelection();
  FitLastCol();
}

void TRxPanel::FitLastCol() {
  int used = 0;
  for (int c = 0; c < ColDecoded; ++c) used += sgRx->ColWidth(c);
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
