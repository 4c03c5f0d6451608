/*
 * Shows a TFrameSignals as a heading label over a four-column tree of signals. Show joins the
 * message name and the note into the heading and replaces every row. ShowNothing clears the rows
 * and leaves only a reason in the heading; the constructor ends in that state.
 */
#include "expr/trace_signal_pane.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

TTraceSignalPane::TTraceSignalPane(QWidget* parent) : QWidget(parent) {
  lbMessage = new QLabel;
  lbMessage->setObjectName(QStringLiteral("lbTraceMessage"));
  lbMessage->setWordWrap(true);
  lbMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  tvSignals = new QTreeWidget;
  tvSignals->setObjectName(QStringLiteral("tvTraceSignals"));
  tvSignals->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  tvSignals->setRootIsDecorated(false);
  tvSignals->setUniformRowHeights(true);
  tvSignals->setHeaderLabels({QStringLiteral("Signal"), QStringLiteral("Value"),
                              QStringLiteral("Unit"), QStringLiteral("Raw")});
  // Every column sizes to its contents, so a long value widens its column instead of being cut.
  tvSignals->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(lbMessage);
  col->addWidget(tvSignals, 1);
  ShowNothing(QStringLiteral("Select a frame to see its signals."));
}

void TTraceSignalPane::Show(const TFrameSignals& s) {
  QString head = s.message.empty() ? QString() : QString::fromStdString(s.message);
  if (!s.note.empty()) {
    // With both parts, the heading reads "EngineData (0C0): A remote request carries no data.";
    // with no message name, the note stands alone.
    if (!head.isEmpty()) head += QStringLiteral(": ");
    head += QString::fromStdString(s.note);
  }
  lbMessage->setText(head);
  tvSignals->clear();
  QList<QTreeWidgetItem*> items;
  // The items are gathered first and given to the tree in one call, after the old rows were
  // cleared.
  for (const TSignalLine& l : s.lines)
    items << new QTreeWidgetItem({QString::fromStdString(l.name), QString::fromStdString(l.value),
                                  QString::fromStdString(l.unit), QString::fromStdString(l.raw)});
  tvSignals->addTopLevelItems(items);
}

void TTraceSignalPane::ShowNothing(const QString& why) {
  lbMessage->setText(why);
  tvSignals->clear();
}
