#include "app/connection.h"

#include "link/open_error.h"

// The poll loop's sink while no front end shows anything.
class TConnection::TQuietSink final : public IPollSink {
 public:
  PollSwitches Switches() const override {
    PollSwitches s;
    s.comMessages = false;
    s.canMessages = false;
    s.canFormat = false;
    s.display = false;
    s.grid = false;
    s.timeStamp = timeStamps;
    return s;
  }
  void ShowRates(int32_t, int32_t) override {}
  void ConsoleLine(std::string_view) override {}
  void RxIndicator(IndicatorColour) override {}
  void SetRowCount(int) override {}
  void SetCell(int, int, std::string_view) override {}

  bool timeStamps = true;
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
  rx_.Attach(&port_);
  poll_.SetBusLoad(&gauge_);
  poll_.AddFrameTap(&gauge_);
  port_.AddSendTap(&gauge_);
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
