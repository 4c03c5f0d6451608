// TRxPanel: the upper half of the "CAN" tab, the received grid sgRx with
// "Display" and "Clear" beside it. It shows the received table (IRxGrid: the
// window hands the panel to the poll loop, which writes rows straight into
// it), sizes the grid's columns, and opens the mask editor from a click on a
// row's decoded column. A "J1939" switch shows three more columns at the
// right: each 29-bit row's group number, source and destination.
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <string_view>

#include "monitor/rx_grid.h"
#include "monitor/rx_table.h"

class QCheckBox;
class QPushButton;
class TFormEditMask;
class TStringGrid;

// Columns 0..6 at start-up; FitLastCol then sizes column 6. The transmit grid
// below follows them, so this header labels both grids.
inline constexpr int RxColWidths[RxColumns] = {16, 70, 202, 54, 58, 16, 288};
// The J1939 columns after the received table's own, hidden while the switch
// is off; the panel fills them from the table's rows.
enum RxJ1939Column { RxColPgn = RxColumns, RxColSource, RxColDestination, RxPanelColumns };
inline constexpr int RxJ1939ColWidths[3] = {50, 30, 36};

class TRxPanel final : public QWidget, public IRxGrid {
  Q_OBJECT

 public:
  explicit TRxPanel(TRxMonitor& monitor, QWidget* parent = nullptr);
  ~TRxPanel() override;

  // The mask editor, created hidden after the window.
  void SetMaskEditor(TFormEditMask* editor) { maskEditor_ = editor; }
  // Told each column width this panel sets (at start-up and when column 6
  // is fitted), so another grid can keep to them.
  std::function<void(int col, int width)> OnColumnWidth;

  // Start-up: widths and header texts, no cell selected, column 6 fitted.
  void SetUpColumns();
  // Column 6 takes what the grid's width leaves of the others.
  void FitLastCol();

  // IRxGrid
  void SetRowCount(int rows) override;
  void SetCell(int col, int row, std::string_view text) override;

  // The J1939 columns shown (and filled for every row) or hidden.
  void ShowJ1939(bool on);

  // Handlers.
  void sgRxMouseDown(Qt::MouseButton button, QPoint pos);
  void btClearSgRxClick();

  TStringGrid* sgRx;
  QCheckBox* cb_RxEn;
  QPushButton* btClearSgRx;
  QCheckBox* cbJ1939;

 private:
  void SetColWidth(int col, int width);
  void ShowJ1939Row(int gridRow);

  TRxMonitor& monitor_;
  TFormEditMask* maskEditor_ = nullptr;
};
