// The Linux source on a small fake sysfs: plain folders, attribute files and
// relative symlinks laid out the way the kernel does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/port_discovery.h"

namespace fs = std::filesystem;

namespace {

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zorvan-sysfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    sys_ = root_ / "sys";
    fs::create_directories(sys_ / "class" / "tty");
    BuildMachine();
  }
  void TearDown() override { fs::remove_all(root_); }

  void File(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
  }
  // A relative link, as sysfs has them.
  void Link(const fs::path& link, const fs::path& target) {
    fs::create_directories(link.parent_path());
    fs::create_directories(target);
    fs::create_directory_symlink(fs::relative(target, link.parent_path()), link);
  }
  // A tty node under `parent`, its device link to `device`, and its class entry.
  void Tty(const std::string& name, const fs::path& parent, const fs::path& device,
           const char* type = nullptr) {
    const fs::path node = parent / "tty" / name;
    File(node / "uevent", "MAJOR=188\nMINOR=0\nDEVNAME=" + name);
    if (type) File(node / "type", type);
    Link(node / "device", device);
    Link(sys_ / "class" / "tty" / name, node);
  }
  void Bind(const fs::path& device, const std::string& bus, const std::string& driver) {
    Link(device / "subsystem", sys_ / "bus" / bus);
    Link(device / "driver", sys_ / "bus" / bus / "drivers" / driver);
  }
  // A USB device with one or more interfaces; returns its folder.
  fs::path UsbDevice(const std::string& name, const char* vid, const char* pid, int interfaces,
                     const char* serial) {
    const fs::path usb = sys_ / "devices/pci0000:00/0000:00:14.0/usb1" / name;
    File(usb / "idVendor", vid);
    File(usb / "idProduct", pid);
    File(usb / "bNumInterfaces", " " + std::to_string(interfaces));
    if (serial) File(usb / "serial", serial);
    return usb;
  }
  fs::path Interface(const fs::path& usb, int number, const std::string& driver) {
    const fs::path itf = usb / (usb.filename().string() + ":1." + std::to_string(number));
    File(itf / "bInterfaceNumber", "0" + std::to_string(number));
    Bind(itf, "usb", driver);
    return itf;
  }
  // ttyUSB: the usb-serial port device sits below the interface.
  void UsbSerialTty(const std::string& name, const fs::path& itf, const std::string& driver) {
    const fs::path port = itf / name;
    Bind(port, "usb-serial", driver);
    Tty(name, port, port);
  }

  void BuildMachine() {
    // A virtual console: no device behind it.
    File(sys_ / "devices/virtual/tty/tty0/uevent", "DEVNAME=tty0");
    Link(sys_ / "class/tty/tty0", sys_ / "devices/virtual/tty/tty0");

    // 8250 placeholders without a UART, older and newer kernels' layouts.
    const fs::path plat = sys_ / "devices/platform/serial8250";
    Bind(plat, "platform", "serial8250");
    Tty("ttyS1", plat, plat, "0");
    const fs::path basePort = plat / "serial8250:0/serial8250:0.2";
    Bind(basePort, "serial-base", "port");
    Tty("ttyS2", basePort, basePort, "0");

    // A real on-board UART (16550A), not on USB.
    const fs::path pnp = sys_ / "devices/pnp0/00:05";
    Bind(pnp, "pnp", "serial");
    Tty("ttyS4", pnp, pnp, "4");

    // FT232R: usb-serial port under ftdi_sio.
    const fs::path ft232 = UsbDevice("1-2", "0403", "6001", 1, "A12345");
    UsbSerialTty("ttyUSB0", Interface(ft232, 0, "ftdi_sio"), "ftdi_sio");

    // FT2232H: two interfaces, one port each, no serial number.
    const fs::path ft2232 = UsbDevice("1-4", "0403", "6010", 2, nullptr);
    UsbSerialTty("ttyUSB2", Interface(ft2232, 0, "ftdi_sio"), "ftdi_sio");
    UsbSerialTty("ttyUSB10", Interface(ft2232, 1, "ftdi_sio"), "ftdi_sio");

    // CDC ACM adapter: the tty's device is the interface itself.
    const fs::path acm = UsbDevice("1-3", "16d0", "117e", 2, "004A0038");
    const fs::path acmItf = Interface(acm, 0, "cdc_acm");
    Interface(acm, 1, "cdc_acm");
    Tty("ttyACM0", acmItf, acmItf);
  }

  std::unique_ptr<IKeySource> Source() { return MakeSysfsKeySource(sys_.string(), "/dev"); }

  fs::path root_, sys_;
};

TEST_F(FakeSysfs, ListsRealPortsSortedAndStarsUsbOnes) {
  auto src = Source();
  const PortListView view = CheckPorts(*src);
  EXPECT_EQ(view.entries, (std::vector<std::string>{"*/dev/ttyACM0", " /dev/ttyS4", "*/dev/ttyUSB0",
                                                    "*/dev/ttyUSB2", "*/dev/ttyUSB10"}));
  EXPECT_EQ(view.selected, 4);
  EXPECT_EQ(view.label, "*/dev/ttyUSB10");
  EXPECT_TRUE(view.enableConnect);
}

TEST_F(FakeSysfs, PortsAppearUnderTheRightRoots) {
  auto src = Source();
  struct Row {
    const char* port;
    bool usb, ftdi;
  };
  for (const Row& r : {Row{"/dev/ttyUSB0", true, true}, Row{"/dev/ttyUSB10", true, true},
                       Row{"/dev/ttyACM0", true, false}, Row{"/dev/ttyS4", false, false},
                       Row{"/dev/ttyS1", false, false}}) {
    SCOPED_TRACE(r.port);
    EXPECT_EQ(FindPortInEnum(*src, r.port, EnumUsbRoot), r.usb);
    EXPECT_EQ(FindPortInEnum(*src, r.port, EnumFtdiRoot), r.ftdi);
  }

  // Key names follow the registry's conventions; each interface of a
  // two-port chip is its own device key.
  const MemoryKeyTree tree = ScanSysfsPorts(sys_.string(), "/dev");
  const std::string usb = EnumUsbRoot, ftdi = EnumFtdiRoot, params = DeviceParamsSuffix;
  for (const std::string& key :
       {usb + "\\VID_0403&PID_6001\\1-2" + params, usb + "\\VID_0403&PID_6010&MI_00\\1-4" + params,
        usb + "\\VID_0403&PID_6010&MI_01\\1-4" + params,
        usb + "\\VID_16D0&PID_117E&MI_00\\1-3" + params,
        ftdi + "\\VID_0403+PID_6001+A12345A\\0000" + params,
        ftdi + "\\VID_0403+PID_6010+1-4B\\0000" + params}) {
    EXPECT_TRUE(tree.HasKey(key)) << key;
  }
}

TEST_F(FakeSysfs, EveryRunSeesPortsComeAndGo) {
  auto src = Source();
  ASSERT_EQ(CheckPorts(*src).label, "*/dev/ttyUSB10");

  fs::remove(sys_ / "class/tty/ttyUSB10");
  fs::remove(sys_ / "class/tty/ttyUSB2");
  EXPECT_EQ(CheckPorts(*src).label, "*/dev/ttyUSB0");

  for (const char* name : {"ttyUSB0", "ttyACM0"}) fs::remove(sys_ / "class/tty" / name);
  const PortListView view = CheckPorts(*src);
  EXPECT_EQ(view.entries, std::vector<std::string>{" /dev/ttyS4"});
  EXPECT_EQ(view.label, "n/a");
}

TEST(Sysfs, MissingTreeGivesNoPorts) {
  auto src = MakeSysfsKeySource("/nonexistent/sys", "/dev");
  const PortListView view = CheckPorts(*src);
  EXPECT_TRUE(view.entries.empty());
  EXPECT_EQ(view.label, "n/a");
  EXPECT_FALSE(view.enableConnect);
}

}  // namespace
