// Opens the port named on the command line (default COM3), sends one frame
// line, and prints the lines that arrive within about a second, decoded.
#include <cstdio>
#include <string>

#include "can/line_codec.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/rx_buffer.h"
#include "link/serial_backend.h"

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "COM3";
  auto backend = MakeSystemSerialBackend();
  SteadyClock clock;
  TComPort port(*backend, clock);
  port.OpenPort(name);
  if (!port.IsOpen()) {
    std::printf("%s: %s\n", Win32DeviceName(name).c_str(), port.OpenErrorText().c_str());
    return 1;
  }
  static t_RXCOM rx;  // 10 KB ring: keep it off the stack
  rx.Attach(&port);

  T_CANMSG msg;
  msg.ID = 0x123;
  msg.DLC = 2;
  msg.Data[0] = 0x01;
  msg.Data[1] = 0xAB;
  port.SendLine(EncodeLine(msg, false));

  for (int tick = 0; tick < 100; ++tick) {
    for (std::string_view line = rx.GetStr(); !line.empty(); line = rx.GetStr()) {
      T_CANMSG in;
      DecodeLine(line, in, true);
      std::printf("%.*s ext=%d id=%X dlc=%d\n", static_cast<int>(line.size()), line.data(), in.Ext,
                  static_cast<unsigned>(in.ID), in.DLC);
    }
    clock.SleepMs(10);
  }
  std::printf("gone=%d\n", port.DeviceGone() ? 1 : 0);
  port.ClosePort();
  return 0;
}
