// The cyclic sender against the simulator, through the real serial port:
// (a) 16 cyclic lines with periods from 1 ms to 1000 ms; per period the
// lateness of each send (p50, p99, max), the sends against the sends due,
// and the worker thread's share of one core; (b) "Transmit"-style sends
// (SendMsg under TxLock) per second into the simulator. Build with the
// release preset.
//
//   tx_timing [seconds]      (default 60)
//
// What is due comes from the cyclic rule itself: the tick of every pass the
// worker made is recorded, and the rule is walked again over those ticks.
// Each send the walk makes is due at the start of the millisecond after its
// due tick; its lateness runs from there to the moment the simulator read
// its line (and, apart from the pseudo-terminal's delivery, to the moment
// it was written to the port). Drift is the sends that arrived against the
// sends the walk makes: a missing or doubled send shows there. A line the
// rule restarts (found more than two periods late) leaves its first phase;
// the sends that phase loses are shown apart, with the gaps between passes
// that caused them and, for comparison, the gaps of a bare thread that does
// nothing but wake at every millisecond meanwhile.
#include <dirent.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/clock.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "link/serial_backend.h"
#include "sim/adapter_sim.h"
#include "transmit/tx_table.h"
#include "transmit/tx_thread.h"

namespace {

using namespace std::chrono;

constexpr int Periods[] = {1, 2, 3, 5, 7, 10, 15, 20, 30, 50, 75, 100, 200, 300, 500, 1000};
constexpr int LineCount = static_cast<int>(std::size(Periods));
constexpr uint32_t FirstId = 0x100;
// Goals: the 1 ms line within half a millisecond of its slot at the 99th
// percentile, at the simulator.
constexpr int GoalPeriodMs = 1;
constexpr double GoalP99Ms = 0.5;
constexpr double GoalCpuShare = 0.03;

int64_t SteadyNowNs() {
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// CPU time (user + system) of the thread called name in this process, in
// seconds; negative when there is none.
double ThreadCpuSeconds(const char* name) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  double seconds = -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(base + "/comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(base + "/stat"), stat);
    // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int f = 3; f <= 15 && in >> field; ++f) {
      if (f == 14) utime = std::stoull(field);
      if (f == 15) stime = std::stoull(field);
    }
    seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  closedir(dir);
  return seconds;
}

// The system's serial backend, with the moment of each frame line's write
// noted: lateness at the port, apart from the pseudo-terminal's own delivery.
class TimedBackend final : public ISerialBackend {
 public:
  explicit TimedBackend(size_t expected) : inner_(MakeSystemSerialBackend()) {
    writes_.reserve(expected);
  }
  bool Open(std::string_view name) override { return inner_->Open(name); }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  // Called under the port's SendLock: one writer at a time.
  WriteResult Write(const void* data, size_t n) override {
    const char* p = static_cast<const char*>(data);
    if (n > 4 && p[0] == 't' && writes_.size() < writes_.capacity()) {
      writes_.push_back(
          {static_cast<uint32_t>(std::strtoul(std::string(p + 1, 3).c_str(), nullptr, 16)),
           SteadyNowNs()});
    }
    return inner_->Write(data, n);
  }
  bool Stalled() const override { return inner_->Stalled(); }
  size_t BytesWaiting() override { return inner_->BytesWaiting(); }
  size_t Read(void* data, size_t n) override { return inner_->Read(data, n); }
  int LastError() const override { return inner_->LastError(); }
  std::string LastErrorText() const override { return inner_->LastErrorText(); }
  bool DeviceGone() const override { return inner_->DeviceGone(); }
  intptr_t Handle() const override { return inner_->Handle(); }

  struct Sent {
    uint32_t id;
    int64_t ns;
  };
  // Read only once the sender is suspended.
  const std::vector<Sent>& Writes() const { return writes_; }

 private:
  std::unique_ptr<ISerialBackend> inner_;
  std::vector<Sent> writes_;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// The worker's clock: the steady clock, with the tick of every pass noted.
// Only the worker reads it, once per pass (TxScan reads the clock once).
class PassClock final : public IClock {
 public:
  explicit PassClock(size_t expected) { ticks_.reserve(expected); }
  Tick Now() const override {
    const Tick t = steady_.Now();
    if (ticks_.size() < ticks_.capacity()) {
      ticks_.push_back(t);
    } else {
      overflow_ = true;
    }
    return t;
  }
  void SleepMs(int ms) override { steady_.SleepMs(ms); }
  void SleepPastNextTick() override { steady_.SleepPastNextTick(); }
  // Read only once the worker is suspended.
  const std::vector<Tick>& Ticks() const { return ticks_; }
  bool Overflow() const { return overflow_; }

 private:
  SteadyClock steady_;
  mutable std::vector<Tick> ticks_;
  mutable bool overflow_ = false;
};

struct Host {
  Host(SimConfig cfg, std::unique_ptr<ISerialBackend> serial, size_t passes = 0)
      : sim(std::move(cfg)),
        passClock(passes),
        backend(std::move(serial)),
        port(*backend, clock),
        tx(port, clock, twoChannels),
        worker(tx, passClock, rx.AdapterBusy, enabled) {
    std::string error;
    if (!sim.Start(&error)) {
      std::fprintf(stderr, "simulator: %s\n", error.c_str());
      std::exit(1);
    }
    rx.Attach(&port);
    port.OpenPort(sim.SlavePath());
    if (!port.IsOpen()) {
      std::fprintf(stderr, "%s: %s\n", sim.SlavePath().c_str(), port.OpenErrorText().c_str());
      std::exit(1);
    }
    for (const char* line : {"C", "S8", "O"}) port.SendLine(line);
    Drain(100);
  }
  // What the poll loop does with the adapter's replies: read them, which
  // also follows XON/XOFF into AdapterBusy.
  void Drain(int ms) {
    const auto end = steady_clock::now() + milliseconds(ms);
    do {
      while (!rx.GetStr().empty()) {
      }
      port.DeliverTxNotes();
      std::this_thread::sleep_for(milliseconds(10));
    } while (steady_clock::now() < end);
  }

  AdapterSim sim;
  SteadyClock clock;
  PassClock passClock;
  std::unique_ptr<ISerialBackend> backend;
  std::atomic<bool> twoChannels{false}, enabled{true};
  t_RXCOM rx;
  TComPort port;
  TTransmit tx;
  TRxThread worker;
};

T_CANMSG Frame(uint32_t id, int32_t period) {
  T_CANMSG m;
  m.ID = id;
  m.DLC = 8;
  for (int i = 0; i < 8; ++i) m.Data[i] = static_cast<uint8_t>(id + i);
  m.Period = period;
  m.TxOn = 1;
  return m;
}

// A thread that only wakes at every millisecond, as the worker does, half
// a millisecond apart from it: how long the machine itself keeps a waiting
// thread from running.
class ReferenceThread {
 public:
  explicit ReferenceThread(size_t expected) {
    wakes_.reserve(expected);
    lateMs_.reserve(expected);
    thread_ = std::thread([this] {
#ifdef __linux__
      prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
      while (!stop_.load()) {
        const auto next = time_point_cast<milliseconds>(steady_clock::now()) + milliseconds(1) +
                          microseconds(500);
        std::this_thread::sleep_until(next);
        if (wakes_.size() == wakes_.capacity()) continue;
        lateMs_.push_back(duration<double, std::milli>(steady_clock::now() - next).count());
        wakes_.push_back(clock_.Now());
      }
    });
  }
  ~ReferenceThread() {
    Stop();
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Read once stopped.
  const std::vector<Tick>& Wakes() const {
    return wakes_;
  }
  // How late each wake-up came after the instant it slept to.
  const std::vector<double>& LateMs() const {
    return lateMs_;
  }

 private:
  SteadyClock clock_;
  std::vector<Tick> wakes_;
  std::vector<double> lateMs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Gaps between successive ticks of a thread's wake-ups.
struct Gaps {
  int64_t atLeast3 = 0;  // what restarts a 1 ms line
  int64_t atLeast5 = 0;
  int64_t longest = 0;
};

Gaps GapsOf(const std::vector<Tick>& ticks) {
  Gaps g;
  for (size_t k = 1; k < ticks.size(); ++k) {
    const int64_t d = TickDiff(ticks[k], ticks[k - 1]);
    g.atLeast3 += d >= 3;
    g.atLeast5 += d >= 5;
    g.longest = std::max(g.longest, d);
  }
  return g;
}

// The cyclic rule walked over the worker's pass ticks for one line, in
// steady milliseconds: when each send was due, and how often it restarted.
struct Walk {
  std::vector<int64_t> dueNs;  // start of the millisecond after the due tick
  int64_t restarts = 0;
  int64_t restartsAfterGap = 0;  // after a gap between passes of over two periods
};

// The worker's own rule (TxPhaseStep) on ticks; the walk keeps the steady
// milliseconds alongside.
Walk WalkRule(int64_t dueMs, int32_t period, const std::vector<int64_t>& passMs) {
  Walk w;
  T_CANMSG line;
  line.Time = static_cast<Tick>(dueMs);
  line.Period = period;
  for (size_t k = 0; k < passMs.size(); ++k) {
    const int64_t now = passMs[k];
    const Tick due = line.Time;
    const TxDue step = TxPhaseStep(line, static_cast<Tick>(now));
    if (step == TxDue::NotDue) continue;
    w.dueNs.push_back((now - TickDiff(static_cast<Tick>(now), due) + 1) * 1'000'000);
    if (step == TxDue::Restarted) {
      ++w.restarts;
      if (k > 0 && now - passMs[k - 1] > 2 * int64_t{period}) ++w.restartsAfterGap;
    }
  }
  return w;
}

struct Lateness {
  double p50 = 0, p99 = 0, max = 0;
};

Lateness LatenessOf(const std::vector<double>& ms) {
  Lateness l;
  if (ms.empty()) return l;
  l.p50 = Percentile(ms, 0.5);
  l.p99 = Percentile(ms, 0.99);
  l.max = *std::max_element(ms.begin(), ms.end());
  return l;
}

bool Cyclic(double seconds) {
  SimConfig cfg;
  cfg.profile = SimProfile::Quiet;
  cfg.blocks.clear();
  // Room for every write of the run (about 2,500 frames a second) and for
  // every pass (one a millisecond, and the passes that catch up).
  auto timed = std::make_unique<TimedBackend>(static_cast<size_t>(seconds * 3000) + 10000);
  TimedBackend& written = *timed;
  Host h(cfg, std::move(timed), static_cast<size_t>(seconds * 4000) + 10000);
  h.tx.TxTable.Create();
  // Steady milliseconds from ticks: the run is far shorter than a wrap.
  const int64_t baseMs = SteadyNowNs() / 1'000'000;
  const Tick baseTick = h.clock.Now();
  auto msOf = [&](Tick t) { return baseMs + TickDiff(t, baseTick); };
  int64_t dueMs[LineCount];
  for (int i = 0; i < LineCount; ++i) {
    h.tx.EditMsg = Frame(FirstId + static_cast<uint32_t>(i), Periods[i]);
    h.tx.btCopyTxClick();
    dueMs[i] = msOf(h.tx.TxTable.Lines[i].Time);
  }
  h.sim.ClearHostFrames();
  ReferenceThread reference(static_cast<size_t>(seconds * 1000) + 10000);
  h.worker.Resume();
  const double cpu0 = ThreadCpuSeconds(TxThreadName);
  const int64_t t0 = SteadyNowNs();
  h.Drain(static_cast<int>(seconds * 1000));
  const int64_t stopNs = SteadyNowNs();
  const double cpu1 = ThreadCpuSeconds(TxThreadName);
  h.worker.Suspend();
  reference.Stop();
  h.Drain(300);  // the last lines reach the simulator
  if (h.passClock.Overflow()) {
    std::fprintf(stderr, "tx_timing: more passes than room to note them\n");
    std::exit(1);
  }

  std::vector<int64_t> passMs;
  for (Tick t : h.passClock.Ticks()) passMs.push_back(msOf(t));
  std::vector<std::vector<int64_t>> arrivals(LineCount), writes(LineCount);
  for (const SimHostFrame& f : h.sim.HostFrames()) {
    const int i = static_cast<int>(f.msg.ID - FirstId);
    if (i >= 0 && i < LineCount) arrivals[i].push_back(h.sim.StartSteadyNs() + f.arrivalNs);
  }
  for (const TimedBackend::Sent& w : written.Writes()) {
    const int i = static_cast<int>(w.id - FirstId);
    if (i >= 0 && i < LineCount) writes[i].push_back(w.ns);
  }
  const int64_t lastPassMs = passMs.empty() ? baseMs : passMs.back();

  std::printf("(a) 16 cyclic lines for %.0f s through the port into the simulator\n", seconds);
  std::printf(
      "                                            | lateness at the simulator | at the port\n");
  std::printf(
      "  period   sends     due  drift  restarts lost |  p50 ms   p99 ms   max ms |  p50 ms   "
      "p99 ms\n");
  bool noDrift = true;
  int64_t restarts = 0, restartsAfterGap = 0;
  std::vector<double> all, allPort, delivery;
  Lateness goalLine, goalLinePort;
  for (int i = 0; i < LineCount; ++i) {
    const Walk w = WalkRule(dueMs[i], Periods[i], passMs);
    std::vector<double> late, portLate;
    for (size_t k = 0; k < arrivals[i].size() && k < w.dueNs.size(); ++k) {
      late.push_back(static_cast<double>(arrivals[i][k] - w.dueNs[k]) / 1e6);
    }
    for (size_t k = 0; k < writes[i].size() && k < w.dueNs.size(); ++k) {
      portLate.push_back(static_cast<double>(writes[i][k] - w.dueNs[k]) / 1e6);
    }
    for (size_t k = 0; k < writes[i].size() && k < arrivals[i].size(); ++k) {
      delivery.push_back(static_cast<double>(arrivals[i][k] - writes[i][k]) / 1e6);
    }
    all.insert(all.end(), late.begin(), late.end());
    allPort.insert(allPort.end(), portLate.begin(), portLate.end());
    const int64_t sends = static_cast<int64_t>(arrivals[i].size());
    const int64_t due = static_cast<int64_t>(w.dueNs.size());
    // What the first phase alone would have had by the last pass.
    const int64_t firstPhase =
        lastPassMs > dueMs[i] ? (lastPassMs - dueMs[i] - 1) / Periods[i] + 1 : 0;
    noDrift = noDrift && sends == due;
    restarts += w.restarts;
    restartsAfterGap += w.restartsAfterGap;
    const Lateness a = LatenessOf(late), p = LatenessOf(portLate);
    if (Periods[i] == GoalPeriodMs) {
      goalLine = a;
      goalLinePort = p;
    }
    std::printf("  %6d %7lld %7lld %6lld %9lld %4lld | %7.3f %8.3f %8.3f | %7.3f %8.3f%s\n",
                Periods[i], static_cast<long long>(sends), static_cast<long long>(due),
                static_cast<long long>(sends - due), static_cast<long long>(w.restarts),
                static_cast<long long>(firstPhase - due), a.p50, a.p99, a.max, p.p50, p.p99,
                sends == due ? "" : "  <- drift");
  }
  const Lateness a = LatenessOf(all), p = LatenessOf(allPort), d = LatenessOf(delivery);
  const double wall = static_cast<double>(stopNs - t0) / 1e9;
  const double share = (cpu1 - cpu0) / wall;
  const Gaps passGaps = GapsOf(h.passClock.Ticks()), refGaps = GapsOf(reference.Wakes());
  const Lateness r = LatenessOf(reference.LateMs());
  const SimCounters c = h.sim.Counters();
  int64_t catchUps = 0;
  for (size_t k = 1; k < passMs.size(); ++k) catchUps += passMs[k] == passMs[k - 1];
  std::printf(
      "  the %d ms line: lateness p99 %.3f ms (goal at most %.1f ms), at the port %.3f ms\n",
      GoalPeriodMs, goalLine.p99, GoalP99Ms, goalLinePort.p99);
  std::printf("  all     lateness p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", a.p50, a.p99, a.max);
  std::printf("          at the port p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", p.p50, p.p99, p.max);
  std::printf("          the pseudo-terminal's delivery p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
              d.p50, d.p99, d.max);
  std::printf(
      "  passes %zu, %lld of them at once to catch up; gaps between passes of 3 ms or more: "
      "%lld, of 5 ms or more: %lld, longest %lld ms\n",
      passMs.size(), static_cast<long long>(catchUps), static_cast<long long>(passGaps.atLeast3),
      static_cast<long long>(passGaps.atLeast5), static_cast<long long>(passGaps.longest));
  std::printf(
      "  a bare thread waking every millisecond meanwhile: late p50 %.3f ms  p99 %.3f ms  "
      "max %.3f ms;\n    gaps of 3 ms or more: %lld, of 5 ms or more: %lld, longest %lld ms\n",
      r.p50, r.p99, r.max, static_cast<long long>(refGaps.atLeast3),
      static_cast<long long>(refGaps.atLeast5), static_cast<long long>(refGaps.longest));
  std::printf(
      "  restarts %lld: %lld right after a gap between passes of over two periods, the "
      "others after a shorter gap while the line was still catching up\n",
      static_cast<long long>(restarts), static_cast<long long>(restartsAfterGap));
  std::printf("  worker thread CPU %.2f %% of one core (goal < %.0f %%)\n", 100 * share,
              100 * GoalCpuShare);
  std::printf("  simulator: %llu frames accepted, %llu refused, %llu XOFF\n",
              static_cast<unsigned long long>(c.framesFromHost),
              static_cast<unsigned long long>(c.refused), static_cast<unsigned long long>(c.xoffs));
  const bool p99Ok = goalLine.p99 <= GoalP99Ms, cpuOk = share < GoalCpuShare;
  std::printf(
      "  goals: the %d ms line's lateness p99 %s; every due send made once (no drift) %s; CPU %s\n",
      GoalPeriodMs, p99Ok ? "met" : "NOT met", noDrift ? "met" : "NOT met",
      cpuOk ? "met" : "NOT met");
  return p99Ok && noDrift && cpuOk;
}

void Transmit(double seconds) {
  SimConfig cfg;
  cfg.profile = SimProfile::Quiet;
  cfg.blocks.clear();
  Host h(cfg, MakeSystemSerialBackend());
  h.tx.EditMsg = Frame(0x123, 100);
  h.tx.EditMsg.TxOn = 0;
  h.tx.btCopyTxClick();
  T_TXLINE& line = h.tx.TxTable.Lines[0];
  // The simulator's replies are read on another thread meanwhile, as the
  // poll loop would, so its output never backs up.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      while (!h.rx.GetStr().empty()) {
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  const auto end = steady_clock::now() + duration<double>(seconds);
  uint64_t sent = 0;
  const auto t0 = steady_clock::now();
  while (steady_clock::now() < end) {
    for (int i = 0; i < 100; ++i) {
      TxLockGuard lock(h.tx.TxLock);
      h.tx.SendMsg(line);
    }
    sent += 100;
  }
  const double wall = duration<double>(steady_clock::now() - t0).count();
  stop = true;
  reader.join();
  h.Drain(200);
  const SimCounters c = h.sim.Counters();
  std::printf(
      "(b) \"Transmit\"-style sends for %.0f s: %.0f frames/s through the port "
      "(%llu sent; simulator accepted %llu, refused %llu when its queue was full)\n",
      seconds, static_cast<double>(sent) / wall, static_cast<unsigned long long>(sent),
      static_cast<unsigned long long>(c.framesFromHost),
      static_cast<unsigned long long>(c.refused));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: tx_timing [seconds]\n");
    return 2;
  }
  const bool ok = Cyclic(seconds);
  Transmit(std::min(seconds, 5.0));
  std::printf("%s\n", ok ? "goals met" : "goals NOT met");
  return ok ? 0 : 1;
}
