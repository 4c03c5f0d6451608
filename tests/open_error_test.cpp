#include "link/open_error.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct TextCase {
  const char* what;
  int err;
  DeviceAccess access;
  std::vector<std::string> has;     // every one of these appears
  std::vector<std::string> hasNot;  // none of these appears
};

class OpenFailureCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(OpenFailureCases, SaysWhatHappenedAndWhatToDo) {
  const TextCase& c = GetParam();
  std::string lookedUp;
  const std::string text = OpenFailureText("/dev/ttyUSB0", c.err, [&](const std::string& path) {
    lookedUp = path;
    return c.access;
  });
  EXPECT_EQ(text.rfind("Cannot open /dev/ttyUSB0", 0), 0u) << text;
  // Not being a terminal is told in our words; ENOTTY's own would mislead.
  if (c.err != 0 && c.err != ENOTTY) {
    EXPECT_NE(text.find(std::strerror(c.err)), std::string::npos) << "system's reason: " << text;
  }
  for (const std::string& s : c.has)
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  for (const std::string& s : c.hasNot)
    EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
  if (c.err == EACCES || c.err == EPERM) {
    EXPECT_EQ(lookedUp, "/dev/ttyUSB0");
  }
}

const std::string kAddDialout = "sudo usermod -aG dialout $USER";

const TextCase kCases[] = {
    {"missing", ENOENT, {}, {"does not exist", "unplugged"}, {"usermod"}},
    {"gone", ENXIO, {}, {"does not exist"}, {}},
    {"busy", EBUSY, {}, {"in use by another program"}, {"usermod"}},
    {"denied_not_in_group", EACCES, {"dialout", false, true}, {kAddDialout, "log out"}, {}},
    {"denied_other_group",
     EPERM,
     {"uucp", false, true},
     {"\"uucp\"", "sudo usermod -aG uucp $USER"},
     {"dialout"}},
    // Joining root's group would be bad advice; the device wants a udev rule.
    {"denied_root_owned",
     EACCES,
     {"root", false, false},
     {"udev", kAddDialout},
     {"usermod -aG root"}},
    {"denied_group_unknown", EACCES, {}, {kAddDialout}, {}},
    {"denied_group_lacks_rw", EACCES, {"dialout", true, false}, {"0660", "udev"}, {"usermod"}},
    // Mode 0600: joining the group alone would not help, the rule comes first.
    {"denied_group_lacks_rw_not_in_group",
     EACCES,
     {"dialout", false, false},
     {"0660", "udev", kAddDialout},
     {"which your user is not in"}},
    {"not_a_terminal",
     ENOTTY,
     {},
     {"/dev/ttyUSB0 is not a serial port"},
     {"usermod", "ioctl", "does not exist"}},
    {"other", EIO, {}, {}, {"usermod", "in use", "does not exist"}},
    {"no_reason", 0, {}, {}, {"usermod", "in use", "does not exist"}},
};

INSTANTIATE_TEST_SUITE_P(OpenError, OpenFailureCases, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.what); });

// The group is read from the device file itself.
TEST(OpenError, LooksUpTheFilesGroup) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zorvan-dev-XXXXXX").string();
  const int fd = ::mkstemp(tmpl.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  const group* mine = ::getgrgid(::getegid());
  ASSERT_NE(mine, nullptr);
  const std::string myGroup = mine->gr_name;

  ASSERT_EQ(::chmod(tmpl.c_str(), 0600), 0);
  DeviceAccess access = LookUpDeviceAccess(tmpl);
  EXPECT_EQ(access.group, myGroup);
  EXPECT_TRUE(access.inGroup);
  EXPECT_FALSE(access.groupCanRw);

  ASSERT_EQ(::chmod(tmpl.c_str(), 0660), 0);
  EXPECT_TRUE(LookUpDeviceAccess(tmpl).groupCanRw);
  const std::string text = OpenFailureText(tmpl, EACCES);
  EXPECT_NE(text.find(myGroup), std::string::npos) << text;

  std::filesystem::remove(tmpl);
  access = LookUpDeviceAccess(tmpl);
  EXPECT_TRUE(access.group.empty());
  EXPECT_FALSE(access.inGroup);
}

// The advice for a port whose group the user is not in, read from a real
// file: with mode 0660 joining the group helps; with 0600 it needs the rule.
TEST(OpenError, AdviceFollowsTheFilesGroupMode) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zorvan-dev-XXXXXX").string();
  const int fd = ::mkstemp(tmpl.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Some named group this process is not in.
  const group* other = nullptr;
  ::setgrent();
  for (const group* g = ::getgrent(); g && !other; g = ::getgrent()) {
    if (g->gr_gid == ::getegid()) continue;
    std::vector<gid_t> mine(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    ::getgroups(static_cast<int>(mine.size()), mine.data());
    if (std::find(mine.begin(), mine.end(), g->gr_gid) == mine.end()) other = g;
  }
  const std::string otherName = other ? other->gr_name : "";
  const gid_t otherGid = other ? other->gr_gid : 0;
  ::endgrent();
  if (otherName.empty() || ::chown(tmpl.c_str(), static_cast<uid_t>(-1), otherGid) != 0) {
    std::filesystem::remove(tmpl);
    GTEST_SKIP() << "cannot give a file to a foreign group here";
  }

  const struct {
    mode_t mode;
    bool udev;
  } cases[] = {{0660, false}, {0600, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(tmpl.c_str(), c.mode), 0);
    const std::string text = OpenFailureText(tmpl, EACCES);
    EXPECT_NE(text.find("sudo usermod -aG " + otherName + " $USER"), std::string::npos) << text;
    EXPECT_EQ(text.find("udev") != std::string::npos, c.udev) << std::oct << c.mode << "\n" << text;
  }
  std::filesystem::remove(tmpl);
}

}  // namespace
