#include "app/adapter_config.h"

#include <string>

int SetSpeed(TComPort& port, IClock& clock, int speedIndex) {
  int sent = port.SendLine("C") ? 1 : 0;
  clock.SleepMs(SetSpeedWaitMs);
  if (speedIndex >= 0) {
    std::string line = "S";
    line += std::to_string(speedIndex);
    sent += port.SendLine(line) ? 1 : 0;
  }
  clock.SleepMs(SetSpeedWaitMs);
  sent += port.SendLine("O") ? 1 : 0;
  return sent;
}

int ConfigureAdapter(TComPort& port, IClock& clock, const AdapterSettings& s) {
  int sent = SetSpeed(port, clock, s.speedIndex);
  for (std::string_view line : {TimeStampCommand(s.timeStamp), Term1Command(s.term1),
                                Term2Command(s.term2), FormatCommand(s.twoChannels)}) {
    sent += port.SendLine(line) ? 1 : 0;
  }
  return sent;
}
