#include "link/open_error.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (c.err != 0) {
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

}  // namespace
