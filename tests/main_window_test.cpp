// The main window against pseudo-terminals: start-up state, the port list,
// the Connect sequence with its pauses, paths that are no serial port, an
// adapter lost while connected or taking no data, the left panel's rates
// after the connection closed, the Tx console, the receive path into me1 and
// sgRx, the log file and its replace question, the message boxes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/com_tab.h"
#include "app/main_window.h"
#include "app/user_prompts.h"
#include "app/version_text.h"
#include "monitor/mask_editor_window.h"
#include "monitor/rx_panel.h"
#include "monitor/rx_table.h"
#include "sim/adapter_sim.h"
#include "tests/support/find_child.h"
#include "tests/support/memory_serial.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_rig.h"
#include "widgets/console_view.h"
#include "widgets/string_grid.h"

namespace {

using Clock = std::chrono::steady_clock;

// The window, not shown, with the ports given (a pseudo-terminal, a memory
// port's name) and the port list from keys.
struct Window : WindowRig {
  explicit Window(std::vector<std::string> extraPorts = {},
                  std::unique_ptr<MemoryKeyTree> keys = std::make_unique<MemoryKeyTree>())
      : WindowRig(std::nullopt) {
    Make([&](TffOptions& o) {
      o.extraPorts = std::move(extraPorts);
      o.keys = std::move(keys);
    });
  }
  template <class T>
  T* Find(const char* name) const {
    T* w = ff->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  TComTab& Com() const { return *Find<TComTab>("tabCOM"); }
};

const char kConnectBytes[] = "C\rS5\rO\rZ1\r_TERMON\r_TERM2OFF\r_TFORM0\r";

// Reads the master side on its own thread while the window blocks in its
// waits, noting when each line's first byte came.
class TimedReader {
 public:
  explicit TimedReader(int fd) : thread_([this, fd] { Run(fd); }) {}
  ~TimedReader() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  struct Line {
    std::string text;
    Clock::time_point at;
  };
  std::vector<Line> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void Run(int fd) {
    bool fresh = true;
    while (!stop_) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN)) continue;
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      const auto now = Clock::now();
      std::lock_guard lock(mu_);
      for (ssize_t i = 0; i < n; ++i) {
        if (fresh) lines_.push_back({"", now});
        fresh = buf[i] == '\r';
        lines_.back().text += buf[i];
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Line> lines_;
  std::thread thread_;
};

// The window not connected, its status label saying label: the port
// closed, Connect on, Disconnect off, the tick stopped.
void ExpectDisconnected(Window& w, const char* label) {
  Tff& ff = *w.ff;
  EXPECT_FALSE(ff.Connected());
  EXPECT_FALSE(w.state.port.IsOpen());
  EXPECT_EQ(Child<QLabel>(ff, "Label3")->text(), label);
  EXPECT_TRUE(Child<QPushButton>(ff, "btConnect")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(ff, "btDisconnect")->isEnabled());
  EXPECT_FALSE(Child<QTimer>(ff, "Timer1")->isActive());
}

long long Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// ---------------------------------------------------------------------------

TEST(MainWindow, StartsTitledAndDisconnectedWithTheInitialSwitches) {
  Window w;
  Tff& ff = *w.ff;
  EXPECT_EQ(ff.windowTitle(), "Zorvan Scanner - v" + QString::fromStdString(VersionText()));
  EXPECT_EQ(w.Find<QTabWidget>("TS")->currentWidget(), w.Find<QWidget>("tabCAN"));

  const struct {
    const char* name;
    bool enabled;
  } buttons[] = {
      {"btConnect", false},  // no port found
      {"btDisconnect", false}, {"btCheckPorts", true}, {"btSSpeed", true},
      {"btTxMyStr", true},     {"bt_wrRT", true},      {"btClearCOMTX", true},
      {"btClearCOMRX", true},  {"bt_LOAD", false},  // until a HEX file is read
      {"bt_FileOpen", true},   {"bt_jB_ackN", true},   {"bt_jApp", true},
      {"btLock", true},        {"btStopLock", false},  {"bt_TX", true},
      {"btCopyTx", true},      {"btDelTx", true},      {"btUpd", true},
  };
  for (const auto& b : buttons)
    EXPECT_EQ(w.Find<QPushButton>(b.name)->isEnabled(), b.enabled) << b.name;
  const struct {
    const char* name;
    bool ticked;
  } boxes[] = {
      {"cb_TERM1ON", true}, {"cb_TERM2ON", false}, {"cbTimeStamp", true}, {"cbDyCOMtx", false},
      {"cbCR", true},       {"cbDyCOMrx", true},   {"cbDyCanrx", false},  {"cbFormatCAN", false},
      {"cb_RxEn", true},    {"cb_TxEn", true},
  };
  for (const auto& b : boxes) EXPECT_EQ(w.Find<QCheckBox>(b.name)->isChecked(), b.ticked) << b.name;
  EXPECT_TRUE(w.Find<QRadioButton>("rb_format0")->isChecked());
  EXPECT_FALSE(w.Find<QRadioButton>("rb_formatXL")->isChecked());
  EXPECT_EQ(w.Find<QLabel>("Label3")->text(), "DISCONNECTED");
  EXPECT_EQ(w.Find<QLabel>("Label1")->text(), "n/a");  // no port found
  EXPECT_EQ(w.Find<QLineEdit>("etx1")->text(), "V");
  EXPECT_EQ(w.Find<QSpinBox>("seNBlock")->value(), 5);
  EXPECT_TRUE(
      w.Find<QLabel>("Label12")->text().endsWith(" V " + QString::fromStdString(VersionText())));

  // 250 kbit/s is preselected.
  auto* speed = w.Find<QListWidget>("lbSpeed");
  ASSERT_EQ(speed->selectedItems().size(), 1);
  EXPECT_EQ(speed->selectedItems()[0]->text(), "250");

  // Both grids empty, nothing selected; the transmit grid's columns line up
  // with the received grid's.
  auto* rx = w.Find<TStringGrid>("sgRx");
  auto* tx = w.Find<TStringGrid>("sgTx");
  for (int c = 0; c < 7; ++c) EXPECT_EQ(tx->ColWidth(c), rx->ColWidth(c)) << c;
  EXPECT_EQ(rx->RowCount(), 2);
  EXPECT_EQ(tx->RowCount(), 2);  // the default line
  EXPECT_EQ(tx->Cell(1, 1), "     001");
  EXPECT_EQ(tx->Cell(3, 1), "  100");
  EXPECT_EQ(rx->Selection(), QPoint(-1, -1));
  EXPECT_EQ(tx->Selection(), QPoint(-1, -1));

  EXPECT_FALSE(w.Find<QTimer>("Timer1")->isActive());
  EXPECT_EQ(w.Find<QTimer>("Timer1")->interval(), PollIntervalMs);
  EXPECT_EQ(w.Find<TConsoleView>("me1")->Lines().Count(), 1u);  // one empty line
  EXPECT_TRUE(w.log->errors.isEmpty());
}

TEST(MainWindow, AdapterPortIsPreselectedAndAClickShowsAnother) {
  auto keys = std::make_unique<MemoryKeyTree>();
  keys->SetString(SerialCommKey, "ttyS0", "/dev/ttyS0");
  Window w({"/dev/ttyUSB7"}, std::move(keys));
  auto* list = w.Find<QListWidget>("lbCOMs");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), " /dev/ttyS0");
  EXPECT_EQ(list->item(1)->text(), "*/dev/ttyUSB7");
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_EQ(Child<QLabel>(*w.ff, "Label1")->text(), "*/dev/ttyUSB7");
  EXPECT_TRUE(Child<QPushButton>(*w.ff, "btConnect")->isEnabled());

  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(0)).center());
  EXPECT_EQ(Child<QLabel>(*w.ff, "Label1")->text(), " /dev/ttyS0");
}

TEST(MainWindow, ConnectSendsTheSettingsWithTwoPausesAndShowsConnected) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  Window w({pty.SlavePath()});
  Tff& ff = *w.ff;
  TimedReader reader(pty.MasterFd());
  QTest::mouseClick(Child<QPushButton>(ff, "btConnect"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return reader.Lines().size() >= 7; }, 2000));
  reader.Stop();

  const auto lines = reader.Lines();
  std::string all;
  for (const auto& l : lines) all += l.text;
  EXPECT_EQ(all, kConnectBytes);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_GE(Ms(lines[1].at - lines[0].at), 90) << "pause after C";
  EXPECT_GE(Ms(lines[2].at - lines[1].at), 90) << "pause after S5";

  EXPECT_TRUE(ff.Connected());
  EXPECT_EQ(Child<QLabel>(ff, "Label3")->text(), " CONNECTED");
  EXPECT_FALSE(Child<QPushButton>(ff, "btConnect")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(ff, "btCheckPorts")->isEnabled());
  EXPECT_FALSE(Child<QListWidget>(ff, "lbCOMs")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(ff, "btDisconnect")->isEnabled());
  EXPECT_TRUE(Child<QTimer>(ff, "Timer1")->isActive());

  // Disconnect sends nothing and brings the disconnected state back.
  QTest::mouseClick(Child<QPushButton>(ff, "btDisconnect"), Qt::LeftButton);
  EXPECT_EQ(pty.ReceiveFor(50), "");
  ExpectDisconnected(w, "DISCONNECTED");
  EXPECT_TRUE(Child<QListWidget>(ff, "lbCOMs")->isEnabled());
}

TEST(MainWindow, ConnectSendsWhatTheSwitchesSay) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  Window w({pty.SlavePath()});
  Tff& ff = *w.ff;
  Child<QListWidget>(ff, "lbSpeed")->setCurrentRow(8);  // 1000
  Child<QCheckBox>(ff, "cbTimeStamp")->setChecked(false);
  Child<QCheckBox>(ff, "cb_TERM1ON")->setChecked(false);
  Child<QCheckBox>(ff, "cb_TERM2ON")->setChecked(true);
  Child<QRadioButton>(ff, "rb_formatXL")->setChecked(true);
  EXPECT_TRUE(w.state.TwoChannels.load());
  // The sender thread reads "Enable Tx" from its mirror.
  w.Find<QCheckBox>("cb_TxEn")->setChecked(false);
  EXPECT_FALSE(w.state.TxEnabled.load());
  ff.btConnectClick();
  const std::string expected = "C\rS8\rO\rZ0\r_TERMOFF\r_TERM2ON\r_TFORM2\r";
  EXPECT_EQ(pty.Receive(expected.size()), expected);

  // The switches act at once while connected.
  Child<QCheckBox>(ff, "cbTimeStamp")->click();  // as a user's click: the clicked signal
  Child<QCheckBox>(ff, "cb_TERM2ON")->click();
  EXPECT_EQ(pty.Receive(13), "Z1\r_TERM2OFF\r");
  ff.close();  // closing runs the disconnect
  EXPECT_FALSE(w.state.port.IsOpen());
  EXPECT_FALSE(Child<QTimer>(ff, "Timer1")->isActive());
}

TEST(MainWindow, ConnectWithNoPortSelectedChangesNothing) {
  auto keys = std::make_unique<MemoryKeyTree>();
  keys->SetString(SerialCommKey, "ttyS0", "/dev/ttyS0");  // listed, not preselected
  Window w({}, std::move(keys));
  Tff& ff = *w.ff;
  ASSERT_TRUE(Child<QPushButton>(ff, "btConnect")->isEnabled());
  ASSERT_TRUE(Child<QListWidget>(ff, "lbCOMs")->selectedItems().isEmpty());
  QTest::mouseClick(Child<QPushButton>(ff, "btConnect"), Qt::LeftButton);
  ExpectDisconnected(w, "DISCONNECTED");
  EXPECT_TRUE(w.log->errors.isEmpty());
}

TEST(MainWindow, PortThatWillNotOpenLeavesTheWindowDisconnectedWithTheReason) {
  const std::string path = "/nonexistent/zorvan-tty";
  Window w({path});
  Tff& ff = *w.ff;
  ff.btConnectClick();
  ExpectDisconnected(w, "OPEN FAILED");
  EXPECT_NE(Child<QLabel>(ff, "Label3")->text(), " CONNECTED");
  EXPECT_TRUE(Child<QLabel>(ff, "Label3")->toolTip().contains("No such file or directory"));
  ASSERT_EQ(w.log->errors.size(), 1);
  EXPECT_TRUE(w.log->errors[0].contains(QString::fromStdString(path)));
  EXPECT_TRUE(w.log->errors[0].contains("No such file or directory"));
  EXPECT_TRUE(Child<QPushButton>(ff, "btCheckPorts")->isEnabled());
}

// Whatever path is offered, only a terminal is opened; anything else is
// refused untouched and the window stays disconnected.
TEST(MainWindow, OnlyATerminalDeviceConnects) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  const std::string base = dir.path().toStdString();
  const std::string notes = base + "/notes.txt";
  const QByteArray notesBytes("first line of my notes\nt1232AABB\nthird\n");
  {
    QFile f(QString::fromStdString(notes));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(notesBytes);
  }
  const std::string fifo = base + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A stable by-id style name: a long path through a symbolic link.
  const std::string longLink = base + "/" + std::string(150 - base.size() - 1, 'p');
  ASSERT_EQ(longLink.size(), 150u);
  ASSERT_EQ(::symlink(pty.SlavePath().c_str(), longLink.c_str()), 0);

  const struct {
    std::string path;
    const char* kind;  // in the reason; null when the port opens
  } cases[] = {
      {notes, "(a regular file)"}, {"/dev/null", "(a device that is no terminal)"},
      {base, "(a directory)"},     {fifo, "(a FIFO)"},
      {pty.SlavePath(), nullptr},  {longLink, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Window w({c.path});
    Tff& ff = *w.ff;
    ff.btConnectClick();
    if (!c.kind) {
      EXPECT_TRUE(ff.Connected());
      EXPECT_EQ(Child<QLabel>(ff, "Label3")->text(), " CONNECTED");
      EXPECT_EQ(Child<QLabel>(ff, "Label3")->toolTip(),
                QString::fromStdString(c.path));  // the whole name
      EXPECT_TRUE(w.log->errors.isEmpty());
      EXPECT_EQ(pty.Receive(sizeof kConnectBytes - 1), kConnectBytes);
      ff.btDisconnectClick();
      continue;
    }
    const QString reason = QString::fromStdString(c.path + " is not a serial port " + c.kind);
    ExpectDisconnected(w, "OPEN FAILED");
    EXPECT_TRUE(Child<QLabel>(ff, "Label3")->toolTip().contains(reason))
        << Child<QLabel>(ff, "Label3")->toolTip().toStdString();
    ASSERT_EQ(w.log->errors.size(), 1);
    EXPECT_TRUE(w.log->errors[0].contains(reason)) << w.log->errors[0].toStdString();
  }
  QFile f(QString::fromStdString(notes));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), notesBytes);
}

// A long port name stays on one line of the left panel, shortened in the
// middle, with the whole name as its tooltip: the buttons below stay put.
TEST(MainWindow, LongPortNameKeepsTheLeftPanelInPlace) {
  const std::string longName =
      "/dev/serial/by-id/usb-Zorvan_CAN_Adapter_" + std::string(80, '0') + "-if00-port0";
  Window shortOne({"/dev/ttyUSB0"});
  Window longOne({longName});
  for (Window* w : {&shortOne, &longOne}) {
    w->ff->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->ff.get()));
  }
  const QString caption = "*" + QString::fromStdString(longName);
  EXPECT_EQ(Child<QLabel>(*longOne.ff, "Label1")->text(), caption);
  EXPECT_EQ(Child<QLabel>(*longOne.ff, "Label1")->toolTip(), caption);
  EXPECT_EQ(Child<QLabel>(*longOne.ff, "Label1")->height(),
            Child<QLabel>(*shortOne.ff, "Label1")->height());
  EXPECT_LE(Child<QLabel>(*longOne.ff, "Label1")->width(), LeftPanelWidth);
  EXPECT_EQ(Child<QPushButton>(*longOne.ff, "btConnect")->geometry(),
            Child<QPushButton>(*shortOne.ff, "btConnect")->geometry());
  EXPECT_EQ(Child<QPushButton>(*longOne.ff, "btDisconnect")->geometry(),
            Child<QPushButton>(*shortOne.ff, "btDisconnect")->geometry());
}

// The adapter stops reading: every click returns within the write bound,
// the window says so once, and picks up again when the adapter reads.
TEST(MainWindow, AnAdapterThatTakesNoDataNeverFreezesTheWindow) {
  PtyPair pty;  // the adapter side is not read until the end
  ASSERT_TRUE(pty.Ok());
  Window w({pty.SlavePath()});
  Tff& ff = *w.ff;
  ff.btConnectClick();
  ASSERT_TRUE(ff.Connected());
  Child<QLineEdit>(ff, "etx1")->setText(QString(254, 'x'));
  Child<QCheckBox>(ff, "cbCR")->setChecked(true);

  long long longest = 0;
  for (int i = 0; i < 2000 && Child<QLabel>(ff, "Label3")->text() == " CONNECTED"; ++i) {
    const auto t0 = Clock::now();
    QTest::mouseClick(Child<QPushButton>(ff, "btTxMyStr"), Qt::LeftButton);
    longest = std::max<long long>(longest, Ms(Clock::now() - t0));
  }
  EXPECT_EQ(Child<QLabel>(ff, "Label3")->text(), "TX STALLED");
  // Far above the bound, far below "for ever".
  EXPECT_LT(longest, 4 * WriteTimeoutMs);
  EXPECT_GE(w.state.port.UnsentLines(), 1u);
  EXPECT_EQ(Child<TConsoleView>(ff, "me1")->Text().count("The adapter takes no data"), 1);
  EXPECT_TRUE(
      Child<TConsoleView>(ff, "me1")->Text().contains(QString::fromStdString(pty.SlavePath())));

  // Lines the flushed queue takes meanwhile do not end the stall by
  // themselves; once the adapter reads again, they do.
  const uint32_t dropped = w.state.port.UnsentLines();
  for (int i = 0; i < 20; ++i) w.Com().btTxMyStrClick();
  EXPECT_EQ(Child<QLabel>(ff, "Label3")->text(), "TX STALLED");
  for (int i = 0; i < 2000 && Child<QLabel>(ff, "Label3")->text() != " CONNECTED"; ++i) {
    pty.Receive(1 << 20, 1);  // the adapter reads what is there
    w.Com().btTxMyStrClick();
  }
  EXPECT_EQ(Child<QLabel>(ff, "Label3")->text(), " CONNECTED");
  EXPECT_EQ(Child<TConsoleView>(ff, "me1")->Text().count("The adapter takes no data"), 1);
  EXPECT_TRUE(Child<TConsoleView>(ff, "me1")->Text().contains(
      QStringLiteral("takes data again; %1 line(s) were dropped").arg(dropped)));
  EXPECT_EQ(w.state.port.UnsentLines(), dropped);

  // Stalled once more, the window still closes at once.
  for (int i = 0; i < 2000 && Child<QLabel>(ff, "Label3")->text() == " CONNECTED"; ++i)
    w.Com().btTxMyStrClick();
  ASSERT_EQ(Child<QLabel>(ff, "Label3")->text(), "TX STALLED");
  const auto t0 = Clock::now();
  ff.close();
  EXPECT_LT(Ms(Clock::now() - t0), 4 * WriteTimeoutMs);
  EXPECT_FALSE(w.state.port.IsOpen());
}

TEST(MainWindow, AdapterLostWhileConnectedDisconnectsAndSaysSoOnce) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  Window w({pty.SlavePath()});
  Tff& ff = *w.ff;
  ff.btConnectClick();
  ASSERT_EQ(pty.Receive(sizeof kConnectBytes - 1), kConnectBytes);
  ASSERT_TRUE(ff.Connected());

  pty.CloseMaster();  // the adapter is unplugged
  EXPECT_TRUE(QTest::qWaitFor([&] { return !ff.Connected(); }, 2000));
  // Whatever the loss left queued runs now: still one message.
  QCoreApplication::processEvents();
  ExpectDisconnected(w, "DISCONNECTED");
  ASSERT_EQ(w.log->errors.size(), 1);
  EXPECT_TRUE(w.log->errors[0].contains(QString::fromStdString(pty.SlavePath())));
}

// The demo bus's rates and load stand in the left panel while connected;
// once the connection closes, by Disconnect or a lost adapter, the panel
// reads as before the first second again.
TEST(MainWindow, ClosedConnectionTakesTheRatesAndTheBusLoadAway) {
  const char* const labels[] = {"lb_RxSpeed", "lb_TxSpeed", "lb_Load1", "lb_Load2"};
  const std::string initial[] = {"speed", "speed", "CAN1 0 %", "CAN2 0 %"};
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "adapter lost" : "Disconnect");
    AdapterSim sim;  // the demo profile: traffic as soon as the channel opens
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Window w({sim.SlavePath()});
    Tff& ff = *w.ff;
    for (size_t i = 0; i < std::size(labels); ++i)
      EXPECT_EQ(Child<QLabel>(ff, labels[i])->text().toStdString(), initial[i]) << labels[i];

    ff.btConnectClick();
    ASSERT_TRUE(ff.Connected()) << w.log->errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return Child<QLabel>(ff, "lb_RxSpeed")->text().toInt() > 0 &&
                 Child<QLabel>(ff, "lb_Load1")->text().toStdString() != initial[2];
        },
        5000))
        << Child<QLabel>(ff, "lb_RxSpeed")->text().toStdString() << ", "
        << Child<QLabel>(ff, "lb_Load1")->text().toStdString();

    if (lost) {
      sim.InjectFault(SimFault::HangUp);
    } else {
      QTest::mouseClick(Child<QPushButton>(ff, "btDisconnect"), Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ff.Connected(); }, 2000));
    // A second later (a reading would be due by then) nothing has come back.
    QTest::qWait(RateIntervalMs + 100);
    for (size_t i = 0; i < std::size(labels); ++i)
      EXPECT_EQ(Child<QLabel>(ff, labels[i])->text().toStdString(), initial[i]) << labels[i];
    EXPECT_EQ(w.log->errors.size(), lost ? 1 : 0);  // a lost adapter is said once
  }
}

TEST(MainWindow, TxConsoleSendsLatin1TextWithOrWithoutCr) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  Window w({pty.SlavePath()});
  Tff& ff = *w.ff;
  ff.btConnectClick();
  ASSERT_EQ(pty.Receive(sizeof kConnectBytes - 1), kConnectBytes);

  const struct {
    QString text;
    bool cr;
    std::string bytes;
  } cases[] = {
      {"V", false, "V"},
      {"V", true, "V\r"},
      {QString::fromUtf8("\xC3\xBC\xE2\x82\xAC"
                         "x"),
       true, "\xFC?x\r"},  // ü kept, € has no byte
      {QString(254, 'b'), true, std::string(254, 'b') + "\r"},
      {QString(300, 'a'), true, std::string(255, 'a')},  // cut to 255, no room for CR
      {QString(300, 'a'), false, std::string(255, 'a')},
  };
  for (const auto& c : cases) {
    Child<QLineEdit>(ff, "etx1")->setText(c.text);
    Child<QCheckBox>(ff, "cbCR")->setChecked(c.cr);
    QTest::mouseClick(Child<QPushButton>(ff, "btTxMyStr"), Qt::LeftButton);
    EXPECT_EQ(pty.Receive(c.bytes.size(), 1000), c.bytes) << c.text.left(8).toStdString();
  }
  // A stray byte would have shown at the start of the next case; after the
  // last one, nothing more comes.
  EXPECT_EQ(pty.ReceiveFor(20), "");

  // "Tx messages" lists what was written; the TX light goes out by itself.
  Child<QCheckBox>(ff, "cbDyCOMtx")->setChecked(true);
  Child<QLineEdit>(ff, "etx1")->setText("V");
  Child<QCheckBox>(ff, "cbCR")->setChecked(true);
  w.Com().btTxMyStrClick();
  EXPECT_EQ(pty.Receive(2), "V\r");
  EXPECT_EQ(Child<TConsoleView>(ff, "mTx")->Text(), "V");
  EXPECT_EQ(w.state.port.TxLamp().colour, IndicatorColour::Lime);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return w.state.port.TxLamp().colour == IndicatorColour::Menu; }, 500));
  QTest::mouseClick(Child<QPushButton>(ff, "btClearCOMTX"), Qt::LeftButton);
  EXPECT_EQ(Child<TConsoleView>(ff, "mTx")->Text(), "");
}

TEST(MainWindow, AdapterLinesReachTheConsoleAndTheGrid) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  Window w({pty.SlavePath()});
  Tff& ff = *w.ff;
  ff.btConnectClick();
  ASSERT_EQ(pty.Receive(sizeof kConnectBytes - 1), kConnectBytes);

  // A version reply (no frame) and a frame with a time stamp.
  ASSERT_TRUE(pty.Send("V1013\rt1232AABB03E8\r"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Child<TStringGrid>(ff, "sgRx")->Cell(1, 1) == "     123"; }, 1000));
  EXPECT_EQ(Child<TStringGrid>(ff, "sgRx")->RowCount(), 2);
  EXPECT_EQ(Child<TStringGrid>(ff, "sgRx")->Cell(2, 1), " AA BB");
  EXPECT_TRUE(Child<TConsoleView>(ff, "me1")->Text().contains("V1013"));
  EXPECT_FALSE(Child<TConsoleView>(ff, "me1")->Text().contains("t123"));  // "CAN messages" is off

  QTest::mouseClick(Child<QPushButton>(ff, "btClearCOMRX"), Qt::LeftButton);
  EXPECT_EQ(Child<TConsoleView>(ff, "me1")->Text(), "");
}

TEST(MainWindow, SaveLogAppendsTxtAndWritesLatin1LinesWithCrLf) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Window w;
  Tff& ff = *w.ff;
  Child<TConsoleView>(ff, "me1")->Add("V1013\n\xFC line");
  const auto read = [](const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  };

  const struct {
    const char* chosen;
    const char* written;
  } names[] = {{"log", "log.txt"}, {"log.txt", "log.txt.txt"}};
  for (const auto& n : names) {
    w.log->saveNames << dir.filePath(n.chosen);
    QTest::mouseClick(Child<QPushButton>(ff, "bt_wrRT"), Qt::LeftButton);
    EXPECT_EQ(read(dir.filePath(n.written)), QByteArray("V1013\r\n\xFC line\r\n")) << n.written;
  }
  EXPECT_EQ(w.log->filter, "TXT (*.txt)");
  EXPECT_FALSE(QFile::exists(dir.filePath("log")));

  // Cancelled: nothing happens.
  w.Com().bt_wrRTClick();
  EXPECT_TRUE(w.log->errors.isEmpty());

  // A file that cannot be written: one message with its name and the reason.
  w.log->saveNames << dir.filePath("missing/log");
  w.Com().bt_wrRTClick();
  ASSERT_EQ(w.log->errors.size(), 1);
  EXPECT_TRUE(w.log->errors[0].contains(dir.filePath("missing/log.txt")));
  EXPECT_TRUE(w.log->errors[0].contains("No such file or directory"));
  EXPECT_EQ(Child<TConsoleView>(ff, "me1")->Text(), QString::fromUtf8("V1013\n\xC3\xBC line"));
}

// A console that logged more than it keeps: the file holds exactly the
// lines it shows, the oldest dropped ones not.
TEST(MainWindow, SaveLogWritesExactlyTheLinesTheConsoleHolds) {
  QTemporaryDir dir;
  Window w;
  Tff& ff = *w.ff;
  const int logged = static_cast<int>(ConsoleMaxLines) + 3;
  for (int i = 0; i < logged; ++i) {
    ff.ConsoleLine("x" + std::to_string(i));
    if (i % MaxConsoleLinesPerTick == MaxConsoleLinesPerTick - 1) ff.TickDone();
  }
  ff.TickDone();
  ASSERT_EQ(Child<TConsoleView>(ff, "me1")->Lines().Count(), ConsoleMaxLines);
  EXPECT_EQ(Child<TConsoleView>(ff, "me1")->Lines().Dropped(), 3u);

  w.log->saveNames << dir.filePath("full");
  w.Com().bt_wrRTClick();
  QFile f(dir.filePath("full.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  QByteArray expected;
  for (int i = 3; i < logged; ++i) expected += "x" + QByteArray::number(i) + "\r\n";
  EXPECT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(bytes == expected);  // half a million lines: no dump on failure
  EXPECT_TRUE(bytes.startsWith("x3\r\n"));
}

// ".txt" makes a name the dialog never asked about: a file of that name is
// replaced only when the user says so.
TEST(MainWindow, SaveLogAsksBeforeReplacingTheFinalName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString chosen = dir.filePath("log"), final = dir.filePath("log.txt");
  const auto read = [&] {
    QFile f(final);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  };
  const struct {
    const char* what;
    bool exists;
    bool answer;
    bool asked;
    QByteArray after;
  } cases[] = {
      {"new file", false, false, false, "V1013\r\n"},
      {"kept", true, false, true, "precious"},
      {"replaced", true, true, true, "V1013\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(final);
    if (c.exists) {
      QFile f(final);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("precious");
    }
    Window w;
    Child<TConsoleView>(*w.ff, "me1")->Add("V1013");
    w.log->saveNames << chosen;
    w.log->answers << c.answer;
    w.Com().bt_wrRTClick();
    ASSERT_EQ(w.log->questions.size(), c.asked ? 1 : 0);
    if (c.asked) {
      EXPECT_TRUE(w.log->questions[0].contains(final));
    }
    EXPECT_EQ(read(), c.after);
    EXPECT_TRUE(w.log->errors.isEmpty());
  }
}

// A Return meant for the Tx line must not close an error unread; a question
// about replacing a file answers no to it.
TEST(MessageBoxes, ReturnClosesNoErrorAndSaysNoToAQuestion) {
  std::unique_ptr<QMessageBox> error(NewErrorBox(nullptr, "title", "The adapter was lost."));
  error->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(error.get()));
  QWidget* focus = error->focusWidget() ? error->focusWidget() : error.get();
  QTest::keyClick(focus, Qt::Key_Return);
  QTest::keyClick(error.get(), Qt::Key_Enter);
  QTest::qWait(50);  // a default button would click itself after a short delay
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->clickedButton(), nullptr);
  for (QAbstractButton* b : error->buttons()) {
    if (auto* pb = qobject_cast<QPushButton*>(b)) {
      EXPECT_FALSE(pb->isDefault()) << pb->text().toStdString();
    }
  }
  QTest::keyClick(error.get(), Qt::Key_Escape);  // still easy to close on purpose
  EXPECT_TRUE(QTest::qWaitFor([&] { return !error->isVisible(); }, 1000));

  std::unique_ptr<QMessageBox> question(NewQuestionBox(nullptr, "title", "Replace it?"));
  question->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(question.get()));
  QTest::keyClick(question.get(), Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !question->isVisible(); }, 1000));
  EXPECT_EQ(question->standardButton(question->clickedButton()), QMessageBox::No);
}

TEST(MainWindow, EmptyConsoleSavesItsOneEmptyLine) {
  QTemporaryDir dir;
  Window w;
  w.log->saveNames << dir.filePath("empty");
  w.Com().bt_wrRTClick();
  QFile f(dir.filePath("empty.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("\r\n"));
}

TEST(MainWindow, ClickOnTheDecodedColumnEditsThatRowsMask) {
  Window w;
  Tff& ff = *w.ff;
  auto* editor = new TFormEditMask(&ff);
  ff.SetMaskEditor(editor);
  ff.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ff));

  auto* grid = Child<TStringGrid>(ff, "sgRx");
  int opened = 0;
  // Clicks a cell; an editor that opens is given `typed` and "OK".
  const auto clickAt = [&](int col, int row, const char* typed) {
    QTimer answer;
    answer.setSingleShot(true);
    QObject::connect(&answer, &QTimer::timeout, editor, [&, typed] {
      if (!editor->isVisible()) return;
      ++opened;
      editor->meBB->setText(QString::fromLatin1(typed));
      editor->Button1->click();
    });
    answer.start(0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(col, row).center());
    answer.stop();  // no editor opened: nothing left to answer
  };
  const struct {
    int col, row;
    const char* why;
  } noEditor[] = {
      {4, 1, "another column"},
      {6, 0, "the header row"},
  };
  clickAt(6, 1, "CCCCCCCC");
  EXPECT_EQ(opened, 0) << "an empty table";

  // Row 1 of the grid is table row 0, filled by a received frame.
  T_CANMSG m;
  m.ID = 0x123;
  m.DLC = 2;
  w.state.monitor.RxFindOrAdd(m);
  w.state.monitor.ShowRxNewRow(0, *w.Find<TRxPanel>("RxPanel"));

  for (const auto& c : noEditor) {
    clickAt(c.col, c.row, "CCCCCCCC");
    EXPECT_EQ(opened, 0) << c.why;
    EXPECT_STREQ(w.state.monitor.RxMask[0], "DDDDDDDD") << c.why;
  }
  clickAt(6, 1, "BBULXXXX");
  EXPECT_EQ(opened, 1);
  EXPECT_STREQ(w.state.monitor.RxMask[0], "BBULXXXX");
}

}  // namespace

namespace {

SimConfig FdSim(int busBitRate = 0) {
  SimConfig c;
  c.fd = true;
  c.busBitRate = busBitRate;
  return c;
}

}  // namespace

// "CAN FD" ticked against an FD adapter: the data bit rate goes out before
// the open, the adapter's FD lines show in the console as they came (with
// the frames: "CAN messages"), and the left panel says what the adapter
// speaks and shows its status flags.
TEST(MainWindowAdapter, FdFramesFromTheSimulatorShowWithTheBusStatus) {
  AdapterSim sim(FdSim());
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  Window w({sim.SlavePath()});
  Tff& ff = *w.ff;
  TComTab& com = w.Com();
  com.cbCanFd->setChecked(true);
  ASSERT_TRUE(com.cbDataRate->isEnabled());
  com.cbDataRate->setCurrentIndex(com.cbDataRate->findData(5000));
  com.cbDyCanrx->setChecked(true);
  ff.btConnectClick();
  ASSERT_TRUE(ff.Connected()) << w.log->errors.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(sim.State().dataBitRate, 5'000'000);
  EXPECT_EQ(Child<QLabel>(ff, "lb_Adapter")->text().toStdString(),
            "CAN FD on, data bit rate 5000 kbit/s");
  TConsoleView* me1 = Child<TConsoleView>(ff, "me1");
  // The 64-byte node with bit-rate switch and the 12-byte one without.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QString t = me1->Text();
        return t.contains(QStringLiteral("b2A0F")) && t.contains(QStringLiteral("d2B09"));
      },
      3000));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !Child<QLabel>(ff, "lb_BusStatus")->text().isEmpty(); }, 2500));
  EXPECT_EQ(Child<QLabel>(ff, "lb_BusStatus")->text().toStdString(),
            "bus status: error warning off, error passive off, bus error off, overrun off");
  // Both FD nodes have rows of their own in the received table, all bytes shown.
  auto* sgRx = Child<TStringGrid>(ff, "sgRx");
  std::map<QString, QString> fdRows;  // channel cell -> data cell
  for (int r = 1; r < sgRx->RowCount(); ++r) {
    if (sgRx->Cell(ColChan, r).contains(QStringLiteral("FD")))
      fdRows[sgRx->Cell(ColChan, r)] = sgRx->Cell(ColData, r);
  }
  ASSERT_EQ(fdRows.size(), 2u);
  EXPECT_EQ(fdRows[QStringLiteral("1 FD BRS")].size(), 64 * 3);
  EXPECT_EQ(fdRows[QStringLiteral("1 FD")].size(), 12 * 3);
  ff.btDisconnectClick();
  EXPECT_TRUE(Child<QLabel>(ff, "lb_BusStatus")->text().isEmpty());
  EXPECT_TRUE(Child<QLabel>(ff, "lb_Adapter")->text().isEmpty());
}

// "Find" beside the bit-rate box selects the simulated bus's rate, sends no
// frame, and the window keeps handling events all the while.
TEST(MainWindowAdapter, FindSelectsTheBusRateWithoutFreezingTheWindow) {
  AdapterSim sim(FdSim(125'000));
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  Window w({sim.SlavePath()});
  Tff& ff = *w.ff;
  TComTab& com = w.Com();
  ASSERT_EQ(com.SpeedIndex(), DefaultSpeedIndex);
  QTimer beat;
  int beats = 0;
  QObject::connect(&beat, &QTimer::timeout, [&] { ++beats; });
  beat.start(20);
  const auto start = Clock::now();
  QTest::mouseClick(com.btFindRate, Qt::LeftButton);
  const long long took = Ms(Clock::now() - start);
  EXPECT_EQ(com.SpeedIndex(), 4);  // 125 kbit/s
  EXPECT_FALSE(ff.Connected());
  EXPECT_TRUE(Child<QPushButton>(ff, "btConnect")->isEnabled());
  EXPECT_GT(beats, took / 20 / 4) << took << " ms";  // events kept running
  EXPECT_TRUE(sim.HostFrames().empty());
  EXPECT_TRUE(Child<TConsoleView>(ff, "me1")->Text().contains(
      QStringLiteral("the bus runs at 125 kbit/s")));
}
