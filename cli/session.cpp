#include "cli/session.h"

#include "link/open_error.h"

THeadlessSession::THeadlessSession(std::unique_ptr<ISerialBackend> serial)
    : backend_(std::move(serial)),
      port_(*backend_, clock_),
      poll_(rx_, port_, monitor_, clock_, *this),
      pump_(
          clock_,
          [this] {
            if (connected_) poll_.Timer1Timer();
          },
          PollIntervalMs) {
  rx_.Attach(&port_);
}

THeadlessSession::~THeadlessSession() {
  Disconnect();
}

bool THeadlessSession::Connect(const std::string& portName, const AdapterSettings& settings,
                               std::string* why) {
  port_.OpenPort(portName);
  if (!port_.IsOpen()) {
    if (why) *why = OpenFailureText(portName, port_.OpenError());
    return false;
  }
  // A new connection starts with an empty ring and no flow stop left over.
  rx_.Reset();
  rx_.CurLen = 0;
  rx_.AdapterBusy.store(false);
  timeStamps_ = settings.timeStamp;
  ConfigureAdapter(port_, clock_, settings);
  connected_ = true;
  poll_.NextRateTick = clock_.Now();
  return true;
}

void THeadlessSession::Disconnect() {
  if (!connected_) return;
  port_.ClosePort();
  connected_ = false;
}

PollSwitches THeadlessSession::Switches() const {
  PollSwitches s;
  s.comMessages = false;
  s.canMessages = false;
  s.canFormat = false;
  s.display = false;
  s.timeStamp = timeStamps_;
  return s;
}
