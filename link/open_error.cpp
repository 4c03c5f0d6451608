#include "link/open_error.h"

#include <cerrno>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "link/win32_text.h"
#else
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Where a distribution's users are usually given serial ports.
constexpr char UsualSerialGroup[] = "dialout";
constexpr char UdevRuleFile[] = "60-zorvan-can-adapter.rules";

enum class FailKind { Missing, Busy, NoPermission, NotSerial, Other };

FailKind Classify(int err) {
#ifdef _WIN32
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FailKind::Missing;
    // A COM port held by another program answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return FailKind::Busy;
    default:
      return FailKind::Other;
  }
#else
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return FailKind::Missing;
    // Also what a second open meets while we (or another program) hold TIOCEXCL.
    case EBUSY:
      return FailKind::Busy;
    case EACCES:
    case EPERM:
      return FailKind::NoPermission;
    // What the backend says of anything that is not a terminal device.
    case ENOTTY:
      return FailKind::NotSerial;
    default:
      return FailKind::Other;
  }
#endif
}

std::string AddToGroupAdvice(const std::string& group) {
  return "Add your user to it with\n    sudo usermod -aG " + group +
         " $USER\nthen log out and back in.";
}

std::string PermissionAdvice(const DeviceAccess& access) {
  if (access.group.empty()) {
    return std::string(
               "You may lack the rights to use it; serial ports usually belong to "
               "the group \"") +
           UsualSerialGroup + "\". " + AddToGroupAdvice(UsualSerialGroup);
  }
  if (access.group == "root") {
    // Joining root's group is no fix; the device should be given to a user group.
    return std::string("The port belongs to root only. Give it to the group \"") +
           UsualSerialGroup + "\" with a udev rule (see " + UdevRuleFile + "), then " +
           "add your user to that group:\n    sudo usermod -aG " + UsualSerialGroup +
           " $USER\nthen log out and back in.";
  }
  if (!access.groupCanRw) {
    // Joining a group that may not read and write the port would not help.
    std::string text = "The port's group \"" + access.group +
                       "\" may not read and write it. A udev rule can set its mode to 0660 "
                       "(see " +
                       UdevRuleFile + ")";
    if (access.inGroup) return text + ".";
    return text + "; then add your user to the group:\n    sudo usermod -aG " + access.group +
           " $USER\nthen log out and back in.";
  }
  if (!access.inGroup) {
    return "The port belongs to the group \"" + access.group + "\", which your user is not in. " +
           AddToGroupAdvice(access.group);
  }
  return "Your user is in the port's group \"" + access.group +
         "\"; something else refuses the access (a security policy?).";
}

// What a path that is no serial port is instead, as " (a directory)"; empty
// when it cannot be told.
std::string FileKindText([[maybe_unused]] const std::string& path) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return " (a regular file)";
  if (S_ISDIR(st.st_mode)) return " (a directory)";
  if (S_ISFIFO(st.st_mode)) return " (a FIFO)";
  if (S_ISSOCK(st.st_mode)) return " (a socket)";
  if (S_ISBLK(st.st_mode)) return " (a block device)";
  if (S_ISCHR(st.st_mode)) return " (a device that is no terminal)";
#endif
  return {};
}

}  // namespace

std::string SystemErrorText(int err) {
#ifdef _WIN32
  std::string text = Win32ErrorText(static_cast<unsigned long>(err));
#else
  std::string text = std::generic_category().message(err);
#endif
  // The system's sentence ends in its own full stop and line break; ours follow.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

DeviceAccess LookUpDeviceAccess([[maybe_unused]] const std::string& path) {
  DeviceAccess access;
#ifndef _WIN32
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return access;
  access.groupCanRw = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);

  long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  group gr{};
  group* found = nullptr;
  int rc;
  while ((rc = ::getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc == 0 && found) access.group = found->gr_name;

  access.inGroup = ::getegid() == st.st_gid;
  const int n = ::getgroups(0, nullptr);
  if (!access.inGroup && n > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) {
      if (groups[static_cast<size_t>(i)] == st.st_gid) access.inGroup = true;
    }
  }
#endif
  return access;
}

std::string OpenFailureText(const std::string& port, int err) {
  return OpenFailureText(port, err, LookUpDeviceAccess);
}

std::string OpenFailureText(const std::string& port, int err, const DeviceAccessLookup& lookup) {
  const std::string head = "Cannot open " + port;
  if (err == 0) return head + ".";
  const std::string reason = SystemErrorText(err);
  switch (Classify(err)) {
    case FailKind::Missing:
      return head + ": the device does not exist (" + reason + "). Is the adapter unplugged?";
    case FailKind::Busy:
      return head + ": the port is in use by another program (" + reason +
             "). Close that program, then connect again.";
    case FailKind::NoPermission:
      return head + ": " + reason + ".\n" +
             PermissionAdvice(lookup ? lookup(port) : DeviceAccess{});
    case FailKind::NotSerial:
      return head + ": " + port + " is not a serial port" + FileKindText(port) + ".";
    case FailKind::Other:
      break;
  }
  return head + ": " + reason + ".";
}
