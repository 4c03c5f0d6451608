// The real main window under the simulator's unpaced flood: how many received
// lines per second it files and shows, how long its 10 ms tick runs, what CPU
// a thousand lines cost, whether every frame the adapter sent ends up counted
// in its row, and how long a click waits while the flood runs. First a run
// with "Display" on, the received grid in view and console logging off. Then
// the receive console in view, without and with "CAN messages" logged, at
// the unpaced flood and with the flood held to a steady rate (two saturated
// buses of short frames give about 40,000 lines a second): what logging
// costs is the difference between a logged run and the unlogged one at the
// same pace. Then the Signals tab in view with a DBC that describes every
// flood frame (eight signals each, all decoded in the tick) and eight signals
// in the plot window, at the unpaced flood: it must keep the first run's
// figures (nothing lost, longest tick within CeilingLoggedTickMs). Then the
// recordings: the unpaced flood recorded into a file (every frame filed must
// be in it), the Trace tab in view at the unpaced flood (every frame filed
// in its trace, the longest tick within CeilingLoggedTickMs), and a
// recording of a million frames opened offline as fast as possible (how long
// until the last frame is filed, and how long a click waits meanwhile). With
// --fd the adapter speaks CAN FD, "CAN FD" is ticked at Connect and every
// live run floods 64-byte FD frames with bit-rate switch (the first eight
// bytes those of the classic flood frame, so the same checks hold); the grid
// run must then also keep its longest tick within CeilingLoggedTickMs.
//
//   QT_QPA_PLATFORM=offscreen window_throughput [--seconds N] [--log-seconds N]
//                                               [--dbc-seconds N] [--ids N] [--rate N]
//                                               [--record-seconds N] [--trace-seconds N]
//                                               [--offline-frames N] [--format EXT] [--fd]
#include <sys/resource.h>
#include <time.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "dbc/plot_window.h"
#include "dbc/signals_tab.h"
#include "expr/trace_tab.h"
#include "sim/adapter_sim.h"
#include "sim/sim_bus.h"
#include "tests/support/fake_prompts.h"
#include "trace/trace_log.h"
#include "trace/trace_panel.h"
#include "trace/trace_reader.h"
#include "widgets/console_view.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double CpuSeconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

long MaxRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// Wall time of every Timer1Timer, without touching the window: the timer
// event is seen on its way in, and a slot connected after the window's own
// runs right after Timer1Timer returns. Beside it the user-interface
// thread's CPU time in the tick: on a machine shared with other work a long
// wall time with little CPU is the thread waiting for a core, not the tick's
// own cost.
class TickTimer final : public QObject {
 public:
  explicit TickTimer(QTimer* timer) {
    timer->installEventFilter(this);
    connect(timer, &QTimer::timeout, this, [this] {
      if (!inTick_) return;
      inTick_ = false;
      const double ms = Ms(Clock::now() - start_);
      const double cpuMs = (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart_) * 1000;
      longestCpu = std::max(longestCpu, cpuMs);
      longest = std::max(longest, ms);
      total += ms;
      ++ticks;
      if (ms > 50) ++over50;
    });
  }
  double longest = 0, total = 0;
  double longestCpu = 0;  // the most CPU one tick took
  long ticks = 0, over50 = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Timer) {
      inTick_ = true;
      start_ = Clock::now();
      cpuStart_ = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    }
    return false;
  }

 private:
  bool inTick_ = false;
  Clock::time_point start_;
  double cpuStart_ = 0;
};

// How late a 10 ms timer of our own fires: the event loop's latency.
class LoopProbe final : public QObject {
 public:
  LoopProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] {
      const auto now = Clock::now();
      worstLate = std::max(worstLate, Ms(now - last_) - 10.0);
      last_ = now;
    });
    last_ = Clock::now();
    timer_.start();
  }
  double worstLate = 0;

 private:
  QTimer timer_;
  Clock::time_point last_;
};

// Once a second another thread asks for a click on the Tx console's "Clear";
// the click is queued to the user-interface thread as input would be, and
// the time until the button's handler ran is noted.
class ClickProbe {
 public:
  ClickProbe(Tff& ff) : clear_(ff.findChild<QPushButton*>(QStringLiteral("btClearCOMTX"))) {
    QObject::connect(clear_, &QPushButton::clicked, clear_, [this] {
      const double ms = Ms(Clock::now() - clickPosted_);
      worst = std::max(worst, ms);
      ++answered;
    });
    thread_ = std::thread([this] { Run(); });
  }
  ~ClickProbe() { Stop(); }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  double worst = 0;
  int answered = 0;
  std::atomic<int> asked{0};

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
      ++asked;
      // Each request carries its own time: requests queued behind a long
      // tick are each measured from when they were made.
      QMetaObject::invokeMethod(
          clear_,
          [this, posted = Clock::now()] {
            clickPosted_ = posted;
            QTest::mouseClick(clear_, Qt::LeftButton);
          },
          Qt::QueuedConnection);
    }
  }

  QPushButton* clear_;
  Clock::time_point clickPosted_;  // user-interface thread only
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// The window's answering, as both runs print it.
void PrintAnswering(const TickTimer& ticks, const LoopProbe& probe, const ClickProbe& clicks) {
  std::printf(
      "Timer1Timer            longest %.1f ms (the most CPU in one tick %.1f ms), mean %.2f ms "
      "over %ld ticks, %ld over 50 ms\n",
      ticks.longest, ticks.longestCpu,
      ticks.ticks ? ticks.total / static_cast<double>(ticks.ticks) : 0.0, ticks.ticks,
      ticks.over50);
  std::printf("event loop (10 ms probe) latest %.1f ms late\n", probe.worstLate);
  std::printf("click on \"Clear\"       answered %d of %d, slowest after %.1f ms\n",
              clicks.answered, clicks.asked.load(), clicks.worst);
}

long long FiledFrames(const TRxMonitor& m) {
  long long sum = 0;
  for (int i = 0; i < m.RxCount; ++i) sum += m.RxTable[i].Count;
  return sum;
}

// What the window must manage: lines per second sustained with nothing lost,
// and a click answered within the time a user still takes as prompt.
constexpr double FloorLinesPerSec = 40000;
constexpr double FloorClickMs = 250;
// A paced flood must be kept up with: this share of its rate at least.
constexpr double FloorPacedShare = 0.95;
// Logging must not make the window stutter nor cost more than a small share
// of a core at 40,000 lines a second. Its cost is what a logged run's
// user-interface thread spends per line beyond an unlogged run at the same
// pace.
constexpr double CeilingLoggedTickMs = 30;
constexpr double CeilingLoggingCpuMsPer1000 = 1.0;

// The Signals run: signals per flood message, and how many are plotted.
constexpr int DbcSignalsPerMessage = 8;
constexpr int PlottedSignals = 8;

// A DBC for the flood (sim_bus.h): per identifier its sequence, index,
// marker and check byte, and four more views of the same bytes (bytes,
// Motorola, scaled, signed), so every frame decodes eight signals.
std::string FloodDbc(int ids) {
  std::string text = "VERSION \"\"\nBU_: Sim\n";
  for (int i = 0; i < ids; ++i) {
    bool ext = false;
    const uint32_t id = FloodId(i, &ext);
    const std::string n = std::to_string(i);
    text += "BO_ " + std::to_string(ext ? (id | 0x80000000u) : id) + " Flood" + n + ": 8 Sim\n";
    text += " SG_ Seq : 0|32@1+ (1,0) [0|0] \"\" Sim\n";
    text += " SG_ Index : 32|16@1+ (1,0) [0|0] \"\" Sim\n";
    text += " SG_ Marker : 48|8@1+ (1,0) [0|0] \"\" Sim\n";
    text += " SG_ Check : 56|8@1+ (1,0) [0|0] \"\" Sim\n";
    text += " SG_ SeqLow : 0|8@1+ (1,0) [0|0] \"\" Sim\n";
    text += " SG_ SeqMotorola : 7|16@0+ (1,0) [0|0] \"\" Sim\n";
    text += " SG_ SeqScaled : 0|16@1+ (0.1,-5) [0|0] \"u\" Sim\n";
    text += " SG_ SeqSigned : 8|12@1- (1,0) [0|0] \"\" Sim\n";
  }
  return text;
}

struct Options {
  double seconds = 60;
  double logSeconds = -1;  // same as seconds
  double dbcSeconds = -1;  // same as seconds
  int ids = 100;
  int rate = 40000;                // lines per second of the paced runs; 0 = skip them
  double recordSeconds = 20;       // the flood recorded; 0 = skip
  double traceSeconds = -1;        // the Trace tab in view; same as seconds
  long offlineFrames = 1'000'000;  // frames opened offline; 0 = skip
  std::string format = "blf";      // of the recordings
  bool fd = false;                 // the FD flood (64-byte frames) on an FD connection
};

// The recordings' floor: a million frames opened offline within this time.
constexpr double CeilingOfflineSeconds = 5;

struct RunResult {
  bool ok = false;         // the floors of every run
  double uiMsPer1000 = 0;  // user-interface thread CPU per 1000 lines
  double longestTickMs = 0;
  double longestTickCpuMs = 0;
  double slowestSecond = 0;  // lines per second in the slowest 1 s sample
  bool whole = false;        // nothing lost
};

// What the first run (the received grid in view, the unpaced flood) aims
// at: user-interface CPU per line filed, and lines per second in every
// one-second sample. Printed beside the figures; the floors above decide
// the exit status, since a shared machine may not give the flood its core.
constexpr double GoalUiUsPerLine = 0.7;
constexpr double GoalLinesPerSecond = 1'000'000;

// rate 0: the simulator's unpaced flood, as fast as the pseudo-terminal
// takes it.
// withDbc: the Signals tab in view with FloodDbc open and PlottedSignals
// in the plot window (the console run's switches otherwise). recordTo: the
// flood is recorded into this file as well.
RunResult RunOnce(const Options& o, bool consoleInView, bool logFrames, double seconds, int rate,
                  bool withDbc = false, const QString& recordTo = QString(),
                  bool traceInView = false) {
  std::printf("\n== \"Display\" on, %s in view, %s, %d identifiers, %s%s, %.0f s%s ==\n",
              traceInView     ? "Trace tab"
              : withDbc       ? "Signals tab (a DBC of every flood frame, 8 plotted)"
              : consoleInView ? "console"
                              : "grid",
              logFrames ? "\"CAN messages\" logged" : "console logging off", o.ids,
              rate ? (std::to_string(rate) + " lines/s").c_str() : "unpaced",
              o.fd ? " FD flood (64 bytes, BRS)" : "", seconds,
              recordTo.isEmpty() ? "" : ", recorded");

  SimConfig cfg;
  cfg.profile = SimProfile::Flood;
  cfg.floodIds = o.ids;
  cfg.floodPaced = false;
  cfg.floodRate = rate;
  cfg.fd = o.fd;
  cfg.floodFd = o.fd;
  cfg.blocks.clear();
  AdapterSim sim(cfg);
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return {};
  }

  // The window keeps its transmit table in a scratch folder, never the user's.
  QTemporaryDir configDir;
  qputenv("ZORVAN_CONFIG_DIR", QFile::encodeName(configDir.path()));
  TAppState state;
  TffOptions wo;
  wo.extraPorts = {sim.SlavePath()};
  wo.keys = std::make_unique<MemoryKeyTree>();
  auto prompts = std::make_shared<PromptLog>();
  prompts->printErrors = true;
  wo.prompts = std::make_unique<TFakePrompts>(prompts);
  const QString dbcPath = configDir.filePath(QStringLiteral("flood.dbc"));
  if (withDbc) {
    QFile f(dbcPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::fromStdString(FloodDbc(o.ids))) < 0)
      return {};
    prompts->openNames << dbcPath;
  }
  auto ff = std::make_unique<Tff>(state, std::move(wo));
  TSignalsTab* signalsTab = ff->findChild<TSignalsTab*>(QStringLiteral("tabSignals"));
  if (withDbc) {
    ff->findChild<QTabWidget*>(QStringLiteral("TS"))->setCurrentWidget(signalsTab);
    signalsTab->btOpenDbcClick();
    if (signalsTab->DbcPath() != dbcPath) {
      std::fprintf(stderr, "the flood's DBC did not open\n");
      return {};
    }
  }
  if (consoleInView) {
    ff->findChild<QTabWidget*>(QStringLiteral("TS"))
        ->setCurrentWidget(ff->findChild<QWidget*>(QStringLiteral("tabCOM")));
  }
  auto* traceTab = ff->findChild<TTraceTab*>(QStringLiteral("tabTrace"));
  if (traceInView) ff->findChild<QTabWidget*>(QStringLiteral("TS"))->setCurrentWidget(traceTab);
  const uint64_t traced0 = traceTab->Store().End();
  ff->show();
  (void)QTest::qWaitForWindowExposed(ff.get());
  ff->findChild<QCheckBox*>(QStringLiteral("cb_RxEn"))->setChecked(true);
  ff->findChild<QCheckBox*>(QStringLiteral("cbDyCanrx"))->setChecked(logFrames);
  // Frames only: every console line is then one filed frame, so the console
  // can be checked against the rows' counts.
  ff->findChild<QCheckBox*>(QStringLiteral("cbDyCOMrx"))->setChecked(!logFrames);

  auto* ports = ff->findChild<QListWidget*>(QStringLiteral("lbCOMs"));
  const auto items = ports->findItems(QString::fromStdString(sim.SlavePath()), Qt::MatchContains);
  if (items.isEmpty()) {
    std::fprintf(stderr, "the simulator's port is not in the list\n");
    return {};
  }
  ports->setCurrentItem(items.first());
  ff->findChild<QCheckBox*>(QStringLiteral("cbCanFd"))->setChecked(o.fd);
  ff->btConnectClick();
  if (!ff->Connected()) return {};
  if (o.fd && !state.conn.SpeaksFd()) {
    std::fprintf(stderr, "the connection did not take CAN FD\n");
    return {};
  }
  auto* tracePanel = ff->findChild<TTracePanel*>(QStringLiteral("tracePanel"));
  if (!recordTo.isEmpty()) {
    prompts->saveNames << recordTo;
    tracePanel->btRecordClick();
    if (!tracePanel->Recorder().Recording()) {
      std::fprintf(stderr, "the recording did not start\n");
      return {};
    }
  }
  // The replies to the connect commands and the flood's start.
  if (!QTest::qWaitFor([&] { return state.monitor.RxCount == o.ids; }, 5000)) {
    std::fprintf(stderr, "the flood did not show all %d identifiers (%d rows)\n", o.ids,
                 state.monitor.RxCount);
  }
  if (withDbc) {
    // The sequence of the first messages by name into the plot.
    QAbstractItemModel* rows = ff->findChild<QTableView*>(QStringLiteral("tvSignals"))->model();
    const int want = std::min(o.ids, PlottedSignals);
    (void)QTest::qWaitFor([&] { return rows->rowCount() >= o.ids * DbcSignalsPerMessage; }, 5000);
    int plotted = 0;
    for (int r = 0; r < rows->rowCount() && plotted < want; ++r) {
      if (rows->index(r, SigColSignal).data().toString() != QStringLiteral("Seq")) continue;
      rows->setData(rows->index(r, SigColPlot), Qt::Checked, Qt::CheckStateRole);
      ++plotted;
    }
    TPlotWindow* plot = signalsTab->PlotWindow();
    if (plotted != want || !plot || plot->Signals().Size() != static_cast<size_t>(want)) {
      std::fprintf(stderr, "the plot did not take %d signals\n", want);
      return {};
    }
  }

  TickTimer ticks(ff->findChild<QTimer*>(QStringLiteral("Timer1")));
  LoopProbe probe;
  ClickProbe clicks(*ff);

  const long long filed0 = FiledFrames(state.monitor);
  const double cpu0 = ProcessCpuSeconds();
  const double uiCpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto t0 = Clock::now();
  // Per-second figures, from the wall time each sample was really taken.
  double worstSecond = 1e18;
  long long lastFiled = filed0;
  auto lastAt = t0;
  const auto end = t0 + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    QTest::qWait(1000);
    const auto now = Clock::now();
    const long long filed = FiledFrames(state.monitor);
    worstSecond = std::min(worstSecond, static_cast<double>(filed - lastFiled) /
                                            std::chrono::duration<double>(now - lastAt).count());
    lastFiled = filed;
    lastAt = now;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const long long lines = FiledFrames(state.monitor) - filed0;
  const double cpu = ProcessCpuSeconds() - cpu0;
  const double uiCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - uiCpu0;
  clicks.Stop();
  QTest::qWait(50);  // the last queued click

  // Stop the flood, let the bus fall silent and the window drain.
  sim.SetTraffic(false);
  QTest::qWait(100);
  const auto sent = [&] { return static_cast<long long>(sim.Counters().framesToHost); };
  (void)QTest::qWaitFor([&] { return FiledFrames(state.monitor) == sent(); }, 10000);
  QTest::qWait(100);
  const long long filed = FiledFrames(state.monitor);
  const long long lost = sent() - filed;

  // Each row's latest frame carries its own sequence number: with nothing
  // lost or doubled it is the row's count less one.
  int badRows = 0;
  for (int i = 0; i < state.monitor.RxCount; ++i) {
    const T_CANMSG& m = state.monitor.RxTable[i];
    uint32_t seq = 0;
    if (!CheckFloodFrame(m, &seq) || static_cast<long long>(seq) + 1 != m.Count) ++badRows;
  }
  const TConsoleLines& console = ff->findChild<TConsoleView*>(QStringLiteral("me1"))->Lines();
  const bool consoleEmpty = console.Count() == 1 && console.Line(0).empty();
  const long long consoleLines =
      static_cast<long long>(console.Dropped()) + (consoleEmpty ? 0 : console.Count());
  const long long consoleHeld = static_cast<long long>(console.Count());
  // Logged: every filed frame is one console line.
  const long long consoleLost = logFrames ? filed - consoleLines : 0;
  // Recorded: every frame filed since the recording began is in the file.
  long long recordLost = 0;
  if (!recordTo.isEmpty()) {
    tracePanel->btRecordClick();  // "Stop"
    std::string why;
    auto reader = TraceReader::Open(recordTo.toStdString(), &why);
    long long recorded = 0;
    CanFrame f;
    TraceRead r = TraceRead::Failed;
    while (reader && (r = reader->Next(f)) == TraceRead::Frame) ++recorded;
    recordLost = filed - recorded;
    std::printf("recording              %lld frames in %s (%.1f MiB), read back %s\n", recorded,
                recordTo.toLocal8Bit().constData(),
                static_cast<double>(QFileInfo(recordTo).size()) / (1 << 20),
                r == TraceRead::End ? "whole" : "NOT whole");
    if (r != TraceRead::End) recordLost = std::max(recordLost, 1LL);
  }
  // The trace: every frame filed since the start is in it, and the view
  // has taken them all in.
  long long traceLost = 0;
  if (traceInView) {
    traceTab->Refresh();
    const long long traced = static_cast<long long>(traceTab->Store().End() - traced0);
    traceLost = filed - traced;
    std::printf("trace                  %lld frames traced, %llu held, %d rows in view%s\n", traced,
                static_cast<unsigned long long>(traceTab->Store().Size()), traceTab->Rows(),
                traceTab->FrameAtRow(traceTab->Rows() - 1) == traceTab->Store().End() - 1
                    ? ", the last one the newest"
                    : ", NOT up to the newest");
    if (traceTab->FrameAtRow(traceTab->Rows() - 1) != traceTab->Store().End() - 1)
      traceLost = std::max(traceLost, 1LL);
  }
  ff->btDisconnectClick();
  if (withDbc) {
    const int rows = ff->findChild<QTableView*>(QStringLiteral("tvSignals"))->model()->rowCount();
    uint64_t samples = 0;
    const TPlotSet& plotted = signalsTab->PlotWindow()->Signals();
    for (size_t i = 0; i < plotted.Size(); ++i) samples += plotted[i].series.Added();
    std::printf("Signals tab            %d rows, %zu signals plotted, %llu samples plotted\n", rows,
                plotted.Size(), static_cast<unsigned long long>(samples));
  }

  std::printf("lines filed            %lld in %.1f s\n", lines, wall);
  std::printf(
      "lines per second       %.0f sustained, %.0f in the slowest sample (samples 1 s "
      "apart or more)\n",
      lines / wall, worstSecond);
  PrintAnswering(ticks, probe, clicks);
  std::printf(
      "CPU per 1000 lines     %.3f ms process (simulator thread included), %.3f ms "
      "user-interface thread\n",
      lines ? cpu * 1e6 / static_cast<double>(lines) : 0.0,
      lines ? uiCpu * 1e6 / static_cast<double>(lines) : 0.0);
  std::printf("receive console        %lld lines logged, %lld held; peak memory %ld MiB\n",
              consoleLines, consoleHeld, MaxRssMiB());
  std::printf("simulator sent         %lld, dropped %llu\n", sent(),
              static_cast<unsigned long long>(sim.Counters().dropped));
  const bool whole =
      lost == 0 && badRows == 0 && consoleLost == 0 && recordLost == 0 && traceLost == 0;
  if (whole) {
    std::printf("loss check             OK\n");
  } else {
    std::printf(
        "loss check             LOST %lld (%d rows out of sequence), %lld console lines, %lld "
        "recorded, %lld traced\n",
        lost, badRows, consoleLost, recordLost, traceLost);
  }
  const double floor = rate ? FloorPacedShare * rate : FloorLinesPerSec;
  const bool fast = lines / wall >= floor;
  const bool answers = clicks.answered == clicks.asked.load() && clicks.worst <= FloorClickMs;
  std::printf("floor                  %s:%s%s%s\n", fast && whole && answers ? "MET" : "NOT MET",
              fast ? "" : " too slow;", whole ? "" : " lines lost;",
              answers ? "" : " the window does not answer in time;");
  ff.reset();
  sim.Stop();
  RunResult r;
  r.ok = fast && whole && answers;
  r.uiMsPer1000 = lines ? uiCpu * 1e6 / static_cast<double>(lines) : 0.0;
  r.longestTickMs = ticks.longest;
  r.longestTickCpuMs = ticks.longestCpu;
  r.slowestSecond = worstSecond;
  r.whole = whole;
  return r;
}

// A recording of `frames` frames on `ids` identifiers, 8 bytes each, 100 us
// apart, every seventh on CAN2, written with the project's own writer.
bool WriteRecording(const std::string& path, long frames, int ids) {
  std::string why;
  auto w = TraceWriter::Open(path, *TraceFormatFor(path), &why);
  if (!w) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
  }
  CanFrame f;
  f.len = 8;
  for (long i = 0; i < frames; ++i) {
    f.timeUs = 1'765'703'505'000'000 + i * 100;
    f.id = 0x100 + static_cast<uint32_t>(i % ids);
    f.chan = static_cast<uint8_t>(i % 7 == 0);
    for (int b = 0; b < 8; ++b) f.data[b] = static_cast<uint8_t>(i >> (b % 4 * 8));
    if (!w->Write(f)) break;
  }
  return w->Close(&why);
}

// A recording opened offline, as fast as possible: the time until its last
// frame is filed, the longest tick, and how long a click waits meanwhile.
bool RunOffline(const Options& o) {
  std::printf("\n== %ld frames opened offline (.%s), as fast as possible ==\n", o.offlineFrames,
              o.format.c_str());
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("offline.") + QString::fromStdString(o.format));
  const auto w0 = Clock::now();
  if (!WriteRecording(path.toStdString(), o.offlineFrames, o.ids)) return false;
  std::printf("written in             %.2f s\n", Ms(Clock::now() - w0) / 1000);

  QTemporaryDir configDir;
  qputenv("ZORVAN_CONFIG_DIR", QFile::encodeName(configDir.path()));
  TAppState state;
  TffOptions wo;
  wo.keys = std::make_unique<MemoryKeyTree>();
  auto prompts = std::make_shared<PromptLog>();
  prompts->printErrors = true;
  wo.prompts = std::make_unique<TFakePrompts>(prompts);
  auto ff = std::make_unique<Tff>(state, std::move(wo));
  ff->show();
  (void)QTest::qWaitForWindowExposed(ff.get());
  auto* panel = ff->findChild<TTracePanel*>(QStringLiteral("tracePanel"));
  panel->findChild<QComboBox*>(QStringLiteral("cbTraceSpeed"))->setCurrentIndex(0);  // fastest

  TickTimer ticks(ff->findChild<QTimer*>(QStringLiteral("Timer1")));
  LoopProbe probe;
  ClickProbe clicks(*ff);
  prompts->openNames << path;
  const double uiCpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto t0 = Clock::now();
  panel->btOpenTraceClick();
  const bool ended = QTest::qWaitFor(
      [&] { return panel->Player().GetState() != TOfflinePlayer::State::Playing; }, 120000);
  const double seconds = Ms(Clock::now() - t0) / 1000;
  const double uiCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - uiCpu0;
  clicks.Stop();
  QTest::qWait(50);
  const long long filed = FiledFrames(state.monitor);
  const bool whole = ended && filed == o.offlineFrames;
  std::printf("filed                  %lld of %ld frames in %.2f s (%.0f frames/s), %s\n", filed,
              o.offlineFrames, seconds, static_cast<double>(filed) / seconds,
              whole ? "all" : "NOT all");
  PrintAnswering(ticks, probe, clicks);
  std::printf("user-interface CPU     %.2f s; peak memory %ld MiB\n", uiCpu, MaxRssMiB());
  const bool fast = seconds <= CeilingOfflineSeconds;
  const bool answers = clicks.answered == clicks.asked.load() && clicks.worst <= FloorClickMs;
  std::printf("floor                  %s:%s%s%s\n", fast && whole && answers ? "MET" : "NOT MET",
              fast ? "" : " too slow;", whole ? "" : " frames missing;",
              answers ? "" : " the window does not answer in time;");
  panel->CloseOffline();
  ff.reset();
  return fast && whole && answers;
}

// A logged run against the unlogged run at the same pace.
bool CheckLogging(const char* pace, const RunResult& off, const RunResult& on) {
  const double cost = on.uiMsPer1000 - off.uiMsPer1000;
  const bool ok = on.longestTickMs <= CeilingLoggedTickMs && cost <= CeilingLoggingCpuMsPer1000;
  std::printf(
      "logging, %-13s longest tick %.1f ms (ceiling %.0f), %.3f ms CPU per 1000 lines "
      "(ceiling %.1f): %s\n",
      pace, on.longestTickMs, CeilingLoggedTickMs, cost, CeilingLoggingCpuMsPer1000,
      ok ? "MET" : "NOT MET");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const auto value = [&] {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", argv[i]);
        std::exit(2);
      }
      return std::atof(argv[++i]);
    };
    if (std::strcmp(argv[i], "--seconds") == 0) {
      o.seconds = value();
    } else if (std::strcmp(argv[i], "--log-seconds") == 0) {
      o.logSeconds = value();
    } else if (std::strcmp(argv[i], "--dbc-seconds") == 0) {
      o.dbcSeconds = value();
    } else if (std::strcmp(argv[i], "--ids") == 0) {
      o.ids = static_cast<int>(value());
    } else if (std::strcmp(argv[i], "--rate") == 0) {
      o.rate = static_cast<int>(value());
    } else if (std::strcmp(argv[i], "--record-seconds") == 0) {
      o.recordSeconds = value();
    } else if (std::strcmp(argv[i], "--trace-seconds") == 0) {
      o.traceSeconds = value();
    } else if (std::strcmp(argv[i], "--offline-frames") == 0) {
      o.offlineFrames = static_cast<long>(value());
    } else if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
      o.format = argv[++i];
    } else if (std::strcmp(argv[i], "--fd") == 0) {
      o.fd = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seconds N] [--log-seconds N] [--dbc-seconds N] [--ids N] "
                   "[--rate N] [--record-seconds N] [--trace-seconds N] [--offline-frames N] "
                   "[--format EXT] [--fd]\n",
                   argv[0]);
      return 2;
    }
  }
  if (o.logSeconds < 0) o.logSeconds = o.seconds;
  if (o.dbcSeconds < 0) o.dbcSeconds = o.seconds;
  if (o.traceSeconds < 0) o.traceSeconds = o.seconds;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  RunResult plain;
  if (o.seconds > 0) {
    plain = RunOnce(o, false, false, o.seconds, 0);
    const double us = plain.uiMsPer1000;  // ms per 1000 lines = us per line
    std::printf(
        "\ngrid, unpaced, goal:   %.3f us user-interface CPU per line (goal <= %.1f): %s; "
        "slowest 1 s sample %.0f lines/s with %s (goal >= %.0f, nothing lost): %s\n",
        us, GoalUiUsPerLine, us <= GoalUiUsPerLine ? "MET" : "NOT MET", plain.slowestSecond,
        plain.whole ? "nothing lost" : "LOSS", GoalLinesPerSecond,
        plain.slowestSecond >= GoalLinesPerSecond && plain.whole ? "MET" : "NOT MET");
  }
  bool ok = o.seconds <= 0 || plain.ok;
  if (o.fd && o.seconds > 0) {
    // The FD flood's lines are five times as long: what matters is that the
    // window files all of them without a stutter.
    const bool smooth = plain.longestTickMs <= CeilingLoggedTickMs;
    std::printf(
        "\nFD flood, grid:        longest tick %.1f ms (ceiling %.0f; the most CPU in one tick "
        "%.1f ms), %s: %s\n",
        plain.longestTickMs, CeilingLoggedTickMs, plain.longestTickCpuMs,
        plain.whole ? "nothing lost" : "LOSS", smooth && plain.whole ? "MET" : "NOT MET");
    ok = smooth && ok;
  }
  if (o.dbcSeconds > 0) {
    const RunResult dbc = RunOnce(o, false, false, o.dbcSeconds, 0, true);
    const bool kept = dbc.ok && dbc.longestTickMs <= CeilingLoggedTickMs;
    std::printf(
        "\nsignals, unpaced:      longest tick %.1f ms (ceiling %.0f; without a DBC %.1f ms), "
        "%.3f ms CPU per 1000 lines (without %.3f): %s\n",
        dbc.longestTickMs, CeilingLoggedTickMs, plain.longestTickMs, dbc.uiMsPer1000,
        plain.uiMsPer1000, kept ? "MET" : "NOT MET");
    ok = kept && ok;
  }
  if (o.logSeconds > 0) {
    const RunResult off = RunOnce(o, true, false, o.logSeconds, 0);
    const RunResult on = RunOnce(o, true, true, o.logSeconds, 0);
    ok = off.ok && on.ok && ok;
    RunResult pacedOff, pacedOn;
    if (o.rate > 0) {
      pacedOff = RunOnce(o, true, false, o.logSeconds, o.rate);
      pacedOn = RunOnce(o, true, true, o.logSeconds, o.rate);
      ok = pacedOff.ok && pacedOn.ok && ok;
    }
    std::printf("\n");
    ok = CheckLogging("unpaced:", off, on) && ok;
    if (o.rate > 0) {
      const std::string pace = std::to_string(o.rate) + "/s:";
      ok = CheckLogging(pace.c_str(), pacedOff, pacedOn) && ok;
    }
  }
  if (o.recordSeconds > 0) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("flood.") + QString::fromStdString(o.format));
    ok = RunOnce(o, false, false, o.recordSeconds, 0, false, file).ok && ok;
  }
  if (o.traceSeconds > 0) {
    const RunResult trace = RunOnce(o, false, false, o.traceSeconds, 0, false, QString(), true);
    const bool kept = trace.ok && trace.longestTickMs <= CeilingLoggedTickMs;
    std::printf(
        "\ntrace, unpaced:        longest tick %.1f ms (ceiling %.0f; grid only %.1f ms), %s, "
        "%.3f ms CPU per 1000 lines (grid only %.3f): %s\n",
        trace.longestTickMs, CeilingLoggedTickMs, plain.longestTickMs,
        trace.whole ? "nothing lost" : "LOSS", trace.uiMsPer1000, plain.uiMsPer1000,
        kept ? "MET" : "NOT MET");
    ok = kept && ok;
  }
  if (o.offlineFrames > 0) ok = RunOffline(o) && ok;
  return ok ? 0 : 1;
}
