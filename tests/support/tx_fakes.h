// Recording stand-ins for the transmit grid and the editor controls. The
// editor behaves as the window's controls do where it matters: a spin box
// brings its value into range, and a value that changes raises the change
// handler, which writes back into EditMsg.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "transmit/tx_table.h"

struct RecordingTxGrid final : ITxGrid {
  void SetRowCount(int n) override { rows = n; }
  void SetCell(int col, int row, std::string_view text) override {
    cells[{col, row}] = std::string(text);
    ++cellWrites;
  }
  void SetCopyAllowed(bool allowed, std::string_view reason) override {
    copyAllowed = allowed;
    copyReason = std::string(reason);
  }
  std::string Cell(int col, int row) const {
    auto it = cells.find({col, row});
    return it == cells.end() ? std::string() : it->second;
  }
  int rows = 0;
  int cellWrites = 0;
  std::map<std::pair<int, int>, std::string> cells;
  bool copyAllowed = true;
  std::string copyReason;
};

struct FakeTxEditor final : ITxEditor {
  explicit FakeTxEditor(TTransmit& t) : tx(t) {}
  void SetChanCaption(std::string_view text) override { chan = std::string(text); }
  void SetIdText(std::string_view text) override { id = std::string(text); }
  void SetDataText(std::string_view text) override { data = std::string(text); }
  void SetDlc(int v) override {
    if (v == dlc) return;
    dlc = v;  // se_DLCChange
    tx.EditMsg.DLC = static_cast<uint8_t>(v);
    tx.LoadEditor();
  }
  void SetExt(bool v) override {
    if (v == ext) return;
    ext = v;  // cb_ExClick
    tx.EditMsg.Ext = v ? 1 : 0;
    tx.LoadEditor();
  }
  void SetTimeMinimum(int v) override {
    timeMin = v;
    SetTime(timeValue);
  }
  void SetTimeValue(int v) override { SetTime(v); }
  void SetTime(int v) {
    v = std::clamp(v, timeMin, PeriodMax);
    if (v == timeValue) return;
    timeValue = v;  // se_TimeChange
    if (v > 0 && v < timeMin) timeMin = v;
    tx.EditMsg.Period = v;
  }

  TTransmit& tx;
  std::string chan = "1", id = "001", data = " 00 00 00 00 00 00 00 00";
  int dlc = 8;
  bool ext = false;
  int timeMin = PeriodMin, timeValue = 100;
};
