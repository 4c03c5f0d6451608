#include "app/adapter_config.h"

#include <string>

void SetSpeed(TComPort& port, IClock& clock, int speedIndex) {
  port.SendLine("C");
  clock.SleepMs(SetSpeedWaitMs);
  if (speedIndex >= 0) {
    std::string line = "S";
    line += std::to_string(speedIndex);
    port.SendLine(line);
  }
  clock.SleepMs(SetSpeedWaitMs);
  port.SendLine("O");
}

void ConfigureAdapter(TComPort& port, IClock& clock, const AdapterSettings& s) {
  SetSpeed(port, clock, s.speedIndex);
  port.SendLine(TimeStampCommand(s.timeStamp));
  port.SendLine(Term1Command(s.term1));
  port.SendLine(Term2Command(s.term2));
  port.SendLine(FormatCommand(s.twoChannels));
}
