// The cyclic sender against the simulator, through the real serial port:
// (a) 16 cyclic lines with periods from 1 ms to 1000 ms; per period the
// lateness of each send against its ideal schedule (p50, p99, max), the
// sends against the sends due, and the worker thread's share of one core;
// (b) "Transmit"-style sends (SendMsg under TxLock) per second into the
// simulator. Build with the release preset.
//
//   tx_timing [seconds]      (default 60)
//
// A line stored with due tick T is due once the tick passes T, that is
// from the start of millisecond T + 1: its k-th send is ideally at the start
// of millisecond T + 1 + k * period. Lateness is measured from there to the
// moment the simulator read the frame's line.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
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
// The last sends before the stop may not have been made yet: instants this
// close to it count neither as due nor as missed.
constexpr int64_t StopGraceNs = 2'000'000;
// Goals.
constexpr double GoalP99Ms = 1.5;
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

struct Host {
  Host(SimConfig cfg, std::unique_ptr<ISerialBackend> serial)
      : sim(std::move(cfg)),
        backend(std::move(serial)),
        port(*backend, clock),
        tx(port, clock, twoChannels),
        worker(tx, clock, rx.AdapterBusy, enabled) {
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

bool Cyclic(double seconds) {
  SimConfig cfg;
  cfg.profile = SimProfile::Quiet;
  cfg.blocks.clear();
  // Room for every write of the run: about 2,500 frames a second.
  auto timed = std::make_unique<TimedBackend>(static_cast<size_t>(seconds * 3000) + 10000);
  TimedBackend& written = *timed;
  Host h(cfg, std::move(timed));
  h.tx.TxTable.Create();
  int64_t firstIdealNs[LineCount];
  for (int i = 0; i < LineCount; ++i) {
    h.tx.EditMsg = Frame(FirstId + static_cast<uint32_t>(i), Periods[i]);
    h.tx.btCopyTxClick();
    // The due tick in full milliseconds of the steady clock.
    const int64_t nowMs = SteadyNowNs() / 1'000'000;
    const int64_t dueMs = nowMs - TickDiff(h.clock.Now(), h.tx.TxTable.Lines[i].Time);
    firstIdealNs[i] = (dueMs + 1) * 1'000'000;
  }
  h.sim.ClearHostFrames();
  h.worker.Resume();
  const double cpu0 = ThreadCpuSeconds(TxThreadName);
  const int64_t t0 = SteadyNowNs();
  h.Drain(static_cast<int>(seconds * 1000));
  const int64_t stopNs = SteadyNowNs();
  const double cpu1 = ThreadCpuSeconds(TxThreadName);
  h.worker.Suspend();
  h.Drain(300);  // the last lines reach the simulator

  std::vector<std::vector<int64_t>> arrivals(LineCount);
  for (const SimHostFrame& f : h.sim.HostFrames()) {
    const int i = static_cast<int>(f.msg.ID - FirstId);
    if (i >= 0 && i < LineCount) arrivals[i].push_back(h.sim.StartSteadyNs() + f.arrivalNs);
  }
  std::vector<std::vector<int64_t>> writes(LineCount);
  for (const TimedBackend::Sent& w : written.Writes()) {
    const int i = static_cast<int>(w.id - FirstId);
    if (i >= 0 && i < LineCount && w.ns <= stopNs) writes[i].push_back(w.ns);
  }
  std::printf("(a) 16 cyclic lines for %.0f s through the port into the simulator\n", seconds);
  std::printf("  lateness at the simulator (arrival)        | at the port (write)\n");
  std::printf(
      "  period   sends     due  drift   p50 ms   p99 ms   max ms |  p50 ms   p99 ms   max ms\n");
  bool ok = true;
  std::vector<double> all, allPort;
  for (int i = 0; i < LineCount; ++i) {
    const int64_t periodNs = int64_t{Periods[i]} * 1'000'000;
    std::vector<double> late;
    const size_t sends = arrivals[i].size();
    for (size_t k = 0; k < sends; ++k) {
      const int64_t ideal = firstIdealNs[i] + static_cast<int64_t>(k) * periodNs;
      late.push_back(static_cast<double>(arrivals[i][k] - ideal) / 1e6);
    }
    std::vector<double> portLate;
    for (size_t k = 0; k < writes[i].size(); ++k) {
      const int64_t ideal = firstIdealNs[i] + static_cast<int64_t>(k) * periodNs;
      portLate.push_back(static_cast<double>(writes[i][k] - ideal) / 1e6);
    }
    allPort.insert(allPort.end(), portLate.begin(), portLate.end());
    // Due: every ideal instant before the stop; the sends of the last
    // StopGraceNs may or may not have happened.
    auto dueBefore = [&](int64_t t) {
      return t < firstIdealNs[i] ? 0 : (t - firstIdealNs[i]) / periodNs + 1;
    };
    const int64_t dueSure = dueBefore(stopNs - StopGraceNs), dueAll = dueBefore(stopNs);
    const int64_t n = static_cast<int64_t>(sends);
    const int64_t drift = n < dueSure ? n - dueSure : (n > dueAll ? n - dueAll : 0);
    const double maxLate = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
    // A send later than its period would have been counted for the next instant.
    const bool lineOk = drift == 0 && maxLate < Periods[i];
    ok = ok && lineOk;
    all.insert(all.end(), late.begin(), late.end());
    std::printf("  %6d %7lld %7lld %6lld %8.3f %8.3f %8.3f | %7.3f %8.3f %8.3f%s\n", Periods[i],
                static_cast<long long>(n), static_cast<long long>(dueAll),
                static_cast<long long>(drift), Percentile(late, 0.5), Percentile(late, 0.99),
                maxLate, Percentile(portLate, 0.5), Percentile(portLate, 0.99),
                portLate.empty() ? 0 : *std::max_element(portLate.begin(), portLate.end()),
                lineOk ? "" : "  <- drift");
  }
  const double wall = static_cast<double>(stopNs - t0) / 1e9;
  const double share = (cpu1 - cpu0) / wall;
  const double p99 = Percentile(all, 0.99);
  const SimCounters c = h.sim.Counters();
  std::printf("  all     p50 %.3f ms  p99 %.3f ms  max %.3f ms   (goal p99 <= %.1f ms)\n",
              Percentile(all, 0.5), p99,
              all.empty() ? 0 : *std::max_element(all.begin(), all.end()), GoalP99Ms);
  std::printf("  at the port: p50 %.3f ms  p99 %.3f ms\n", Percentile(allPort, 0.5),
              Percentile(allPort, 0.99));
  std::printf("  worker thread CPU %.2f %% of one core (goal < %.0f %%)\n", 100 * share,
              100 * GoalCpuShare);
  std::printf("  simulator: %llu frames accepted, %llu refused, %llu XOFF\n",
              static_cast<unsigned long long>(c.framesFromHost),
              static_cast<unsigned long long>(c.refused), static_cast<unsigned long long>(c.xoffs));
  return ok && p99 <= GoalP99Ms && share < GoalCpuShare;
}

void Transmit(double seconds) {
  SimConfig cfg;
  cfg.profile = SimProfile::Quiet;
  cfg.blocks.clear();
  Host h(cfg, MakeSystemSerialBackend());
  h.tx.EditMsg = Frame(0x123, 100);
  h.tx.EditMsg.TxOn = 0;
  h.tx.btCopyTxClick();
  T_CANMSG& line = h.tx.TxTable.Lines[0];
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
