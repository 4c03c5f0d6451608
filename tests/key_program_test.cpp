// The key program: started without a shell on either system (the same
// cases run under Wine with the Windows build), its key read back, each way
// it can fail named, a hanging one stopped at the time limit; and the
// Windows command line's quoting, which the C runtime must split back into
// the same arguments.
#include "diag/key_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct KeyCase {
  const char* what;
  uint8_t level;
  std::vector<uint8_t> seed;
  bool ok;
  std::vector<uint8_t> key;
  const char* why;  // part of the reason when it fails
};

// The helper under a folder and name with blanks, copied once.
fs::path SpacedHelper() {
  const fs::path dir = fs::temp_directory_path() / "zorvan key program test";
  fs::create_directories(dir);
  const fs::path to = dir / ("key helper" + fs::path(ZORVAN_KEY_HELPER).extension().string());
  fs::copy_file(ZORVAN_KEY_HELPER, to, fs::copy_options::overwrite_existing);
  return to;
}

}  // namespace

TEST(KeyProgram, KeysAndFailures) {
  const std::vector<KeyCase> cases = {
      {"the key in hex", 1, {0x11, 0x22, 0x33, 0x44}, true, {0x4B, 0x78, 0x69, 0x1E}, ""},
      {"lower case, spaced, CR LF", 2, {0x00, 0xFF}, true, {0x5A, 0xA5}, ""},
      {"a failure status", 3, {0x01}, false, {}, "failed (exit status 3)"},
      {"no hex printed", 4, {0x01}, false, {}, "printed no key in hex (\"no key here\")"},
  };
  for (const std::string& program : {std::string(ZORVAN_KEY_HELPER), SpacedHelper().string()}) {
    for (const KeyCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " from " + program);
      std::vector<uint8_t> key;
      std::string why;
      EXPECT_EQ(RunKeyProgram(program, c.level, c.seed, &key, &why), c.ok) << why;
      if (c.ok) {
        EXPECT_EQ(key, c.key);
      } else {
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_NE(why.find(program), std::string::npos) << why;
      }
    }
  }
}

TEST(KeyProgram, AMissingProgramIsNamed) {
  const std::string missing = (fs::temp_directory_path() / "no such key program").string();
  std::vector<uint8_t> key;
  std::string why;
  EXPECT_FALSE(RunKeyProgram(missing, 1, {0x01}, &key, &why));
  EXPECT_NE(why.find(missing), std::string::npos) << why;
  EXPECT_TRUE(key.empty());
}

TEST(KeyProgram, AHangingProgramIsStoppedAtTheTimeLimit) {
  std::vector<uint8_t> key;
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunKeyProgram(ZORVAN_KEY_HELPER, 5, {0x01}, &key, &why, 300));
  // Well before the helper's own 60 s: it was stopped, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(why.find("gave no key within 300 ms"), std::string::npos) << why;
}

TEST(KeyProgram, WindowsQuotingKeepsEveryArgument) {
  struct Q {
    std::string arg, quoted;
  };
  const std::vector<Q> cases = {
      {"keygen.exe", "keygen.exe"},
      {"", "\"\""},
      {"C:\\Program Files\\key gen.exe", "\"C:\\Program Files\\key gen.exe\""},
      {"C:\\keys\\", "C:\\keys\\"},  // no blank: the backslash stays plain
      {"C:\\my keys\\", "\"C:\\my keys\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"back\\\\slashes only", "\"back\\\\slashes only\""},
  };
  for (const Q& c : cases) EXPECT_EQ(QuoteWindowsArgument(c.arg), c.quoted) << c.arg;
}
