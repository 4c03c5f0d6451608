// The monitor end to end: the real main window connected, as in demo mode, to
// the simulated adapter on a pseudo-terminal, with the demo bus running in
// both channels. What the user sees in sgRx is checked against what the
// simulator put on the line: one row per node, identifiers and channels,
// counts that add up to the frames sent, periods from the adapter's time
// stamps, the decoded column through the default and a changed mask, and the
// rate labels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "link/port_discovery.h"
#include "monitor/rx_panel.h"
#include "sim/adapter_sim.h"
#include "sim/sim_bus.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_rig.h"
#include "widgets/string_grid.h"

namespace {

// The identifier as the grid shows it, written out independently.
std::string ShownId(const SimNode& n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, n.ext ? "%08X" : "     %03X", static_cast<unsigned>(n.id));
  return buf;
}

// " 0C 80 ..." back to bytes.
std::vector<int> Bytes(const QString& dataCell) {
  std::vector<int> out;
  for (const QString& b : dataCell.split(QLatin1Char(' '), Qt::SkipEmptyParts))
    out.push_back(b.toInt(nullptr, 16));
  return out;
}

QString Dec(int v, int width) {
  return QStringLiteral("%1").arg(v, width);
}

struct DemoRig : WindowRig {
  // The demo adapter's port joins the list as demo mode adds it; no system
  // ports are looked for.
  DemoRig() { Open(); }

  // Grid row (1-based) of each identifier.
  std::map<uint32_t, int> RowsById() const {
    std::map<uint32_t, int> rows;
    for (int r = 1; r <= state.monitor.RxCount; ++r) rows[state.monitor.RxTable[r - 1].ID] = r;
    return rows;
  }
  long long CountSum() const {
    long long sum = 0;
    for (int r = 1; r < Child<TStringGrid>(*ff, "sgRx")->RowCount(); ++r)
      sum += Child<TStringGrid>(*ff, "sgRx")->Cell(ColCount, r).trimmed().toLongLong();
    return sum;
  }

  QStringList& errors = log->errors;
};

TEST(MonitorWindow, DemoBusFillsTheReceivedGridAsTheAdapterSentIt) {
  DemoRig rig;
  ASSERT_TRUE(rig.started);
  Tff& ff = *rig.ff;
  auto* sgRx = Child<TStringGrid>(ff, "sgRx");
  auto* lbCOMs = Child<QListWidget>(ff, "lbCOMs");
  const QString port = QString::fromStdString(rig.sim->SlavePath());
  ASSERT_FALSE(lbCOMs->findItems(port, Qt::MatchContains).isEmpty()) << port.toStdString();
  ASSERT_TRUE(Child<QPushButton>(ff, "btConnect")->isEnabled());

  // Both channels, so the CAN2 nodes show as well; time stamps stay on.
  Child<QRadioButton>(ff, "rb_formatXL")->setChecked(true);
  lbCOMs->setCurrentRow(lbCOMs->row(lbCOMs->findItems(port, Qt::MatchContains)[0]));
  QTest::mouseClick(Child<QPushButton>(ff, "btConnect"), Qt::LeftButton);
  ASSERT_TRUE(ff.Connected()) << rig.errors.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const SimAdapterState st = rig.sim->State();
        return st.open && st.twoChannels && st.timeStamps;
      },
      1000));

  const std::vector<SimNode>& nodes = DemoNodes();
  // Besides the nodes' rows, the J1939 node's broadcast: its announcement
  // and its data packets, a row each.
  const int rowsWanted = static_cast<int>(nodes.size()) + 2;
  // The slowest nodes send once a second: wait until every node has a row
  // with a second frame in it.
  (void)QTest::qWaitFor(
      [&] {
        const TRxMonitor& mon = rig.state.monitor;
        if (mon.RxCount != rowsWanted) return false;
        for (int i = 0; i < mon.RxCount; ++i) {
          if (mon.RxTable[i].Count < 2) return false;
        }
        return true;
      },
      5000);

  // One row per node and the broadcast's two, nothing else; the grid has
  // the header row besides.
  ASSERT_EQ(rig.state.monitor.RxCount, rowsWanted);
  EXPECT_EQ(sgRx->RowCount(), rowsWanted + 1);
  const std::map<uint32_t, int> rows = rig.RowsById();
  ASSERT_EQ(rows.count(SimJ1939BamCmId), 1u);
  ASSERT_EQ(rows.count(SimJ1939BamDtId), 1u);
  for (const SimNode& n : nodes) {
    SCOPED_TRACE(ShownId(n));
    ASSERT_EQ(rows.count(n.id), 1u);
    const int r = rows.at(n.id);
    EXPECT_EQ(sgRx->Cell(ColId, r).toStdString(), ShownId(n));
    EXPECT_EQ(sgRx->Cell(ColChan, r), n.chan ? "2" : "1");
    EXPECT_EQ(Bytes(sgRx->Cell(ColData, r)).size(), n.dlc);

    // The period is the difference of the adapter's time stamps: near the
    // node's period once the row has seen a few frames (the bus may delay
    // a frame by a few others).
    const int count = sgRx->Cell(ColCount, r).trimmed().toInt();
    EXPECT_GE(count, 1);
    if (count >= 3) {
      const int period = sgRx->Cell(ColPeriod, r).trimmed().toInt();
      EXPECT_NEAR(period, n.periodMs, 2 + n.periodMs / 4) << "count " << count;
    }

    // Default mask: every byte as a right-aligned decimal of width 4.
    QString want;
    for (int b : Bytes(sgRx->Cell(ColData, r))) want += Dec(b, 4);
    EXPECT_EQ(sgRx->Cell(ColDecoded, r), want);
  }

  // The J1939 columns, hidden at first, split the 29-bit rows.
  auto* cbJ1939 = Child<QCheckBox>(ff, "cbJ1939");
  EXPECT_TRUE(sgRx->isColumnHidden(RxColPgn));
  cbJ1939->click();
  EXPECT_FALSE(sgRx->isColumnHidden(RxColPgn));
  EXPECT_EQ(sgRx->Cell(RxColPgn, 0), "PGN");
  struct J1939Row {
    uint32_t id;
    const char *pgn, *source, *destination;
  };
  for (const J1939Row& j :
       {J1939Row{SimJ1939BamCmId, "0EC00", "00", "all"}, J1939Row{0x0CF00400, "0F004", "00", "all"},
        J1939Row{0x18DAF110, "0DA00", "10", "F1"}, J1939Row{0x0C0, "", "", ""}}) {
    SCOPED_TRACE(j.id);
    ASSERT_EQ(rows.count(j.id), 1u);
    EXPECT_EQ(sgRx->Cell(RxColPgn, rows.at(j.id)), j.pgn);
    EXPECT_EQ(sgRx->Cell(RxColSource, rows.at(j.id)), j.source);
    EXPECT_EQ(sgRx->Cell(RxColDestination, rows.at(j.id)), j.destination);
  }
  cbJ1939->click();
  EXPECT_TRUE(sgRx->isColumnHidden(RxColPgn));

  // Counts grow while the bus runs.
  const int engine = rows.at(0x0C0);
  const int before = sgRx->Cell(ColCount, engine).trimmed().toInt();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return sgRx->Cell(ColCount, engine).trimmed().toInt() >= before + 5; }, 2000));

  // Rates: numbers after the first second, received ones above zero.
  bool rxOk = false, txOk = false;
  EXPECT_GT(Child<QLabel>(ff, "lb_RxSpeed")->text().toInt(&rxOk), 0);
  Child<QLabel>(ff, "lb_TxSpeed")->text().toInt(&txOk);
  EXPECT_TRUE(rxOk) << Child<QLabel>(ff, "lb_RxSpeed")->text().toStdString();
  EXPECT_TRUE(txOk) << Child<QLabel>(ff, "lb_TxSpeed")->text().toStdString();

  // A 16-bit pair on the engine row: the next frame decodes its first two
  // bytes as one unsigned low-high number.
  rig.state.monitor.StoreMask(engine - 1, "ULDDDDDD");
  const int marked = sgRx->Cell(ColCount, engine).trimmed().toInt();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return sgRx->Cell(ColCount, engine).trimmed().toInt() > marked; }, 2000));
  const std::vector<int> d = Bytes(sgRx->Cell(ColData, engine));
  ASSERT_EQ(d.size(), 8u);
  QString want = Dec(d[0] + 256 * d[1], 6);
  for (size_t i = 2; i < d.size(); ++i) want += Dec(d[i], 4);
  EXPECT_EQ(sgRx->Cell(ColDecoded, engine), want);

  // Stop the bus and let the last lines drain: every frame the adapter sent
  // is counted in exactly one row, per identifier and in total.
  // A frame that was on the bus when the traffic stopped still goes out, so
  // the bus must have fallen silent before the sums are compared.
  rig.sim->SetTraffic(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.sim->State().busBusy; }, 1000));
  const auto sent = [&] { return static_cast<long long>(rig.sim->Counters().framesToHost); };
  EXPECT_TRUE(QTest::qWaitFor([&] { return rig.CountSum() == sent(); }, 3000))
      << "rows " << rig.CountSum() << ", sent " << sent();
  QTest::mouseClick(Child<QPushButton>(ff, "btDisconnect"), Qt::LeftButton);
  EXPECT_FALSE(ff.Connected());
  EXPECT_EQ(rig.CountSum(), sent());
  for (const SimNode& n : nodes) {
    EXPECT_EQ(sgRx->Cell(ColCount, rows.at(n.id)).trimmed().toULongLong(),
              rig.sim->FramesToHost(n.id, n.ext))
        << ShownId(n);
  }
  EXPECT_TRUE(rig.errors.isEmpty()) << rig.errors.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
