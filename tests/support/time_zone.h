// UseUtcTimeZone: local time becomes UTC for the rest of the process, so
// tests of dated recordings give the same text on every machine and platform.
#pragma once

#include <cstdlib>
#include <ctime>

inline void UseUtcTimeZone() {
#ifdef _WIN32
  _putenv_s("TZ", "UTC0");
  _tzset();
#else
  setenv("TZ", "UTC0", 1);
  tzset();
#endif
}
