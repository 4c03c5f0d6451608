// The stored transmit table's cases run on two stores alike: the in-memory
// model, and the present user's real store (the registry under
// HKEY_CURRENT_USER on Windows, the per-user file elsewhere), which is
// committed and opened afresh between a save and a load, as by a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/com_port.h"
#include "tests/support/fake_serial.h"
#include "tests/support/tx_line.h"
#include "transmit/tx_store.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fstream>

#include "transmit/tx_store_file.h"
#endif

namespace {

std::string LineKey(const std::string& name) {
  return std::string(TxKeyPath) + "\\" + name;
}

// One store under test, with what the cases need beyond ITxKeyStore.
class StoreUnderTest {
 public:
  virtual ~StoreUnderTest() = default;
  virtual ITxKeyStore& Store() = 0;
  // What the next run sees: written out, then opened as at a start.
  virtual void Restart() = 0;
  // Data of another type than a 32-bit integer, under name in the key at path.
  virtual void PutOtherType(const std::string& path, const std::string& name) = 0;
};

class MemoryStore final : public StoreUnderTest {
 public:
  ITxKeyStore& Store() override { return store_; }
  void Restart() override {}
  void PutOtherType(const std::string& path, const std::string& name) override {
    store_.AllKeys()[path][name] = {false, 0, "\"two\""};
  }

 private:
  TMemoryKeyStore store_;
};

// The table key is removed before and after, so a run leaves nothing behind.
class UserStore final : public StoreUnderTest {
 public:
  UserStore() {
    Open();
    store_->DeleteKeyTree(TxKeyPath);
  }
  ~UserStore() override {
    store_->DeleteKeyTree(TxKeyPath);
    store_->Commit();
  }
  ITxKeyStore& Store() override { return *store_; }
  void Restart() override {
    ASSERT_TRUE(store_->Commit()) << store_->Error();
    Open();
  }
  void PutOtherType(const std::string& path, const std::string& name) override {
#ifdef _WIN32
    const std::wstring text = L"two";
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, Wide(path).c_str(), Wide(name).c_str(), REG_SZ,
                        text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
#else
    // The file's form of a text value, added to the key's section.
    ASSERT_TRUE(store_->Commit()) << store_->Error();
    std::ofstream(store_->Location(), std::ios::app)
        << "[" << path << "]\n\"" << name << "\"=\"two\"\n";
    Open();
#endif
  }

 private:
  void Open() {
    store_ = MakeUserTxStore();
    ASSERT_TRUE(store_->Load()) << store_->Notice();
  }
#ifdef _WIN32
  static std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
  }
#endif

  std::unique_ptr<ITxUserStore> store_;
};

struct StoreKind {
  const char* name;
  std::function<std::unique_ptr<StoreUnderTest>()> make;
};

class TableFixture : public testing::Test {
 protected:
  explicit TableFixture(std::unique_ptr<StoreUnderTest> u)
      : port(serial, clock),
        tx(port, clock, twoChannels),
        loaded(port, clock, twoChannels),
        under(std::move(u)) {}

  void Put(const std::vector<T_CANMSG>& lines) {
    for (const T_CANMSG& m : lines) tx.TxTable.Lines[tx.TxTable.L++] = m;
  }
  // Saves tx, restarts, loads into `loaded`.
  void SaveRestartLoad() {
    ASSERT_TRUE(SaveTxTable(tx, S(), draw));
    Restart();
    LoadTxTable(loaded, S());
  }
  void Restart() { under->Restart(); }
  std::vector<std::string> LineKeys() {
    EXPECT_TRUE(S().OpenKeyExisting(TxKeyPath));
    return S().SubkeyNames();
  }
  void Stored(const std::string& name,
              const std::vector<std::pair<std::string, uint32_t>>& values) {
    ASSERT_TRUE(S().OpenKeyCreate(LineKey(name)));
    for (const auto& [n, v] : values) ASSERT_TRUE(S().WriteInt(n, v));
  }
  // The store as it is now (a restart may replace it).
  ITxKeyStore& S() { return under->Store(); }

  FakeSerial serial;
  FakeClock clock{0};
  std::atomic<bool> twoChannels{false};
  TComPort port;
  TTransmit tx, loaded;
  std::unique_ptr<StoreUnderTest> under;
  int next = 123;
  std::function<int()> draw = [this] { return next++ % (TxSuffixMax + 1); };
};

class StoredTable : public TableFixture, public testing::WithParamInterface<StoreKind> {
 protected:
  StoredTable() : TableFixture(GetParam().make()) {}
};

TEST_P(StoredTable, NothingStoredLeavesTheTableEmptyAndMakesTheKey) {
  Restart();
  LoadTxTable(loaded, S());
  EXPECT_EQ(loaded.TxTable.L, 0);
  Restart();
  EXPECT_TRUE(S().OpenKeyExisting(TxKeyPath));
  EXPECT_TRUE(S().SubkeyNames().empty());
}

TEST_P(StoredTable, ALineKeepsItsMessageAndPeriodOnly) {
  T_CANMSG m = Line(0x7FF, 0, 2, 100);
  m.Data[0] = 0x01;
  m.Data[1] = 0x02;
  m.Chan = 1;
  m.TxOn = 1;
  m.Count = 17;
  T_CANMSG all = Line(0x18FF1302, 1, 3, 250);
  for (int i = 0; i < 8; ++i) all.Data[i] = static_cast<uint8_t>(0x11 * (i + 1));
  Put({m, all});
  SaveRestartLoad();
  ASSERT_EQ(LineKeys(), (std::vector<std::string>{"ID18FF1302__124", "ID7FF__123"}));
  ASSERT_TRUE(S().OpenKeyExisting(LineKey("ID7FF__123")));
  const std::pair<const char*, uint32_t> expected[] = {{"ID", 2047},   {"ex", 0},    {"DLC", 2},
                                                       {"dataL", 513}, {"dataH", 0}, {"time", 100}};
  for (const auto& [name, value] : expected) EXPECT_EQ(S().ReadInt(name), value) << name;
  ASSERT_TRUE(S().OpenKeyExisting(LineKey("ID18FF1302__124")));
  EXPECT_EQ(S().ReadInt("dataL"), 0x44332211u);
  EXPECT_EQ(S().ReadInt("dataH"), 0x88776655u);

  ASSERT_EQ(loaded.TxTable.L, 2);
  T_CANMSG back = m;
  back.Chan = 0;  // channel, cyclic flag and count start afresh
  back.TxOn = 0;
  back.Count = 0;
  EXPECT_EQ(loaded.TxTable.Lines[0], all);
  EXPECT_EQ(loaded.TxTable.Lines[1], back);
}

TEST_P(StoredTable, ValuesOfAnotherTypeAreAbsent) {
  Stored("ID001__1", {{"ID", 1}, {"DLC", 2}, {"time", 20}});
  under->PutOtherType(LineKey("ID001__1"), "DLC");
  Stored("ID002__1", {{"DLC", 2}});
  under->PutOtherType(LineKey("ID002__1"), "ID");
  Restart();
  LoadTxTable(loaded, S());
  ASSERT_EQ(loaded.TxTable.L, 1);  // a subkey whose "ID" is no integer is no line
  EXPECT_EQ(loaded.TxTable.Lines[0].ID, 1u);
  EXPECT_EQ(loaded.TxTable.Lines[0].DLC, 8);  // the default
  EXPECT_EQ(loaded.TxTable.Lines[0].Period, 20);
}

TEST_P(StoredTable, AFullTableComesBackWholeAndMoreIsCutOff) {
  for (uint32_t id = 0; id < static_cast<uint32_t>(TxTableLines); ++id) {
    T_CANMSG m = Line(id, 0, static_cast<uint8_t>(id % 9), static_cast<int32_t>(id + 1));
    m.Data[7] = static_cast<uint8_t>(id);
    Put({m});
  }
  SaveRestartLoad();
  ASSERT_EQ(loaded.TxTable.L, TxTableLines);
  for (int k = 0; k < TxTableLines; ++k) EXPECT_EQ(loaded.TxTable.Lines[k], tx.TxTable.Lines[k]);

  // 300 lines stored (by another program): the first 256 by name are read.
  ASSERT_TRUE(S().DeleteKeyTree(TxKeyPath));
  for (int k = 0; k < 300; ++k)
    Stored("ID" + std::to_string(1000 + k), {{"ID", static_cast<uint32_t>(k)}});
  Restart();
  loaded.TxTable.Create();
  LoadTxTable(loaded, S());
  ASSERT_EQ(loaded.TxTable.L, TxTableLines);
  EXPECT_EQ(loaded.TxTable.Lines[TxTableLines - 1].ID, static_cast<uint32_t>(TxTableLines - 1));
}

TEST_P(StoredTable, NamesCompareAsTheRegistryComparesThem) {
  // "_" sorts after the letters when case is set aside as the registry does.
  for (const char* name : {"id00a__1", "ID00AB0000__2", "Id001__3", "ID0A0__4"}) Stored(name, {});
  // One key and one value, whatever the letter case they are named in.
  Stored("ID0A0__4", {{"Id", 0xA0}});
  Stored("id0a0__4", {{"iD", 0xA1}});
  Restart();
  EXPECT_EQ(LineKeys(),
            (std::vector<std::string>{"Id001__3", "ID00AB0000__2", "id00a__1", "ID0A0__4"}));
  ASSERT_TRUE(S().OpenKeyExisting("SOFTWARE\\zorvan_SCANNER\\tx\\iD0a0__4"));
  EXPECT_TRUE(S().ValueExists("ID"));
  EXPECT_EQ(S().ReadInt("id"), 0xA1u);
  // A save removes them whatever their case.
  Put({Line(0x10)});
  ASSERT_TRUE(SaveTxTable(tx, S(), draw));
  Restart();
  EXPECT_EQ(LineKeys(), (std::vector<std::string>{"ID010__123"}));
}

TEST_P(StoredTable, SaveReplacesEverythingStoredBefore) {
  Stored("ID123__1", {{"ID", 0x123}});
  Stored("foreign\\deeper", {{"x", 1}});
  Put({Line(0x10), Line(0x10)});
  draw = [] { return 5; };  // the same suffix drawn every time: each line still gets its own
  SaveRestartLoad();
  EXPECT_EQ(LineKeys().size(), 2u);
  EXPECT_FALSE(S().OpenKeyExisting(LineKey("foreign\\deeper")));
  EXPECT_FALSE(S().OpenKeyExisting(LineKey("ID123__1")));
  EXPECT_EQ(loaded.TxTable.L, 2);
}

#ifdef _WIN32
// The registry's own value types: only a four-byte REG_DWORD is an integer;
// the line takes the defaults for the others.
class RegistryTable : public TableFixture {
 protected:
  RegistryTable() : TableFixture(std::make_unique<UserStore>()) {}
};

TEST_F(RegistryTable, OnlyAFourByteDwordIsAnInteger) {
  const std::wstring key = L"Software\\Zorvan_scanner\\TX\\ID001__1";
  const DWORD dword = 7;
  const uint64_t qword = 7;
  const DWORD bigEndian = 0x07000000;
  const uint16_t shortDword = 7;
  const struct {
    const wchar_t* name;
    DWORD type;
    const void* data;
    DWORD size;
  } values[] = {{L"ID", REG_DWORD, &dword, sizeof dword},
                {L"ex", REG_BINARY, &dword, sizeof dword},
                {L"DLC", REG_QWORD, &qword, sizeof qword},
                {L"dataL", REG_DWORD_BIG_ENDIAN, &bigEndian, sizeof bigEndian},
                {L"time", REG_DWORD, &shortDword, sizeof shortDword}};
  for (const auto& v : values) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), v.name, v.type, v.data, v.size),
              ERROR_SUCCESS);
  }
  Restart();
  LoadTxTable(loaded, S());
  ASSERT_EQ(loaded.TxTable.L, 1);
  EXPECT_EQ(loaded.TxTable.Lines[0], Line(7, 1, 8, 100));
}
#endif

INSTANTIATE_TEST_SUITE_P(
    Stores, StoredTable,
    testing::Values(StoreKind{"Memory", [] { return std::make_unique<MemoryStore>(); }},
                    StoreKind{"User", [] { return std::make_unique<UserStore>(); }}),
    [](const testing::TestParamInfo<StoreKind>& kind) { return std::string(kind.param.name); });

}  // namespace
