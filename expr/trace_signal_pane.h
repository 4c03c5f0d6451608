// The pane under the Trace tab's table: the selected frame's message and
// each signal it carries (name, value, unit, raw), from the DBC the Signals
// tab has open.
#pragma once

#include <QWidget>

#include "expr/trace_signal_lines.h"

class QLabel;
class QTreeWidget;

class TTraceSignalPane final : public QWidget {
  Q_OBJECT

 public:
  explicit TTraceSignalPane(QWidget* parent = nullptr);
  void Show(const TFrameSignals& s);
  // No row selected, or its frame has left the trace.
  void ShowNothing(const QString& why);

  QLabel* lbMessage;
  QTreeWidget* tvSignals;
};
