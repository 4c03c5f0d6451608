// What an adapter speaks beyond the base commands: the FD extension ("d",
// "D", "b", "B" frames and "Yn" for the data bit rate), the status request
// "F" and the listen-only open "L". Found at connect from the adapter's
// answers and the user's settings; the status flags it reports are polled
// once a second in the poll tick.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/clock.h"
#include "link/poll_hooks.h"

class TComPort;
class t_RXCOM;

// Data bit rates of the FD extension: the digit of "Yn" and kbit/s.
struct DataBitRate {
  char digit;
  int kbit;
};
inline constexpr std::array<DataBitRate, 5> DataBitRates = {
    {{'1', 1000}, {'2', 2000}, {'4', 4000}, {'5', 5000}, {'8', 8000}}};
inline constexpr int DefaultDataKbit = 2000;
// The "Yn" digit of a data bit rate; none for a rate the extension lacks.
std::optional<char> DataBitRateDigit(int kbit);

// An FD adapter's version answer says so after its numbers ("V1013FD").
bool VersionSaysFd(std::string_view line);

// The status flags that matter, as bits of the "Fxx" answer.
inline constexpr uint8_t StatusErrorWarning = 0x04;
inline constexpr uint8_t StatusOverrun = 0x08;
inline constexpr uint8_t StatusErrorPassive = 0x20;
inline constexpr uint8_t StatusBusError = 0x80;
struct StatusFlagName {
  uint8_t bit;
  const char* name;
};
inline constexpr std::array<StatusFlagName, 4> StatusFlagNames = {{
    {StatusErrorWarning, "error warning"},
    {StatusErrorPassive, "error passive"},
    {StatusBusError, "bus error"},
    {StatusOverrun, "overrun"},
}};
// "F" and two hex digits: the flags; none for any other line.
std::optional<uint8_t> ParseStatusLine(std::string_view line);

// The flags the adapter last reported and how often each changed (set or
// cleared) since the connection began.
struct TBusStatus {
  bool known = false;  // an answer came
  uint8_t flags = 0;
  std::array<int, StatusFlagNames.size()> changes{};
  // Takes one answer.
  void Take(uint8_t answer);
  // "error warning on (1 change), error passive off, bus error off,
  // overrun off"; "not known" before the first answer.
  std::string Text() const;
  // Flags that matter raised now.
  bool AnyRaised() const;
};

// What the connection speaks, as found at connect.
struct TAdapterDialect {
  bool fd = false;          // FD frames and the data bit rate are on
  int dataKbit = 0;         // the data bit rate in force (FD only)
  bool listenOnly = false;  // opened with "L"
  // The user asked for FD and the adapter does not speak it (or refused the
  // data bit rate): the connection stays classic; fdRefusal says why.
  bool fdRefused = false;
  std::string fdRefusal;
  // The user asked for listen only and the adapter refused "L": the channel
  // stays closed.
  bool listenRefused = false;
  // One line each for the user: what was found (empty: nothing to say).
  std::string note;
};

// Asks "F" once a second from the poll tick while on, and keeps what the
// answers say. An adapter that answers the request with BEL, and gives no
// status answer within the second, is not asked again.
class TStatusPoll final : public IPollStages, public IFrameTap {
 public:
  TStatusPoll(TComPort& port, t_RXCOM& rx, IClock& clock) : port_(port), rx_(rx), clock_(clock) {}

  // A new connection: asks from the next tick on when on, else never.
  void Start(bool on);
  void Stop() { on_ = false; }
  bool On() const { return on_ && !refused_; }
  // The adapter refused the request.
  bool Refused() const { return refused_; }
  const TBusStatus& Status() const { return status_; }

  void TickEnd() override;
  void FrameFiled(const CanFrame&, const T_CANMSG&) override {}
  void OtherLine(std::string_view line) override;

 private:
  TComPort& port_;
  t_RXCOM& rx_;
  IClock& clock_;
  bool on_ = false;
  bool refused_ = false;
  bool waiting_ = false;  // asked, no status answer yet
  int64_t bellsAtAsk_ = 0;
  Tick nextAsk_ = 0;
  TBusStatus status_;
};

// How often the status is asked.
inline constexpr int StatusPollMs = 1000;
