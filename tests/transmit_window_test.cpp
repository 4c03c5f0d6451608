// Sending end to end: the real main window connected to the simulated
// adapter. A line made cyclic with a click in column 5 reaches the bus at its
// period, "Transmit" sends another line once, the grid shows both counts,
// closing stops the sending and stores the table, and the next window finds
// it again. Closing also saves when no port was ever opened, and a save
// that fails names the file and the reason and still lets the window close.
// FD lines and FD recordings reach the bus as FD over an FD connection and
// not at all over a classic one.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/com_tab.h"
#include "app/main_window.h"
#include "link/port_discovery.h"
#include "sim/adapter_sim.h"
#include "tests/support/config_dir.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_serial.h"
#include "tests/support/find_child.h"
#include "tests/support/qt_app.h"
#include "trace/trace_panel.h"
#include "transmit/transmit_panel.h"
#include "transmit/tx_store.h"
#include "widgets/string_grid.h"

namespace {

struct Rig {
  explicit Rig(const std::string& port = {}) {
    TffOptions o;
    if (!port.empty()) o.extraPorts = {port};
    o.keys = std::make_unique<MemoryKeyTree>();
    o.prompts = std::make_unique<TFakePrompts>(log);
    ff = std::make_unique<Tff>(state, std::move(o));
    ff->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(ff.get()));
  }
  TTransmitPanel& Panel() { return *Child<TTransmitPanel>(*ff, "TransmitPanel"); }
  void ClickCell(int col, int row) {
    TStringGrid* g = Panel().sgTx;
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->CellRect(col, row).center());
  }

  std::shared_ptr<PromptLog> log = std::make_shared<PromptLog>();
  QStringList& errors = log->errors;
  QStringList& questions = log->questions;
  TAppState state;
  std::unique_ptr<Tff> ff;
};

std::vector<int64_t> ArrivalsMs(const AdapterSim& sim, uint32_t id) {
  std::vector<int64_t> out;
  for (const SimHostFrame& f : sim.HostFrames())
    if (f.msg.ID == id) out.push_back(f.arrivalNs / 1000000);
  return out;
}

// The stored table as a fresh start reads it.
std::vector<T_CANMSG> StoredLines() {
  auto store = MakeUserTxStore();
  EXPECT_TRUE(store->Load());
  FakeClock clock{0};
  FakeSerial serial;
  TComPort port(serial, clock);
  std::atomic<bool> two{false};
  TTransmit tx(port, clock, two);
  LoadTxTable(tx, *store);
  return {tx.TxTable.Lines, tx.TxTable.Lines + tx.TxTable.L};
}

TEST(TransmitWindow, CyclicAndSingleSendsReachTheBusAndTheTableIsKept) {
  ScopedConfigDir config;
  SimConfig sc;
  sc.profile = SimProfile::Quiet;
  AdapterSim sim(sc);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;

  {
    Rig rig(sim.SlavePath());
    TTransmitPanel& p = rig.Panel();
    ASSERT_EQ(rig.state.tx.TxTable.L, 1);  // the default line: 001, 100 ms

    // A second line, 222, not cyclic.
    p.ee_ID->setFocus();
    p.ee_ID->setCursorPosition(5);
    QTest::keyClicks(p.ee_ID, "222");
    p.btCopyTx->click();
    ASSERT_EQ(rig.state.tx.TxTable.L, 2);

    QTest::mouseClick(Child<QPushButton>(*rig.ff, "btConnect"), Qt::LeftButton);
    ASSERT_TRUE(rig.ff->Connected());
    // Long after it was stored means more than two periods: the connect
    // sequence alone takes about two.
    T_CANMSG line0;
    {
      TxLockGuard lock(rig.state.tx.TxLock);
      line0 = rig.state.tx.TxTable.Lines[0];
    }
    QTRY_VERIFY_WITH_TIMEOUT(TickDiff(rig.state.clock.Now(), line0.Time) > 2 * line0.Period, 2000);
    rig.ClickCell(TxColTxOn, 1);  // line 0 cyclic
    EXPECT_EQ(p.sgTx->Cell(TxColTxOn, 1), "*");

    // Switched on long after it was stored, the line starts again 5 ms ahead:
    // two sends a few ms apart, then one per period, in phase.
    QTRY_VERIFY_WITH_TIMEOUT(ArrivalsMs(sim, 1).size() >= 10, 4000);
    const std::vector<int64_t> at = ArrivalsMs(sim, 1);
    EXPECT_LT(at[1] - at[0], 30);
    EXPECT_NEAR(at[9] - at[1], 800, 40) << [&] {
      std::string s;
      for (int64_t t : at) s += std::to_string(t - at[0]) + " ";
      return s;
    }();

    rig.ClickCell(TxColId, 2);  // select 222
    QTest::mouseClick(p.bt_TX, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ArrivalsMs(sim, 0x222).size(), size_t{1}, 2000);

    // The counts show in the grid within a tick or two.
    QTRY_COMPARE_WITH_TIMEOUT(p.sgTx->Cell(TxColCount, 2), QStringLiteral("     1"), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(p.sgTx->Cell(TxColCount, 1).trimmed().toInt() >= 10, 1000);

    rig.ff->close();
    EXPECT_FALSE(rig.state.port.IsOpen());
    // Nothing is sent after closing: the adapter sees its port closed (no
    // line can reach it any more), and its queue and its bus run empty.
    QTRY_VERIFY_WITH_TIMEOUT(!sim.State().hostPresent, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(sim.State().queued == 0 && !sim.State().busBusy, 1000);
    EXPECT_TRUE(rig.errors.isEmpty()) << rig.errors.join('\n').toStdString();
  }

  // Only the message and its period are kept.
  const std::vector<T_CANMSG> stored = StoredLines();
  ASSERT_EQ(stored.size(), 2u);
  std::vector<uint32_t> ids{stored[0].ID, stored[1].ID};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x001, 0x222}));
  for (const T_CANMSG& m : stored) {
    EXPECT_EQ(m.Period, 100);
    EXPECT_EQ(m.TxOn, 0);
    EXPECT_EQ(m.Count, 0);
  }

  // The next start shows them.
  Rig again;
  EXPECT_EQ(again.state.tx.TxTable.L, 2);
  EXPECT_EQ(again.Panel().sgTx->RowCount(), 3);
  sim.Stop();
}

TEST(TransmitWindow, ClosingWithoutConnectingSavesTheTable) {
  ScopedConfigDir config;
  {
    Rig rig;
    rig.state.tx.EditMsg.ID = 0x345;
    rig.Panel().btCopyTx->click();
    rig.ff->close();
    EXPECT_TRUE(rig.errors.isEmpty()) << rig.errors.join('\n').toStdString();
  }
  EXPECT_EQ(StoredLines().size(), 2u);
}

TEST(TransmitWindow, FailedSaveNamesTheFileAndTheWindowStillCloses) {
  ScopedConfigDir config;
  // The store's folder is missing at start (an empty table) and a file
  // stands in its place by the time the window closes.
  const QString folder = config.Path() + QStringLiteral("/gone");
  qputenv("ZORVAN_CONFIG_DIR", QFile::encodeName(folder));
  Rig rig;
  ASSERT_TRUE(rig.errors.isEmpty()) << rig.errors.join('|').toStdString();
  ASSERT_TRUE(QDir(folder).removeRecursively());  // start-up made it for its lock file
  QFile blocker(folder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  EXPECT_TRUE(rig.ff->close());
  EXPECT_FALSE(rig.ff->isVisible());
  ASSERT_EQ(rig.errors.size(), 1) << rig.errors.join('|').toStdString();
  const QString& said = rig.errors[0];
  EXPECT_TRUE(said.contains(folder)) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("Not a directory")) ||
              said.contains(QStringLiteral("File exists")))
      << said.toStdString();
}

// Two windows on one store: the second says so at start; the first to
// close saves, the second is asked and by default keeps the first one's
// table, saving its own beside it.
TEST(TransmitWindow, TwoWindowsOnOneStoreLoseNoTable) {
  ScopedConfigDir config;
  Rig first;
  Rig second;
  EXPECT_TRUE(first.errors.isEmpty()) << first.errors.join('|').toStdString();
  ASSERT_EQ(second.errors.size(), 1);
  EXPECT_TRUE(second.errors[0].contains(QStringLiteral("Another running copy")))
      << second.errors[0].toStdString();

  first.Panel().btCopyTx->click();
  first.Panel().btCopyTx->click();
  first.ff->close();
  EXPECT_TRUE(first.questions.isEmpty());
  EXPECT_EQ(StoredLines().size(), 3u);

  second.ff->close();
  ASSERT_EQ(second.questions.size(), 1);
  const QString beside = config.Path() + QStringLiteral("/tx_table-2.reg");
  EXPECT_TRUE(second.questions[0].contains(beside)) << second.questions[0].toStdString();
  EXPECT_EQ(second.errors.size(), 1);  // nothing failed
  EXPECT_EQ(StoredLines().size(), 3u);
  EXPECT_TRUE(QFile::exists(beside));
}

// Stored values out of range are corrected on loading, and the window says
// which lines, once.
TEST(TransmitWindow, StoredValuesOutOfRangeAreCorrectedAndNamed) {
  ScopedConfigDir config;
  QFile file(config.Path() + QStringLiteral("/tx_table.reg"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "[Software\\Zorvan_scanner\\TX\\ID7FF__1]\n\"ID\"=dword:ffffffff\n\"ex\"=dword:00000000\n"
      "\"time\"=dword:00000000\n");
  file.close();
  Rig rig;
  ASSERT_EQ(rig.errors.size(), 1);
  EXPECT_TRUE(rig.errors[0].contains(
      QStringLiteral("line 1 (ID7FF__1): identifier FFFFFFFF read as 7FF, period 0 read as 10")))
      << rig.errors[0].toStdString();
  EXPECT_EQ(rig.state.tx.TxTable.Lines[0].Period, 10);
  EXPECT_EQ(rig.state.tx.TxTable.Lines[0].ID, 0x7FFu);
  EXPECT_EQ(rig.Panel().se_Time->value(), 10);
}

// A line for CAN2 in the single-channel format is marked: it goes out on CAN1.
TEST(TransmitWindow, ALineForCan2IsMarkedInTheSingleChannelFormat) {
  ScopedConfigDir config;
  Rig rig;
  TTransmitPanel& p = rig.Panel();
  p.bt_Ncan->click();  // "2"
  p.btCopyTx->click();
  TStringGridModel& m = p.sgTx->Model();
  const auto note = [&](int row) {
    return m.data(m.index(row - 1, TxColChan), Qt::ToolTipRole).toString();
  };
  EXPECT_EQ(p.sgTx->Cell(TxColChan, 2), "2");
  EXPECT_EQ(note(2), QString::fromLatin1(Can2OnCan1Text));
  EXPECT_TRUE(m.data(m.index(1, TxColChan), Qt::ForegroundRole).isValid());
  EXPECT_EQ(note(1), "");  // a line for CAN1 goes where it says

  auto* twoChannels = Child<QRadioButton>(*rig.ff, "rb_formatXL");
  twoChannels->click();
  EXPECT_EQ(note(2), "");
  EXPECT_FALSE(m.data(m.index(1, TxColChan), Qt::ForegroundRole).isValid());
  Child<QRadioButton>(*rig.ff, "rb_format0")->click();
  EXPECT_EQ(note(2), QString::fromLatin1(Can2OnCan1Text));
}

// An FD line made in the FD row: connected without "CAN FD" it is not sent
// (nothing cut to eight bytes reaches the bus) and the panel says why; to
// the FD adapter with "CAN FD" it goes out as FD with the bit-rate switch,
// once with "Transmit" and then at its period.
TEST(TransmitWindow, FdLineReachesAnFdAdapterOnlyOverAnFdConnection) {
  ScopedConfigDir config;
  SimConfig sc;
  sc.profile = SimProfile::Quiet;
  sc.fd = true;
  AdapterSim sim(sc);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;

  Rig rig(sim.SlavePath());
  TTransmitPanel& p = rig.Panel();
  TComTab& com = *Child<TComTab>(*rig.ff, "tabCOM");
  // The default line 001 with 21 bytes and the switch: sent as 24.
  p.cb_Fd->click();
  p.cb_Brs->click();
  p.ee_FdData->setFocus();
  p.ee_FdData->selectAll();
  QString bytes;
  for (int i = 1; i <= 21; ++i) bytes += QStringLiteral("%1 ").arg(i, 2, 16, QLatin1Char('0'));
  QTest::keyClicks(p.ee_FdData, bytes);
  p.btUpd->click();
  const auto line0 = [&rig] {
    TxLockGuard lock(rig.state.tx.TxLock);
    return rig.state.tx.TxTable.Lines[0];
  };
  ASSERT_TRUE(line0().IsFd());
  EXPECT_EQ(line0().FdLen, 24);

  auto* connect = Child<QPushButton>(*rig.ff, "btConnect");
  auto* disconnect = Child<QPushButton>(*rig.ff, "btDisconnect");
  com.cbCanFd->setChecked(false);
  QTest::mouseClick(connect, Qt::LeftButton);
  ASSERT_TRUE(rig.ff->Connected());
  QTest::mouseClick(p.bt_TX, Qt::LeftButton);
  EXPECT_TRUE(p.lb_TxNotice->text().startsWith(QStringLiteral("FD line not sent")))
      << p.lb_TxNotice->text().toStdString();
  EXPECT_EQ(line0().Count, 0);
  QTest::mouseClick(disconnect, Qt::LeftButton);
  ASSERT_FALSE(rig.ff->Connected());

  com.cbCanFd->setChecked(true);
  QTest::mouseClick(connect, Qt::LeftButton);
  ASSERT_TRUE(rig.ff->Connected());
  EXPECT_TRUE(p.lb_TxNotice->text().isEmpty());
  QTest::mouseClick(p.bt_TX, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(ArrivalsMs(sim, 1).size(), size_t{1}, 2000);
  rig.ClickCell(TxColTxOn, 1);  // then cyclic, every 100 ms
  QTRY_VERIFY_WITH_TIMEOUT(ArrivalsMs(sim, 1).size() >= 4, 3000);
  rig.ClickCell(TxColTxOn, 1);

  // Every frame of line 001 on the bus is the FD frame, none a classic one.
  for (const SimHostFrame& f : sim.HostFrames()) {
    ASSERT_EQ(f.msg.ID, 1u);
    EXPECT_TRUE(f.fd.fd);
    EXPECT_TRUE(f.fd.brs);
    ASSERT_EQ(f.fd.len, 24);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(f.fd.data[i], i < 21 ? i + 1 : 0) << i;
  }
  QTRY_VERIFY_WITH_TIMEOUT(p.sgTx->Cell(TxColCount, 1).trimmed().toInt() >= 4, 1000);
  EXPECT_EQ(p.sgTx->Cell(TxColChan, 1), QStringLiteral("1 FD BRS"));
  rig.ff->close();
  EXPECT_TRUE(rig.errors.isEmpty()) << rig.errors.join('\n').toStdString();
  sim.Stop();
}

// The window's "Replay…" learns at connect whether the connection speaks FD:
// over a classic one a recording with FD frames is refused before its first
// frame, with the reason; over an FD one its FD frames go out as FD.
TEST(TransmitWindow, FdRecordingIsReplayedOnlyOverAnFdConnection) {
  ScopedConfigDir config;
  SimConfig sc;
  sc.profile = SimProfile::Quiet;
  sc.fd = true;
  AdapterSim sim(sc);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  const QString path = config.Path() + QStringLiteral("/fd.log");
  {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(
        "(1765703505.000000) can0 100#01\n"
        "(1765703505.001000) can0 123##1AABBCCDDEEFF001122334455\n");
  }
  Rig rig(sim.SlavePath());
  TComTab& com = *Child<TComTab>(*rig.ff, "tabCOM");
  auto* connect = Child<QPushButton>(*rig.ff, "btConnect");
  auto* replay = Child<QPushButton>(*rig.ff, "btReplay");
  auto* close = Child<QPushButton>(*rig.ff, "btTraceStop");
  TTracePanel& trace = *Child<TTracePanel>(*rig.ff, "tracePanel");

  com.cbCanFd->setChecked(false);
  QTest::mouseClick(connect, Qt::LeftButton);
  ASSERT_TRUE(rig.ff->Connected());
  rig.log->openNames << path;
  QTest::mouseClick(replay, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(rig.errors.size(), 1, 3000);
  EXPECT_TRUE(rig.errors[0].contains(QStringLiteral("fd.log:2: a CAN FD frame")))
      << rig.errors[0].toStdString();
  EXPECT_TRUE(rig.errors[0].contains(QStringLiteral("nothing was sent")));
  EXPECT_EQ(trace.Sender().GetProgress().sent, 0);
  QTest::mouseClick(close, Qt::LeftButton);
  QTest::mouseClick(Child<QPushButton>(*rig.ff, "btDisconnect"), Qt::LeftButton);
  EXPECT_TRUE(sim.HostFrames().empty());

  com.cbCanFd->setChecked(true);
  QTest::mouseClick(connect, Qt::LeftButton);
  ASSERT_TRUE(rig.ff->Connected());
  rig.log->openNames << path;
  QTest::mouseClick(replay, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(sim.HostFrames().size(), size_t{2}, 3000);
  const auto got = sim.HostFrames();
  EXPECT_FALSE(got[0].fd.fd);
  EXPECT_TRUE(got[1].fd.fd);
  EXPECT_TRUE(got[1].fd.brs);
  EXPECT_EQ(got[1].fd.len, 12);
  EXPECT_EQ(rig.errors.size(), 1) << rig.errors.join('\n').toStdString();
  rig.ff->close();
  sim.Stop();
}

}  // namespace
