#include "app/connection.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "link/open_error.h"

// The poll loop's sink while no front end shows anything.
class TConnection::TQuietSink final : public IPollSink {
 public:
  PollSwitches Switches() const override { return PollSwitches::Headless(timeStamps); }
  void ShowRates(int32_t, int32_t) override {}
  void ConsoleLine(std::string_view) override {}
  void RxIndicator(IndicatorColour) override {}

  bool timeStamps = true;
};

// The pump's input wake: the port's input while connected; otherwise the
// time just passes.
class TConnection::TPortWake final : public IInputWake {
 public:
  explicit TPortWake(TConnection& c) : c_(c) {}
  int64_t NowUs() const override {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }
  bool WaitInput(int64_t untilUs) override {
    for (;;) {
      const int64_t left = untilUs - NowUs();
      if (left <= 0) return false;
      if (!c_.connected_) {
        std::this_thread::sleep_for(std::chrono::microseconds(left));
      } else if (c_.port_.WaitInput(left)) {
        return true;
      } else if (!c_.port_.IsOpen()) {
        std::this_thread::sleep_for(std::chrono::microseconds(left));
      }
    }
  }

 private:
  TConnection& c_;
};

TConnection::TConnection(std::unique_ptr<ISerialBackend> serial, std::unique_ptr<IClock> clock)
    : clock_(clock ? std::move(clock) : std::make_unique<SteadyClock>()),
      backend_(std::move(serial)),
      port_(*backend_, *clock_),
      quiet_(std::make_unique<TQuietSink>()),
      poll_(rx_, port_, monitor_, *clock_, *quiet_),
      pump_(
          *clock_,
          [this] {
            if (connected_) poll_.Timer1Timer();
          },
          PollIntervalMs),
      status_(port_, rx_, *clock_) {
  // Only on the steady clock: the wake's time is the steady clock's, and a
  // test's own clock moves only by the pump's sleeps.
  if (dynamic_cast<SteadyClock*>(clock_.get())) {
    wake_ = std::make_unique<TPortWake>(*this);
    pump_.SetInputWake(wake_.get());
  }
  rx_.Attach(&port_);
  poll_.SetBusLoad(&gauge_);
  poll_.AddFrameTap(&gauge_);
  poll_.AddStages(&status_);
  port_.AddSendTap(&gauge_);
}

IInputWake* TConnection::InputWake() {
  return wake_.get();
}

TConnection::~TConnection() {
  Disconnect();
  port_.RemoveSendTap(&gauge_);
}

void TConnection::SetSink(IPollSink* sink) {
  poll_.SetSink(sink ? *sink : *quiet_);
}

bool TConnection::Connect(const std::string& portName, const AdapterSettings& settings,
                          std::string* why) {
  port_.OpenPort(portName);
  if (!port_.IsOpen()) {
    if (why) *why = OpenFailureText(portName, port_.OpenError());
    return false;
  }
  rx_.Reset();
  portName_ = portName;
  stall_.Reset();
  quiet_->timeStamps = settings.timeStamp;
  connected_ = true;
  poll_.RestartLoad();
  poll_.RestartRates();
  poll_.RestartTime();
  dialect_ = TAdapterDialect{};
  // The status answers are read by a tap of their own, attached only while
  // the status is asked: a classic connection's frames pass no extra tap.
  poll_.RemoveFrameTap(&status_);
  if (!settings.Dialect()) {
    status_.Start(false);
    connectLines_ = ConfigureAdapter(port_, *clock_, settings);
    return true;
  }
  connectLines_ = ConfigureDialect(settings);
  status_.Start(settings.fd || settings.busStatus);
  if (status_.On()) poll_.AddFrameTap(&status_);
  return true;
}

namespace {

// How long one answer of the adapter is waited for during Connect.
constexpr int DialectAnswerMs = 500;

}  // namespace

template <typename Done>
void TConnection::AwaitAnswer(Done done, int64_t answersAt, int answers, int ms) {
  const Tick end = TickAdd(clock_->Now(), ms);
  for (;;) {
    for (std::string_view line = rx_.GetStr(); !line.empty(); line = rx_.GetStr()) {
      if (done(line)) return;
    }
    if (answers > 0 && rx_.BareLineEnds + rx_.Bells - answersAt >= answers) return;
    if (!TickBefore(clock_->Now(), end) || port_.DeviceGone() || !port_.IsOpen()) return;
    if (!port_.WaitInput(1000)) clock_->SleepMs(1);
  }
}

int TConnection::ConfigureDialect(const AdapterSettings& s) {
  // Every line but "V" is answered by a bare CR or BEL, in order; the
  // answers are counted from `at`, and `due` of them are owed since.
  int64_t at = rx_.BareLineEnds + rx_.Bells;
  int64_t bells = rx_.Bells;
  int due = 0;
  int sent = 0;
  auto send = [&](std::string_view line, bool answered) {
    if (!port_.SendLine(line)) return;
    ++sent;
    if (answered) ++due;
  };
  auto never = [](std::string_view) { return false; };
  send("C", true);
  clock_->SleepMs(SetSpeedWaitMs);
  if (s.fd) {
    bool saysFd = false;
    send("V", false);
    // The lines before the version answer are the old channel's last frames.
    AwaitAnswer(
        [&](std::string_view line) {
          if (line[0] != 'V') return false;
          saysFd = VersionSaysFd(line);
          return true;
        },
        at, 0, DialectAnswerMs);
    const std::optional<char> digit = DataBitRateDigit(s.dataKbit);
    const std::string rate = std::to_string(s.dataKbit) + " kbit/s";
    if (!digit) {
      dialect_.fdRefused = true;
      dialect_.fdRefusal = "no data bit rate of " + rate + " (1000, 2000, 4000, 5000 or 8000)";
    } else {
      const std::string y = std::string("Y") + *digit;
      send(y, true);
      AwaitAnswer(never, at, due, DialectAnswerMs);
      if (rx_.Bells > bells) {
        dialect_.fdRefused = true;
        dialect_.fdRefusal = saysFd
                                 ? "the adapter refused the data bit rate " + rate + " (" + y + ")"
                                 : "the adapter does not speak CAN FD (it refused " + y + ")";
      } else if (rx_.BareLineEnds + rx_.Bells - at < due) {
        dialect_.fdRefused = true;
        dialect_.fdRefusal = "the adapter did not answer " + y;
      } else {
        dialect_.fd = true;
        dialect_.dataKbit = s.dataKbit;
        gauge_.SetDataBitrate(static_cast<uint32_t>(s.dataKbit) * 1000);
      }
    }
    dialect_.note = dialect_.fd
                        ? "CAN FD on, data bit rate " + rate
                        : "CAN FD off: " + dialect_.fdRefusal + "; the connection stays classic";
    at = rx_.BareLineEnds + rx_.Bells;
    bells = rx_.Bells;
    due = 0;
  }
  if (s.speedIndex >= 0) send("S" + std::to_string(s.speedIndex), true);
  clock_->SleepMs(SetSpeedWaitMs);
  if (s.listenOnly) {
    // The base commands before it are the adapter's own: a refusal among
    // the answers is the open's.
    send("L", true);
    AwaitAnswer(never, at, due, DialectAnswerMs);
    if (rx_.Bells > bells || rx_.BareLineEnds + rx_.Bells - at < due) {
      dialect_.listenRefused = true;
      const std::string why =
          "the adapter refused to open listen only (L); the channel stays closed";
      dialect_.note = dialect_.note.empty() ? why : dialect_.note + "; " + why;
    } else {
      dialect_.listenOnly = true;
    }
  } else {
    send("O", true);
  }
  for (std::string_view line : {TimeStampCommand(s.timeStamp), Term1Command(s.term1),
                                Term2Command(s.term2), FormatCommand(s.twoChannels)}) {
    send(line, true);
  }
  (void)sent;
  // What the caller may still count: the answers not read here.
  const int64_t read = rx_.BareLineEnds + rx_.Bells - at;
  return read >= due ? 0 : static_cast<int>(due - read);
}

void TConnection::Disconnect() {
  status_.Stop();
  poll_.RemoveFrameTap(&status_);
  port_.ClosePort();
  connected_ = false;
  stall_.Reset();
}

std::optional<TTxStallNote> TConnection::TxStallChange(bool stalled) {
  if (!connected_) return std::nullopt;
  return stall_.Change(stalled, port_.UnsentLines(), portName_);
}
