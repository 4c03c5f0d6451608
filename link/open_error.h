// The text shown when a serial port cannot be opened: what went wrong in
// plain words, the system's own reason, and what the user can do about it.
#pragma once

#include <functional>
#include <string>

// Who may use a device file, as far as the permission advice needs it.
struct DeviceAccess {
  std::string group;        // owning group's name; empty when unknown
  bool inGroup = false;     // this process already holds that group
  bool groupCanRw = false;  // the file grants the group read and write
};

// Looks up a device's owning group (stat + getgrgid on POSIX; unknown on Windows).
using DeviceAccessLookup = std::function<DeviceAccess(const std::string& path)>;
DeviceAccess LookUpDeviceAccess(const std::string& path);

// The system's text for an error code (strerror / FormatMessage).
std::string SystemErrorText(int err);

// port: the path or name that was opened; err: errno on POSIX, GetLastError
// on Windows (0: no reason known).
std::string OpenFailureText(const std::string& port, int err);
std::string OpenFailureText(const std::string& port, int err, const DeviceAccessLookup& lookup);
