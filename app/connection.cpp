#include "app/connection.h"

#include <chrono>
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
          PollIntervalMs) {
  // Only on the steady clock: the wake's time is the steady clock's, and a
  // test's own clock moves only by the pump's sleeps.
  if (dynamic_cast<SteadyClock*>(clock_.get())) {
    wake_ = std::make_unique<TPortWake>(*this);
    pump_.SetInputWake(wake_.get());
  }
  rx_.Attach(&port_);
  poll_.SetBusLoad(&gauge_);
  poll_.AddFrameTap(&gauge_);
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
  speaksFd_ = false;
  poll_.RestartLoad();
  poll_.RestartRates();
  poll_.RestartTime();
  connectLines_ = ConfigureAdapter(port_, *clock_, settings);
  return true;
}

void TConnection::Disconnect() {
  port_.ClosePort();
  connected_ = false;
  stall_.Reset();
}

std::optional<TTxStallNote> TConnection::TxStallChange(bool stalled) {
  if (!connected_) return std::nullopt;
  return stall_.Change(stalled, port_.UnsentLines(), portName_);
}
