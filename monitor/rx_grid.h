// What the received table writes into its grid: a row count and single cells.
// The window's string grid implements it; tests record it.
#pragma once

#include <string_view>

class IRxGrid {
 public:
  virtual ~IRxGrid() = default;
  virtual void SetRowCount(int rows) = 0;
  virtual void SetCell(int col, int row, std::string_view text) = 0;
};
