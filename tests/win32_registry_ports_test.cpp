// Port discovery on the real registry: the serial device map and the USB and
// FTDIBUS enumeration keys written here under HKEY_LOCAL_MACHINE (a throw-away
// Wine prefix in CI), read back through the registry source. The machine's
// own ports may be listed too; only the entries written here are compared.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/port_discovery.h"

namespace {

// Value names and ports that no real device uses.
constexpr wchar_t kMapValuePrefix[] = L"\\Device\\ZorvanTest";
const std::vector<std::wstring> kPorts = {L"COM41", L"COM42", L"COM43", L"COM44", L"COM45"};
constexpr wchar_t kUsbDevice[] = L"VID_1D50&PID_606F";
constexpr wchar_t kFtdiDevice[] = L"VID_0403+PID_6001+ZT0002A";
constexpr wchar_t kSerialComm[] = L"Hardware\\DeviceMap\\SerialCOMM";
constexpr wchar_t kUsbRoot[] = L"System\\CurrentControlSet\\Enum\\USB";
constexpr wchar_t kFtdiRoot[] = L"System\\CurrentControlSet\\Enum\\FTDIBUS";

void PutString(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

std::wstring Instance(const wchar_t* root, const wchar_t* device, const wchar_t* instance) {
  return std::wstring(root) + L"\\" + device + L"\\" + instance + L"\\Device Parameters";
}

class RegistryPorts : public testing::Test {
 protected:
  void SetUp() override {
    Remove();
    for (size_t i = 0; i < kPorts.size(); ++i)
      PutString(kSerialComm, (kMapValuePrefix + std::to_wstring(i)).c_str(), kPorts[i]);
    // COM42 on a USB device, COM43 only under FTDIBUS. COM44's instance
    // names it in other letter case; COM45 is named by a second instance
    // after one whose parameters have no "PortName".
    PutString(Instance(kUsbRoot, kUsbDevice, L"ZT0001"), L"PortName", L"COM42");
    PutString(Instance(kUsbRoot, kUsbDevice, L"ZT0002"), L"PortName", L"com44");
    PutString(Instance(kUsbRoot, kUsbDevice, L"ZT0003"), L"Other", L"COM45");
    PutString(Instance(kUsbRoot, kUsbDevice, L"ZT0004"), L"PortName", L"COM45");
    PutString(Instance(kFtdiRoot, kFtdiDevice, L"0000"), L"PortName", L"COM43");
  }
  void TearDown() override { Remove(); }

  static void Remove() {
    HKEY map = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialComm, 0, KEY_SET_VALUE, &map) == ERROR_SUCCESS) {
      for (size_t i = 0; i < kPorts.size(); ++i)
        RegDeleteValueW(map, (kMapValuePrefix + std::to_wstring(i)).c_str());
      RegCloseKey(map);
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kUsbRoot) + L"\\" + kUsbDevice).c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kFtdiRoot) + L"\\" + kFtdiDevice).c_str());
  }

  // The entries of the ports written here, in the order the list has them.
  static std::vector<std::string> Ours(const std::vector<std::string>& entries) {
    std::vector<std::string> ours;
    for (const std::string& e : entries) {
      const std::string port = PortOfEntry(e);
      if (port.size() == 5 && port.rfind("COM4", 0) == 0 && port[4] >= '1' && port[4] <= '5')
        ours.push_back(e);
    }
    return ours;
  }
};

TEST_F(RegistryPorts, ListsTheDeviceMapAndMarksUsbAndFtdiPorts) {
  const auto src = MakeRegistryKeySource();
  std::vector<std::string> list;
  ListSerialPorts(*src, list);
  EXPECT_EQ(Ours(list),
            (std::vector<std::string>{" COM41", "*COM42", "*COM43", " COM44", "*COM45"}));

  const PortListView view = CheckPorts(*src);
  ASSERT_GE(view.selected, 0);
  EXPECT_EQ(view.entries[static_cast<size_t>(view.selected)], "*COM45");  // the last USB port
  EXPECT_EQ(view.label, "*COM45");
  EXPECT_TRUE(view.enableConnect);
}

TEST_F(RegistryPorts, TheDeviceKeyGivesTheUsbIds) {
  const auto src = MakeRegistryKeySource();
  const auto device = FindPortDevice(*src, "COM42", EnumUsbRoot);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(*device, "VID_1D50&PID_606F");
  const auto ids = UsbIdsOf(*device);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->vid, "1d50");
  EXPECT_EQ(ids->pid, "606f");
  EXPECT_FALSE(FindPortDevice(*src, "COM43", EnumUsbRoot).has_value());  // FTDIBUS only
}

TEST_F(RegistryPorts, ValuesThatAreNoTextNameNoPort) {
  // A "PortName" stored as binary data is no port name.
  const std::wstring key = Instance(kUsbRoot, kUsbDevice, L"ZT0001");
  const BYTE bytes[] = {'C', 0, 'O', 0, 'M', 0, '4', 0, '1', 0, 0, 0};
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"PortName", REG_BINARY, bytes,
                            sizeof bytes),
            ERROR_SUCCESS);
  const auto src = MakeRegistryKeySource();
  EXPECT_FALSE(PortOnUsb(*src, "COM41"));
  EXPECT_FALSE(MatchPortName(*src, "COM41",
                             "System\\CurrentControlSet\\Enum\\USB\\"
                             "VID_1D50&PID_606F\\ZT0001"));
}

TEST_F(RegistryPorts, MissingKeysReadAsEmpty) {
  const auto src = MakeRegistryKeySource();
  const auto reader = src->NewReader();
  EXPECT_FALSE(reader->OpenKeyReadOnly("Hardware\\DeviceMap\\NoSuchKeyZorvan"));
  EXPECT_TRUE(reader->GetValueNames().empty());
  EXPECT_TRUE(reader->GetKeyNames().empty());
  EXPECT_FALSE(FindPortInEnum(*src, "COM42", "System\\CurrentControlSet\\Enum\\NoSuchRoot"));
}

}  // namespace
