// The stored transmit table: what SaveTxTable writes and LoadTxTable makes of
// it, through the in-memory store and once through the real per-user file.
#include "transmit/tx_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/com_port.h"
#include "tests/support/fake_serial.h"
#include "tests/support/tx_line.h"
#include "transmit/tx_store_file.h"

namespace {

namespace fs = std::filesystem;

// Holds a table to save (tx) and a second table to load into (loaded), both built on one port and
// clock, with an in-memory store between them. The draw function hands out key suffixes starting
// at 123.
class StoreFixture : public ::testing::Test {
 protected:
  // The initializers rely on the member order below: serial, clock, twoChannels and port are
  // declared before tx and loaded, so they exist when they are passed to the tables.
  StoreFixture()
      : port(serial, clock), tx(port, clock, twoChannels), loaded(port, clock, twoChannels) {}
  // Writes straight into Lines at index L and raises L, without the button path, so the table
  // looks as if it had been loaded.
  void Put(const std::vector<T_CANMSG>& lines) {
    for (const T_CANMSG& m : lines) tx.TxTable.Lines[tx.TxTable.L++] = m;
  }
  // Saves tx, loads the store into `loaded`; the ids in load order.
  std::vector<uint32_t> RoundTrip(ITxKeyStore& into) {
    // EXPECT_TRUE rather than ASSERT_TRUE, so a failed save is reported and the load below still
    // runs on whatever the store holds.
    EXPECT_TRUE(SaveTxTable(tx, into, draw));
    LoadTxTable(loaded, into);
    std::vector<uint32_t> ids;
    // The ids come back in the store's subkey order, not in the order Put gave them (see
    // RestoresSortedByNameWithoutRegardToCase).
    for (int k = 0; k < loaded.TxTable.L; ++k) ids.push_back(loaded.TxTable.Lines[k].ID);
    return ids;
  }
  std::vector<std::string> LineKeys() {
    // OpenKeyCreate makes the table key if it is absent, so an empty store gives an empty list
    // rather than a failure.
    store.OpenKeyCreate(TxKeyPath);
    return store.SubkeyNames();
  }
  // A subkey of the table key holding the given integer values.
  void Stored(const std::string& name,
              const std::vector<std::pair<std::string, uint32_t>>& values) {
    // OpenKeyCreate makes the subkey current, so the WriteInt calls that follow land in it. With
    // an empty list only the subkey is made.
    store.OpenKeyCreate(std::string(TxKeyPath) + "\\" + name);
    for (const auto& [n, v] : values) store.WriteInt(n, v);
  }

  FakeSerial serial;
  FakeClock clock{0};
  std::atomic<bool> twoChannels{false};
  TComPort port;
  TTransmit tx, loaded;
  TMemoryKeyStore store;
  // Starts at 123, which is why every first saved key in these tests ends in "__123".
  int next = 123;
  // Returns next and then raises it, reduced modulo TxSuffixMax + 1, so a suffix stays within
  // 0..TxSuffixMax.
  std::function<int()> draw = [this] { return next++ % (TxSuffixMax + 1); };
};

// The name is "ID", then the identifier text as the grid shows it with the leading blanks removed,
// then "__" and the suffix. A standard identifier is masked to 11 bits and written as three hex
// digits (0xFFF gives 7FF); an extended one is masked to 29 bits and written as eight (0xFFFFFFFF
// gives 1FFFFFFF).
TEST(TxLineKeyName, IdentifierTextWithoutBlanksAndTheSuffix) {
  EXPECT_EQ(TxLineKeyName(Line(0x7FF), 123), "ID7FF__123");
  EXPECT_EQ(TxLineKeyName(Line(0x5), 0), "ID005__0");
  EXPECT_EQ(TxLineKeyName(Line(0x123, 1), 999), "ID00000123__999");
  EXPECT_EQ(TxLineKeyName(Line(0xFFF), 7), "ID7FF__7");  // shown masked
  EXPECT_EQ(TxLineKeyName(Line(0xFFFFFFFF, 1), 7), "ID1FFFFFFF__7");
}

// Only the identifier, frame type, length, data and period are stored. Chan, TxOn, Count and Time
// are not stored, so they come back as 0.
TEST_F(StoreFixture, SavesTheMessageAndPeriodOnly) {
  T_CANMSG m = Line(0x7FF, 0, 2, 100);
  m.Data[0] = 0x01;
  m.Data[1] = 0x02;
  m.Chan = 1;
  m.TxOn = 1;
  m.Count = 17;
  m.Time = 4444;
  Put({m});
  ASSERT_TRUE(SaveTxTable(tx, store, draw));
  ASSERT_EQ(LineKeys(), (std::vector<std::string>{"ID7FF__123"}));
  ASSERT_TRUE(store.OpenKeyExisting(std::string(TxKeyPath) + "\\ID7FF__123"));
  // 2047 is 0x7FF. dataL 513 is 0x0201: Data[0] = 0x01 is the lowest byte and Data[1] = 0x02 is
  // the next.
  const std::pair<const char*, uint32_t> expected[] = {{"ID", 2047},   {"ex", 0},    {"DLC", 2},
                                                       {"dataL", 513}, {"dataH", 0}, {"time", 100}};
  for (const auto& [name, value] : expected) EXPECT_EQ(store.ReadInt(name), value) << name;

  LoadTxTable(loaded, store);
  ASSERT_EQ(loaded.TxTable.L, 1);
  const T_CANMSG& back = loaded.TxTable.Lines[0];
  EXPECT_EQ(back.ID, 0x7FFu);
  EXPECT_EQ(back.DLC, 2);
  EXPECT_EQ(back.Data[1], 0x02);
  EXPECT_EQ(back.Chan, 0);
  EXPECT_EQ(back.TxOn, 0);
  EXPECT_EQ(back.Count, 0);
  EXPECT_EQ(back.Time, 0);
}

TEST_F(StoreFixture, AllEightDataBytesLowestFirst) {
  T_CANMSG m = Line(0x10, 0, 3);
  // The bytes are 0x11, 0x22 … 0x88. Bytes 0–3 go into dataL and bytes 4–7 into dataH, each with
  // its lowest index in the lowest byte.
  for (int i = 0; i < 8; ++i) m.Data[i] = static_cast<uint8_t>(0x11 * (i + 1));
  Put({m});
  ASSERT_TRUE(SaveTxTable(tx, store, draw));
  store.OpenKeyExisting(std::string(TxKeyPath) + "\\ID010__123");
  EXPECT_EQ(store.ReadInt("dataL"), 0x44332211u);
  EXPECT_EQ(store.ReadInt("dataH"), 0x88776655u);
  LoadTxTable(loaded, store);
  EXPECT_EQ(loaded.TxTable.Lines[0].Data[7], 0x88);
}

TEST_F(StoreFixture, RestoresSortedByNameWithoutRegardToCase) {
  // With these keys, ID00000050 (extended) sorts before ID100, which sorts before ID7FF: the
  // fourth characters '0', '1' and '7' decide. The result differs from the order the lines were
  // put in.
  Put({Line(0x7FF), Line(0x50, 1), Line(0x100)});
  EXPECT_EQ(RoundTrip(store), (std::vector<uint32_t>{0x50, 0x100, 0x7FF}));
}

TEST_F(StoreFixture, SubkeysAreListedAsTheRegistryCompares) {
  // "_" sorts after the letters when case is set aside as the registry does.
  for (const char* name : {"id00a__1", "ID00AB0000__2", "Id001__3", "ID0A0__4"}) Stored(name, {});
  // A worked trace: Id001 comes before ID00AB because '1' precedes 'A'. ID00AB comes before
  // id00a__ because 'B' precedes '_'. ID0A0 comes last because its fourth character 'A' follows
  // '0'.
  EXPECT_EQ(LineKeys(),
            (std::vector<std::string>{"Id001__3", "ID00AB0000__2", "id00a__1", "ID0A0__4"}));
}

TEST_F(StoreFixture, IdenticalLinesGetSubkeysOfTheirOwn) {
  Put({Line(0x10), Line(0x10), Line(0x10)});
  draw = [] { return 5; };  // every draw the same: drawn again, then the first free one
  ASSERT_TRUE(SaveTxTable(tx, store, draw));
  // Three keys show that no identical line overwrote another's subkey.
  EXPECT_EQ(LineKeys().size(), 3u);
  LoadTxTable(loaded, store);
  EXPECT_EQ(loaded.TxTable.L, 3);
}

// The save clears the whole table key first, including subkeys that are not line keys.
TEST_F(StoreFixture, SaveReplacesEverythingStoredBefore) {
  Stored("ID123__1", {{"ID", 0x123}});
  Stored("foreign", {{"x", 1}});
  store.OpenKeyCreate(std::string(TxKeyPath) + "\\foreign\\deeper");
  Put({Line(0x10)});
  ASSERT_TRUE(SaveTxTable(tx, store, draw));
  EXPECT_EQ(LineKeys(), (std::vector<std::string>{"ID010__123"}));
  // The nested subkey is gone too, so the clearing also removes the levels below a subkey.
  EXPECT_FALSE(store.OpenKeyExisting(std::string(TxKeyPath) + "\\foreign\\deeper"));
}

// Every stored value comes into its field's range, and each corrected line
// is named once.
TEST_F(StoreFixture, StoredValuesAreBroughtIntoRange) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, uint32_t>> values;
    T_CANMSG expected;
    // The exact text LoadTxTable reports for the line. Line numbers count from 1 in load order,
    // and the subkey name follows in brackets.
    std::string corrected;  // empty: nothing to say
  };
  // A value that is absent takes its default with nothing reported: extended frame, length 8, zero
  // data, 100 ms. Any nonzero "ex" reads as 1, and a length above 8 reads as 8. The period is read
  // as a signed 32-bit value: 0 or less becomes 10, and more than 9990 becomes 9990. 5 is kept and
  // not reported.
  const Case cases[] = {
      {"only ID: extended, length 8, zero data, 100 ms", {{"ID", 0x33}}, Line(0x33, 1, 8, 100), ""},
      {"ex 5 is extended, DLC 200 reads 8",
       {{"ID", 0x44}, {"ex", 5}, {"DLC", 200}, {"time", 50}},
       Line(0x44, 1, 8, 50),
       "line 1 (ID__1): frame type 5 read as 1, length 200 read as 8"},
      {"DLC just above the limit",
       {{"ID", 0x55}, {"ex", 0}, {"DLC", 9}},
       Line(0x55, 0, 8, 100),
       "line 1 (ID__1): length 9 read as 8"},
      {"standard identifier masked to 11 bits",
       {{"ID", 0xFFFFFFFF}, {"ex", 0}},
       Line(0x7FF, 0, 8, 100),
       "line 1 (ID__1): identifier FFFFFFFF read as 7FF"},
      {"extended identifier masked to 29 bits",
       {{"ID", 0xFFFFFFFF}, {"ex", 1}},
       Line(0x1FFFFFFF, 1, 8, 100),
       "line 1 (ID__1): identifier FFFFFFFF read as 1FFFFFFF"},
      {"period 0",
       {{"ID", 1}, {"ex", 0}, {"time", 0}},
       Line(1, 0, 8, 10),
       "line 1 (ID__1): period 0 read as 10"},
      {"period -1",
       {{"ID", 1}, {"ex", 0}, {"time", 0xFFFFFFFF}},
       Line(1, 0, 8, 10),
       "line 1 (ID__1): period -1 read as 10"},
      {"period 0x80000000",
       {{"ID", 1}, {"ex", 0}, {"time", 0x80000000}},
       Line(1, 0, 8, 10),
       "line 1 (ID__1): period -2147483648 read as 10"},
      {"period above the box",
       {{"ID", 1}, {"ex", 0}, {"time", 10000}},
       Line(1, 0, 8, 9990),
       "line 1 (ID__1): period 10000 read as 9990"},
      {"period of 5 ms is the box's own",
       {{"ID", 1}, {"ex", 0}, {"time", 5}},
       Line(1, 0, 8, 5),
       ""},
  };
  for (const Case& c : cases) {
    // A fresh store and an emptied table for each case, so the L == 1 check sees only this case's
    // subkey.
    store = TMemoryKeyStore{};
    loaded.TxTable.Create();
    Stored("ID__1", c.values);
    const TxLoadReport report = LoadTxTable(loaded, store);
    ASSERT_EQ(loaded.TxTable.L, 1) << c.what;
    EXPECT_EQ(loaded.TxTable.Lines[0], c.expected) << c.what;
    const std::vector<std::string> corrected =
        c.corrected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.corrected};
    // Comparing with an empty vector also proves that values already in range produce no report.
    EXPECT_EQ(report.corrected, corrected) << c.what;
    EXPECT_TRUE(report.leftOut.empty()) << c.what;
  }
}

// Each subkey holds a value of another form, or none at all. A value in another form is treated as
// absent, and unlike a plain absence the report names it, because the next save would drop it.
TEST_F(StoreFixture, ValuesOfAnotherTypeAreAbsent) {
  Stored("ID001__1", {{"ID", 1}, {"DLC", 2}});
  // AllKeys gives the raw entries, so the value can be replaced with one that WriteInt cannot
  // make.
  store.AllKeys()[std::string(TxKeyPath) + "\\ID001__1"]["DLC"] = {false, 0, "\"two\""};
  Stored("ID002__1", {{"DLC", 2}});
  store.AllKeys()[std::string(TxKeyPath) + "\\ID002__1"]["ID"] = {false, 0, "hex:02"};
  Stored("ID003__1", {{"DLC", 2}});
  const TxLoadReport report = LoadTxTable(loaded, store);
  ASSERT_EQ(loaded.TxTable.L, 1);  // a subkey whose "ID" is no integer is no line
  EXPECT_EQ(loaded.TxTable.Lines[0].DLC, 8);
  // All three would be gone after the next save: said.
  EXPECT_EQ(report.leftOut,
            (std::vector<std::string>{"ID001__1: \"DLC\" cannot be read; 8 taken",
                                      "ID002__1: no \"ID\" that can be read; not a line",
                                      "ID003__1: no \"ID\" that can be read; not a line"}));
}

TEST_F(StoreFixture, ReadsNoMoreThanTheTableHolds) {
  // The names ID1000 … ID1299 carry no "__" suffix, yet they load: a subkey becomes a line by its
  // "ID" value. They sort in k order, so the first 256 are loaded.
  for (int k = 0; k < 300; ++k)
    Stored("ID" + std::to_string(1000 + k), {{"ID", static_cast<uint32_t>(k)}});
  const TxLoadReport report = LoadTxTable(loaded, store);
  EXPECT_EQ(loaded.TxTable.L, TxTableLines);
  EXPECT_EQ(loaded.TxTable.Lines[TxTableLines - 1].ID, static_cast<uint32_t>(TxTableLines - 1));
  // 300 − 256 = 44 lines are reported as left out.
  EXPECT_EQ(report.leftOut,
            std::vector<std::string>{"44 stored line(s) past the 256th (the table holds 256)"});
}

TEST_F(StoreFixture, NothingStoredLeavesTheTableEmptyAndMakesTheKey) {
  LoadTxTable(loaded, store);
  EXPECT_EQ(loaded.TxTable.L, 0);
  // Loading an empty store also creates the table key.
  EXPECT_TRUE(store.OpenKeyExisting(TxKeyPath));
}

TEST_F(StoreFixture, SaveStopsAtAFailedWrite) {
  Put({Line(0x10)});
  // With refuseWrites set, the store fails every write, and SaveTxTable reports that by returning
  // false.
  store.refuseWrites = true;
  EXPECT_FALSE(SaveTxTable(tx, store, draw));
}

// Gives each test its own folder, named with the process id and the test name. It is cleared
// before use, in case a run with the same pid and name left one behind, and removed afterwards.
class FileStoreFixture : public StoreFixture {
 protected:
  FileStoreFixture() {
    dir = fs::temp_directory_path() /
          ("zorvan_tx_store_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / TxStoreFileName).string();
  }
  ~FileStoreFixture() override { fs::remove_all(dir); }
  static std::string Read(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& p, const std::string& text) { std::ofstream(p) << text; }

  fs::path dir;
  std::string path;
};

TEST_F(FileStoreFixture, RoundTripThroughTheFile) {
  T_CANMSG m = Line(0x7FF, 0, 2, 100);
  m.Data[0] = 1;
  Put({m, Line(0x50, 1)});
  TFileKeyStore out(path);
  ASSERT_TRUE(out.Load());
  ASSERT_TRUE(SaveTxTable(tx, out, draw));
  ASSERT_TRUE(out.Commit()) << out.Error();
  const std::string text = Read(path);
  for (const char* part : {"[Software\\Zorvan_scanner\\TX\\ID7FF__123]\n",
                           "\"DLC\"=dword:00000002\n", "\"ID\"=dword:00000050\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << text;
  }
  TFileKeyStore in(path);
  ASSERT_TRUE(in.Load());
  LoadTxTable(loaded, in);
  ASSERT_EQ(loaded.TxTable.L, 2);
  EXPECT_EQ(loaded.TxTable.Lines[0].ID, 0x50u);
  EXPECT_EQ(loaded.TxTable.Lines[1].Data[0], 1);
  // A well-formed file leaves nothing to report.
  EXPECT_TRUE(in.Notice().empty());
}

TEST_F(FileStoreFixture, MissingFileIsAnEmptyStoreAndTheFolderIsMadeAtSave) {
  // Neither the file nor its folder exists yet. Load still succeeds as an empty store, and Commit
  // creates the folder.
  path = (dir / "not_yet" / TxStoreFileName).string();
  TFileKeyStore s(path);
  EXPECT_TRUE(s.Load());
  LoadTxTable(loaded, s);
  EXPECT_EQ(loaded.TxTable.L, 0);
  ASSERT_TRUE(s.Commit()) << s.Error();
  EXPECT_TRUE(fs::exists(path));
}

// A string value, a hex value, a blank line and a ';' comment are all read without failing Load.
// The hex "ID" makes ID002__1 no line, and the string "DLC" reads as the default 8.
TEST_F(FileStoreFixture, OtherValueFormsAreDataOfAnotherType) {
  Write(path,
        "[Software\\Zorvan_scanner\\TX\\ID001__1]\n\"ID\"=dword:00000001\n\"DLC\"=\"two\"\n"
        "\"time\"=dword:12\n\n; a comment\n[Software\\Zorvan_scanner\\TX\\ID002__1]\n"
        "\"ID\"=hex:02,00,00,00\n");
  TFileKeyStore s(path);
  ASSERT_TRUE(s.Load()) << s.Notice();
  LoadTxTable(loaded, s);
  ASSERT_EQ(loaded.TxTable.L, 1);
  EXPECT_EQ(loaded.TxTable.Lines[0].DLC, 8);
  EXPECT_EQ(loaded.TxTable.Lines[0].Period, 100);  // "dword:12" has too few digits
}

TEST_F(FileStoreFixture, UnreadableFileIsMovedAsideBeforeAnythingIsWritten) {
  const std::string garbage = "[Software\\Zorvan_scanner\\TX\\ID001__1]\nthis is no value\n";
  // The first unreadable file is moved to path + UnreadableSuffix. The second time round that name
  // is taken, so ".2" is added.
  for (const std::string& aside : {path + UnreadableSuffix, path + UnreadableSuffix + ".2"}) {
    Write(path, garbage);
    TFileKeyStore s(path);
    EXPECT_FALSE(s.Load());
    EXPECT_NE(s.Notice().find(aside), std::string::npos) << s.Notice();
    EXPECT_NE(s.Notice().find("line 2"), std::string::npos) << s.Notice();
    EXPECT_EQ(Read(aside), garbage);
    LoadTxTable(loaded, s);
    EXPECT_EQ(loaded.TxTable.L, 0);
    // After the move a fresh, empty file can be written in its place.
    ASSERT_TRUE(s.Commit()) << s.Error();
  }
}

TEST_F(FileStoreFixture, FailedSaveSaysWhichFileAndWhy) {
  Put({Line(0x10)});
  // The file's folder is a plain file: nothing can be made in it.
  Write((dir / "blocked").string(), "x");
  path = (dir / "blocked" / TxStoreFileName).string();
  TFileKeyStore s(path);
  // The save succeeds because nothing reaches the disk until Commit. The error shows up only
  // there, naming the path and the system's reason.
  ASSERT_TRUE(SaveTxTable(tx, s, draw));
  EXPECT_FALSE(s.Commit());
  EXPECT_NE(s.Error().find(path), std::string::npos) << s.Error();
  EXPECT_NE(s.Error().find("Not a directory"), std::string::npos) << s.Error();
}

// The program's own variable wins when it is set and not empty. Otherwise XDG_CONFIG_HOME is used
// if it is absolute. Otherwise HOME/.config is used. In the third case the empty own value and the
// relative XDG value are both passed over.
TEST(TxStoreFilePath, FollowsTheEnvironment) {
  struct Case {
    const char* own;
    const char* xdg;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/tmp/zc", "/x", "/h", "/tmp/zc/tx_table.reg"},
      {nullptr, "/x", "/h", "/x/Zorvan_scanner/tx_table.reg"},
      {"", "relative", "/h", "/h/.config/Zorvan_scanner/tx_table.reg"},
  };
  const char* names[] = {ConfigDirEnv, "XDG_CONFIG_HOME", "HOME"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    // The text from getenv is copied into a string, because the setenv calls below may change what
    // the pointer refers to.
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.own, c.xdg, c.home};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    EXPECT_EQ(TxStoreFilePath(), c.expected);
  }
  // Restores each variable, or removes it if it was not set, so later tests see the environment as
  // it was.
  for (int i = 0; i < 3; ++i) {
    if (had[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
