// The Signals tab's table as the window tests read it.
#pragma once

#include <QAbstractItemModel>
#include <QString>

#include "dbc/signal_columns.h"

// The shown row of "MESSAGE.SIGNAL", -1 while there is none.
inline int ShownRow(QAbstractItemModel& m, const QString& key) {
  for (int r = 0; r < m.rowCount(); ++r) {
    if (m.index(r, SigColMessage).data().toString() + QLatin1Char('.') +
            m.index(r, SigColSignal).data().toString() ==
        key)
      return r;
  }
  return -1;
}
