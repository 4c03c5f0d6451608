// The main window against pseudo-terminals: start-up state, the port list,
// the Connect sequence with its pauses, a port that will not open, an adapter
// lost while connected, the Tx console, the receive path into me1 and sgRx,
// and the log file. Plus the shell's Qt-free pieces (version text, command
// line, SetSpeed).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app/adapter_config.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "widgets/string_grid.h"
#include "app/user_prompts.h"
#include "app/version_text.h"
#include "monitor/mask_editor_window.h"
#include "tests/support/memory_serial.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_app.h"

namespace {

using Clock = std::chrono::steady_clock;

// Messages are counted and save names handed out instead of showing dialogs.
struct PromptLog {
  QStringList errors;
  QStringList saveNames;
  QString filter;
};

class TestPrompts final : public IUserPrompts {
 public:
  explicit TestPrompts(std::shared_ptr<PromptLog> log) : log_(std::move(log)) {}
  void Error(QWidget*, const QString&, const QString& text) override { log_->errors << text; }
  QString SaveFileName(QWidget*, const QString& filter) override {
    log_->filter = filter;
    return log_->saveNames.isEmpty() ? QString() : log_->saveNames.takeFirst();
  }

 private:
  std::shared_ptr<PromptLog> log_;
};

struct Window {
  explicit Window(std::vector<std::string> extraPorts = {},
                  std::unique_ptr<MemoryKeyTree> keys = std::make_unique<MemoryKeyTree>()) {
    TffOptions o;
    o.extraPorts = std::move(extraPorts);
    o.keys = std::move(keys);
    o.prompts = std::make_unique<TestPrompts>(log);
    ff = std::make_unique<Tff>(state, std::move(o));
  }
  template <class T>
  T* Find(const char* name) const {
    T* w = ff->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  TAppState state;
  std::shared_ptr<PromptLog> log = std::make_shared<PromptLog>();
  std::unique_ptr<Tff> ff;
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

long long Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// ---------------------------------------------------------------------------

TEST(MainWindow, StartsTitledDisconnectedWithTheLayoutsInitialStates) {
  Window w;
  Tff& ff = *w.ff;
  EXPECT_EQ(ff.windowTitle(), "Zorvan Scanner - v" + QString::fromStdString(VersionText()));
  EXPECT_EQ(ff.size(), QSize(ClientWidth, ClientHeight));
  EXPECT_EQ(w.Find<QFrame>("Panel6")->width(), LeftPanelWidth);

  auto* ts = w.Find<QTabWidget>("TS");
  ASSERT_EQ(ts->count(), 3);
  EXPECT_EQ(ts->tabText(0), "CAN");
  EXPECT_EQ(ts->tabText(1), "COM");
  EXPECT_EQ(ts->tabText(2), "Zorvan Loader");
  EXPECT_EQ(ts->currentWidget(), w.Find<QWidget>("tabCAN"));

  const struct {
    const char* name;
    const char* text;
    bool enabled;
  } buttons[] = {
      {"btConnect", "Connect", false},
      {"btDisconnect", "Disconnect", false},
      {"btCheckPorts", "CheckPorts", true},
      {"btSSpeed", "SetSpeed", true},
      {"btTxMyStr", "Tx", true},
      {"bt_wrRT", "Save LOG to File", true},
      {"btClearCOMTX", "Clear", true},
      {"btClearCOMRX", "Clear", true},
      {"bt_LOAD", "LOAD", false},
      {"bt_FileOpen", "Open HEX", true},
      {"bt_jB_ackN", "jmp Bootloader", true},
      {"bt_jApp", "jmp Application", true},
      {"btLock", "Lock", true},
      {"btStopLock", "StopLock", false},
      // Greyed out until the transmit behaviour exists.
      {"bt_TX", "Transmit", false},
  };
  for (const auto& b : buttons) {
    auto* btn = w.Find<QPushButton>(b.name);
    EXPECT_EQ(btn->text(), b.text) << b.name;
    EXPECT_EQ(btn->isEnabled(), b.enabled) << b.name;
  }
  const struct {
    const char* name;
    const char* text;
    bool ticked;
  } boxes[] = {
      {"cb_TERM1ON", "CAN1", true},
      {"cb_TERM2ON", "CAN2", false},
      {"cbTimeStamp", "TimeStamp", true},
      {"cbDyCOMtx", "Tx messages", false},
      {"cbCR", "CR", true},
      {"cbDyCOMrx", "COM messages", true},
      {"cbDyCanrx", "CAN messages", false},
      {"cbFormatCAN", "CAN format", false},
      {"cb_RxEn", "Display", true},
      {"cb_TxEn", "Enable Tx", true},
  };
  for (const auto& b : boxes) {
    auto* box = w.Find<QCheckBox>(b.name);
    EXPECT_EQ(box->text(), b.text) << b.name;
    EXPECT_EQ(box->isChecked(), b.ticked) << b.name;
  }
  EXPECT_TRUE(w.Find<QRadioButton>("rb_format0")->isChecked());
  EXPECT_FALSE(w.Find<QRadioButton>("rb_formatXL")->isChecked());
  EXPECT_EQ(w.Find<QLabel>("Label3")->text(), "DISCONNECTED");
  EXPECT_EQ(w.Find<QLabel>("Label1")->text(), "n/a");  // no port found
  EXPECT_EQ(w.Find<QLineEdit>("etx1")->text(), "V");
  EXPECT_EQ(w.Find<QSpinBox>("seNBlock")->value(), 5);
  EXPECT_TRUE(
      w.Find<QLabel>("Label12")->text().endsWith(" V " + QString::fromStdString(VersionText())));

  auto* speed = w.Find<QListWidget>("lbSpeed");
  ASSERT_EQ(speed->count(), 9);
  ASSERT_EQ(speed->selectedItems().size(), 1);
  EXPECT_EQ(speed->selectedItems()[0]->text(), "250");

  auto* rx = w.Find<TStringGrid>("sgRx");
  auto* tx = w.Find<TStringGrid>("sgTx");
  const char* headers[] = {"#",      "   ID", "         data",          "period",
                           " count", "",      "   own format: click .."};
  const int widths[] = {16, 70, 202, 54, 58, 16};
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(rx->Cell(c, 0), headers[c]) << c;
    EXPECT_EQ(tx->Cell(c, 0), c == 5 ? "A" : "") << c;
    if (c < 6) {
      EXPECT_EQ(rx->ColWidth(c), widths[c]) << c;
    }
    EXPECT_EQ(tx->ColWidth(c), rx->ColWidth(c)) << c;
  }
  EXPECT_EQ(rx->ColWidth(6), rx->width() - (16 + 70 + 202 + 54 + 58 + 16) - 12);
  EXPECT_EQ(rx->RowCount(), 2);
  EXPECT_EQ(tx->RowCount(), 2);
  EXPECT_EQ(rx->Selection(), QPoint(-1, -1));
  EXPECT_EQ(tx->Selection(), QPoint(-1, -1));

  EXPECT_FALSE(ff.Timer1->isActive());
  EXPECT_EQ(ff.Timer1->interval(), 10);
  EXPECT_EQ(ff.me1->document()->blockCount(), 1);  // one empty line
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
  EXPECT_EQ(w.ff->Label1->text(), "*/dev/ttyUSB7");
  EXPECT_TRUE(w.ff->btConnect->isEnabled());

  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(0)).center());
  EXPECT_EQ(w.ff->Label1->text(), " /dev/ttyS0");
}

TEST(MainWindow, ConnectSendsTheSettingsWithTwoPausesAndShowsConnected) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  Window w({pty.SlavePath()});
  Tff& ff = *w.ff;
  TimedReader reader(pty.MasterFd());
  QTest::mouseClick(ff.btConnect, Qt::LeftButton);
  QTest::qWait(100);
  reader.Stop();

  const auto lines = reader.Lines();
  std::string all;
  for (const auto& l : lines) all += l.text;
  EXPECT_EQ(all, kConnectBytes);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_GE(Ms(lines[1].at - lines[0].at), 90) << "pause after C";
  EXPECT_GE(Ms(lines[2].at - lines[1].at), 90) << "pause after S5";

  EXPECT_TRUE(ff.Connected());
  EXPECT_EQ(ff.Label3->text(), " CONNECTED");
  EXPECT_FALSE(ff.btConnect->isEnabled());
  EXPECT_FALSE(ff.btCheckPorts->isEnabled());
  EXPECT_FALSE(ff.lbCOMs->isEnabled());
  EXPECT_TRUE(ff.btDisconnect->isEnabled());
  EXPECT_TRUE(ff.Timer1->isActive());

  // Disconnect sends nothing and brings the disconnected state back.
  QTest::mouseClick(ff.btDisconnect, Qt::LeftButton);
  EXPECT_EQ(pty.ReceiveFor(50), "");
  EXPECT_FALSE(ff.Connected());
  EXPECT_FALSE(w.state.port.IsOpen());
  EXPECT_EQ(ff.Label3->text(), "DISCONNECTED");
  EXPECT_TRUE(ff.btConnect->isEnabled());
  EXPECT_TRUE(ff.lbCOMs->isEnabled());
  EXPECT_FALSE(ff.btDisconnect->isEnabled());
  EXPECT_FALSE(ff.Timer1->isActive());
}

TEST(MainWindow, ConnectSendsWhatTheSwitchesSay) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  Window w({pty.SlavePath()});
  Tff& ff = *w.ff;
  ff.lbSpeed->setCurrentRow(8);  // 1000
  ff.cbTimeStamp->setChecked(false);
  ff.cb_TERM1ON->setChecked(false);
  ff.cb_TERM2ON->setChecked(true);
  ff.rb_formatXL->setChecked(true);
  EXPECT_TRUE(w.state.TwoChannels.load());
  ff.btConnectClick();
  const std::string expected = "C\rS8\rO\rZ0\r_TERMOFF\r_TERM2ON\r_TFORM2\r";
  EXPECT_EQ(pty.Receive(expected.size()), expected);

  // The switches act at once while connected.
  ff.cbTimeStamp->click();  // as a user's click: the clicked signal
  ff.cb_TERM2ON->click();
  EXPECT_EQ(pty.Receive(13), "Z1\r_TERM2OFF\r");
  ff.close();  // closing runs the disconnect
  EXPECT_FALSE(w.state.port.IsOpen());
  EXPECT_FALSE(ff.Timer1->isActive());
}

TEST(MainWindow, ConnectWithNoPortSelectedChangesNothing) {
  auto keys = std::make_unique<MemoryKeyTree>();
  keys->SetString(SerialCommKey, "ttyS0", "/dev/ttyS0");  // listed, not preselected
  Window w({}, std::move(keys));
  Tff& ff = *w.ff;
  ASSERT_TRUE(ff.btConnect->isEnabled());
  ASSERT_TRUE(ff.lbCOMs->selectedItems().isEmpty());
  QTest::mouseClick(ff.btConnect, Qt::LeftButton);
  EXPECT_FALSE(ff.Connected());
  EXPECT_FALSE(w.state.port.IsOpen());
  EXPECT_EQ(ff.Label3->text(), "DISCONNECTED");
  EXPECT_FALSE(ff.btDisconnect->isEnabled());
  EXPECT_FALSE(ff.Timer1->isActive());
  EXPECT_TRUE(w.log->errors.isEmpty());
}

TEST(MainWindow, PortThatWillNotOpenLeavesTheWindowDisconnectedWithTheReason) {
  const std::string path = "/nonexistent/zorvan-tty";
  Window w({path});
  Tff& ff = *w.ff;
  ff.btConnectClick();
  EXPECT_FALSE(ff.Connected());
  EXPECT_NE(ff.Label3->text(), " CONNECTED");
  EXPECT_EQ(ff.Label3->text(), "OPEN FAILED");
  EXPECT_TRUE(ff.Label3->toolTip().contains("No such file or directory"));
  ASSERT_EQ(w.log->errors.size(), 1);
  EXPECT_TRUE(w.log->errors[0].contains(QString::fromStdString(path)));
  EXPECT_TRUE(w.log->errors[0].contains("No such file or directory"));
  EXPECT_TRUE(ff.btConnect->isEnabled());
  EXPECT_TRUE(ff.btCheckPorts->isEnabled());
  EXPECT_FALSE(ff.btDisconnect->isEnabled());
  EXPECT_FALSE(ff.Timer1->isActive());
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
  QTest::qWait(100);
  EXPECT_EQ(ff.Label3->text(), "DISCONNECTED");
  EXPECT_FALSE(w.state.port.IsOpen());
  EXPECT_FALSE(ff.Timer1->isActive());
  EXPECT_TRUE(ff.btConnect->isEnabled());
  ASSERT_EQ(w.log->errors.size(), 1);
  EXPECT_TRUE(w.log->errors[0].contains(QString::fromStdString(pty.SlavePath())));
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
    ff.etx1->setText(c.text);
    ff.cbCR->setChecked(c.cr);
    QTest::mouseClick(ff.btTxMyStr, Qt::LeftButton);
    EXPECT_EQ(pty.Receive(c.bytes.size(), 1000), c.bytes) << c.text.left(8).toStdString();
    EXPECT_EQ(pty.ReceiveFor(20), "");
  }

  // "Tx messages" lists what was written; the TX light goes out by itself.
  ff.cbDyCOMtx->setChecked(true);
  ff.etx1->setText("V");
  ff.cbCR->setChecked(true);
  ff.btTxMyStrClick();
  EXPECT_EQ(pty.Receive(2), "V\r");
  EXPECT_EQ(ff.mTx->toPlainText(), "V");
  EXPECT_EQ(ff.TxIndicatorColour(), IndicatorColour::Lime);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return ff.TxIndicatorColour() == IndicatorColour::Menu; }, 500));
  QTest::mouseClick(ff.btClearCOMTX, Qt::LeftButton);
  EXPECT_EQ(ff.mTx->toPlainText(), "");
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
  EXPECT_TRUE(QTest::qWaitFor([&] { return ff.sgRx->Cell(1, 1) == "     123"; }, 1000));
  EXPECT_EQ(ff.sgRx->RowCount(), 2);
  EXPECT_EQ(ff.sgRx->Cell(2, 1), " AA BB");
  EXPECT_TRUE(ff.me1->toPlainText().contains("V1013"));
  EXPECT_FALSE(ff.me1->toPlainText().contains("t123"));  // "CAN messages" is off

  QTest::mouseClick(ff.btClearCOMRX, Qt::LeftButton);
  EXPECT_EQ(ff.me1->toPlainText(), "");
}

TEST(MainWindow, SaveLogAppendsTxtAndWritesLatin1LinesWithCrLf) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Window w;
  Tff& ff = *w.ff;
  ff.me1->setPlainText(QString::fromUtf8("V1013\n\xC3\xBC line"));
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
    QTest::mouseClick(ff.bt_wrRT, Qt::LeftButton);
    EXPECT_EQ(read(dir.filePath(n.written)), QByteArray("V1013\r\n\xFC line\r\n")) << n.written;
  }
  EXPECT_EQ(w.log->filter, "TXT (*.txt)");
  EXPECT_FALSE(QFile::exists(dir.filePath("log")));

  // Cancelled: nothing happens.
  ff.bt_wrRTClick();
  EXPECT_TRUE(w.log->errors.isEmpty());

  // A file that cannot be written: one message with its name and the reason.
  w.log->saveNames << dir.filePath("missing/log");
  ff.bt_wrRTClick();
  ASSERT_EQ(w.log->errors.size(), 1);
  EXPECT_TRUE(w.log->errors[0].contains(dir.filePath("missing/log.txt")));
  EXPECT_TRUE(w.log->errors[0].contains("No such file or directory"));
  EXPECT_EQ(ff.me1->toPlainText(), QString::fromUtf8("V1013\n\xC3\xBC line"));
}

TEST(MainWindow, EmptyConsoleSavesItsOneEmptyLine) {
  QTemporaryDir dir;
  Window w;
  w.log->saveNames << dir.filePath("empty");
  w.ff->bt_wrRTClick();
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

  // Row 1 of the grid is table row 0, filled by a received frame.
  T_CANMSG m;
  m.ID = 0x123;
  m.DLC = 2;
  w.state.monitor.RxFindOrAdd(m);
  w.state.monitor.ShowRxNewRow(0, ff);

  int opened = 0;
  const auto clickAt = [&](int col, int row, const char* typed) {
    QTimer::singleShot(0, editor, [&, typed] {
      if (!editor->isVisible()) return;
      ++opened;
      editor->meBB->setText(QString::fromLatin1(typed));
      editor->Button1->click();
    });
    const QRect r = ff.sgRx->CellRect(col, row);
    QTest::mouseClick(ff.sgRx->viewport(), Qt::LeftButton, {}, r.center());
    QTest::qWait(20);
  };
  clickAt(4, 1, "CCCCCCCC");  // another column: no editor
  EXPECT_EQ(opened, 0);
  EXPECT_STREQ(w.state.monitor.RxMask[0], "DDDDDDDD");
  clickAt(6, 1, "BBULXXXX");
  EXPECT_EQ(opened, 1);
  EXPECT_STREQ(w.state.monitor.RxMask[0], "BBULXXXX");
}

// ---------------------------------------------------------------------------
// Qt-free pieces of the shell

TEST(VersionText, FourNumbersAlwaysShown) {
  EXPECT_EQ(FormatVersion(1, 0, 2, 72), "1.0.2.72");
  EXPECT_EQ(FormatVersion(1, 0, 0, 0), "1.0.0.0");
  EXPECT_EQ(FormatVersion(65535, 65535, 0, 1), "65535.65535.0.1");
  EXPECT_EQ(VersionText(), "1.0.0.1");  // the project's version
}

TEST(CommandLine, OptionsAndMistakes) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> ports;
    bool demo, help, error;
  } cases[] = {
      {{}, {}, false, false, false},
      {{"--port", "/dev/ttyUSB0", "--port", "/dev/ttyACM1"},
       {"/dev/ttyUSB0", "/dev/ttyACM1"},
       false,
       false,
       false},
      {{"--port=/dev/ttyUSB0", "--demo"}, {"/dev/ttyUSB0"}, true, false, false},
      {{"--help"}, {}, false, true, false},
      {{"--port"}, {}, false, false, true},
      {{"--port", ""}, {}, false, false, true},
      {{"--speed", "250"}, {}, false, false, true},
  };
  for (const auto& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.ports, c.ports);
    EXPECT_EQ(cl.demo, c.demo);
    EXPECT_EQ(cl.help, c.help);
    EXPECT_EQ(!cl.error.empty(), c.error) << cl.error;
  }
}

TEST(SetSpeed, WaitsTwiceAlsoWhenThePortIsClosed) {
  MemorySerial serial;
  FakeClock clock(1000);
  TComPort port(serial, clock);
  SetSpeed(port, clock, 8);
  EXPECT_EQ(clock.Now(), 1000 + 2 * SetSpeedWaitMs);
  EXPECT_EQ(serial.written, "");

  port.OpenPort("ttyX");
  SetSpeed(port, clock, 8);
  EXPECT_EQ(serial.written, "C\rS8\rO\r");
  serial.written.clear();
  SetSpeed(port, clock, -1);  // no rate selected: no negative index goes out
  EXPECT_EQ(serial.written, "C\rO\r");
}

}  // namespace
