// The stored table over a run of the window, through the real per-user
// file: what start-up says about corrected and left-out data and where the
// copy is kept; two windows on one store (the lock that says so at start,
// the question before the second save, the table saved beside).
#include "transmit/tx_store_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "link/com_port.h"
#include "tests/support/fake_serial.h"
#include "transmit/tx_store_file.h"

namespace {

namespace fs = std::filesystem;

class Session : public ::testing::Test {
 protected:
  Session() {
    dir = fs::temp_directory_path() /
          ("zorvan_tx_session_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / TxStoreFileName).string();
  }
  ~Session() override { fs::remove_all(dir); }

  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // A stored line as the store writes it.
  static std::string Key(const std::string& name, uint32_t id, uint32_t time = 100) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "[Software\\Zorvan_scanner\\TX\\%s]\n\"ID\"=dword:%08x\n\"ex\"=dword:00000000\n"
                  "\"DLC\"=dword:00000008\n\"time\"=dword:%08x\n",
                  name.c_str(), id, time);
    return text;
  }
  // A window's table: its own transmit table, loaded at start.
  struct Window {
    FakeSerial serial;
    FakeClock clock{0};
    std::atomic<bool> twoChannels{false};
    TComPort port{serial, clock};
    TTransmit tx{port, clock, twoChannels};
    TFileKeyStore store;
    std::string notice;
    explicit Window(const std::string& path) : store(path) {
      notice = OpenTxStore(tx, store);
      tx.StartUp();
    }
    // Closes with this answer to the question, if one is asked.
    std::string Close(bool replace, std::vector<std::string>* questions = nullptr) {
      int next = 0;
      return CloseTxStore(
          tx, store, [&] { return next++; },
          [&](const std::string& q) {
            if (questions) questions->push_back(q);
            return replace;
          });
    }
  };
  // Lines in a store file (its line keys).
  static int LinesIn(const std::string& p) {
    const std::string text = Read(p);
    int n = 0;
    for (size_t at = text.find("[Software\\Zorvan_scanner\\TX\\"); at != std::string::npos;
         at = text.find("[Software\\Zorvan_scanner\\TX\\", at + 1))
      ++n;
    return n;
  }

  fs::path dir;
  std::string path;
};

TEST_F(Session, AStoreLoadedWholeSaysNothing) {
  Write(path, Key("ID001__1", 1) + Key("ID002__1", 2));
  Window w(path);
  EXPECT_EQ(w.notice, "");
  EXPECT_EQ(w.tx.TxTable.L, 2);
  EXPECT_EQ(w.Close(false), "");
  EXPECT_EQ(LinesIn(path), 2);
}

// 1,000 lines: 256 load, and the file as it was is kept before the save at
// close rewrites it with 256. Loading the same file again (a run that ended
// without saving) uses the same copy.
TEST_F(Session, LinesLeftOutAreKeptInACopyBeforeTheFirstSave) {
  std::string text;
  for (int k = 0; k < 1000; ++k) text += Key("ID" + std::to_string(1000 + k) + "__1", 0x100 + k);
  const std::string kept = path + KeptSuffix;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Write(path, text);
    Window w(path);
    EXPECT_EQ(w.tx.TxTable.L, 256);
    EXPECT_NE(w.notice.find("  - 744 stored line(s) past the 256th"), std::string::npos)
        << w.notice;
    EXPECT_NE(w.notice.find("A copy of the store as it was is kept at " + kept + "."),
              std::string::npos)
        << w.notice;
    EXPECT_EQ(Read(kept), text);
    EXPECT_EQ(w.Close(false), "");
    EXPECT_EQ(LinesIn(path), 256);
  }
  EXPECT_FALSE(fs::exists(kept + ".2"));
}

// Lines a save would erase: a value with fewer digits than the store
// writes, and a file cut off in its last line. The rest loads.
TEST_F(Session, UnreadableValuesAndACutOffEndAreLeftOutAndKept) {
  const struct {
    const char* what;
    std::string text;
    std::string said;
    int lines;
  } cases[] = {
      {"too few digits",
       Key("ID001__1", 1) + "[Software\\Zorvan_scanner\\TX\\ID002__1]\n\"ID\"=dword:2\n",
       "ID002__1: no \"ID\" that can be read; not a line", 1},
      {"data with too few digits", Key("ID001__1", 1) + "\"dataL\"=dword:12\n",
       "ID001__1: \"dataL\" cannot be read; 0 taken", 1},
      {"cut off in a value", Key("ID001__1", 1) + Key("ID002__1", 2) + "\"ti",
       "line 11, the last of the file, is cut off and not understood", 2},
      {"cut off in a key name", Key("ID001__1", 1) + "[Software\\Zorvan_sc",
       "line 6, the last of the file, is cut off and not understood", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path + KeptSuffix);
    Write(path, c.text);
    Window w(path);
    EXPECT_EQ(w.tx.TxTable.L, c.lines);
    EXPECT_NE(w.notice.find(c.said), std::string::npos) << w.notice;
    EXPECT_EQ(Read(path + KeptSuffix), c.text);
    EXPECT_EQ(w.Close(false), "");
  }
}

TEST_F(Session, CorrectedLinesAreNamedOnce) {
  Write(path, Key("ID001__1", 1, 0) + Key("ID002__1", 2) + Key("ID7FF__1", 0xFFFFFFFF));
  Window w(path);
  EXPECT_NE(w.notice.find("  - line 1 (ID001__1): period 0 read as 10\n"), std::string::npos)
      << w.notice;
  EXPECT_NE(w.notice.find("  - line 3 (ID7FF__1): identifier FFFFFFFF read as 7FF"),
            std::string::npos)
      << w.notice;
  EXPECT_EQ(w.notice.find("line 2"), std::string::npos) << w.notice;
  EXPECT_EQ(w.notice.find("copy"), std::string::npos) << w.notice;  // nothing left out
  EXPECT_FALSE(fs::exists(path + KeptSuffix));
  EXPECT_EQ(w.tx.TxTable.Lines[0].Period, 10);
}

// A copy that cannot be made: the file is not replaced at all.
TEST_F(Session, WithoutACopyTheFileIsNotReplaced) {
  std::string text;
  for (int k = 0; k < 300; ++k) text += Key("ID" + std::to_string(1000 + k) + "__1", k);
  Write(path, text);
  fs::create_symlink(dir / "no_such_folder" / "x", path + KeptSuffix);
  Window w(path);
  EXPECT_NE(w.notice.find("No copy of the store could be kept"), std::string::npos) << w.notice;
  const std::string said = w.Close(false);
  EXPECT_EQ(Read(path), text);
  // The window's table is not lost either: it went beside the store.
  const std::string beside = (dir / "tx_table-2.reg").string();
  EXPECT_NE(said.find(path + " was left as it was"), std::string::npos) << said;
  EXPECT_NE(said.find("saved as " + beside), std::string::npos) << said;
  EXPECT_EQ(LinesIn(beside), 256);
  EXPECT_TRUE(fs::is_symlink(path + KeptSuffix));  // not ours to remove
}

// Two windows on one store: the second hears of the first at start; the
// one that closes last is asked, and by default saves beside the other's.
TEST_F(Session, TheWindowThatClosesLastAsksAndKeepsTheOthersTable) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "keep the other's");
    fs::remove(path);
    fs::remove(dir / "tx_table-2.reg");
    auto first = std::make_unique<Window>(path);
    EXPECT_EQ(first->notice, "");
    Window second(path);
    EXPECT_NE(second.notice.find("Another running copy of the program uses the stored transmit "
                                 "table " +
                                 path),
              std::string::npos)
        << second.notice;

    first->tx.btCopyTxClick();
    first->tx.btCopyTxClick();
    std::vector<std::string> questions;
    EXPECT_EQ(first->Close(replace, &questions), "");
    EXPECT_TRUE(questions.empty());  // nobody saved in between
    EXPECT_EQ(LinesIn(path), 3);

    const std::string beside = (dir / "tx_table-2.reg").string();
    EXPECT_EQ(second.Close(replace, &questions), "");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(beside), std::string::npos) << questions[0];
    if (replace) {
      EXPECT_EQ(LinesIn(path), 1);
      EXPECT_FALSE(fs::exists(beside));
    } else {
      EXPECT_EQ(LinesIn(path), 3);
      EXPECT_EQ(LinesIn(beside), 1);
      EXPECT_EQ(second.store.Location(), beside);
    }
  }
}

// The lock goes with its holder: a store closed, or a process that dies.
TEST_F(Session, TheLockEndsWithTheStoreAndWithTheProcess) {
  {
    TFileKeyStore a(path);
    EXPECT_TRUE(a.Claim());
    TFileKeyStore b(path);
    EXPECT_FALSE(b.Claim());
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TFileKeyStore held(path);
    const char ok = held.Claim() ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();  // killed below, still holding it
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, '1');
  {
    TFileKeyStore d(path);
    EXPECT_FALSE(d.Claim());
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  TFileKeyStore e(path);
  EXPECT_TRUE(e.Claim());
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
