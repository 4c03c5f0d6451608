#include "link/port_discovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Ports = std::vector<std::pair<std::string, std::string>>;  // value name, port

void SerialMap(MemoryKeyTree& tree, const Ports& ports) {
  for (const auto& [name, port] : ports) tree.SetString(SerialCommKey, name, port);
}

// An instance key under root\device; portName empty: "Device Parameters" without "PortName".
void Instance(MemoryKeyTree& tree, const std::string& root, const std::string& device,
              const std::string& instance, const std::string& portName) {
  const std::string params = root + "\\" + device + "\\" + instance + DeviceParamsSuffix;
  tree.AddKey(params);
  if (!portName.empty()) tree.SetString(params, PortNameValue, portName);
}

struct DiscoveryCase {
  const char* what;
  std::function<void(MemoryKeyTree&)> build;
  std::vector<std::string> entries;
  int selected;
  std::string label;
  bool enableConnect;
};

class DiscoveryCases : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(DiscoveryCases, ListSelectionLabelAndConnect) {
  const DiscoveryCase& c = GetParam();
  MemoryKeyTree tree;
  c.build(tree);
  const PortListView view = CheckPorts(tree);
  EXPECT_EQ(view.entries, c.entries);
  EXPECT_EQ(view.selected, c.selected);
  EXPECT_EQ(view.label, c.label);
  EXPECT_EQ(view.enableConnect, c.enableConnect);
  EXPECT_EQ(tree.LiveReaders(), 0) << "a key object was not released";
}

const DiscoveryCase kCases[] = {
    {"com1_plain_com5_usb",
     [](MemoryKeyTree& t) {
       SerialMap(t, {{"\\Device\\Serial0", "COM1"}, {"\\Device\\VCP0", "COM5"}});
       Instance(t, EnumUsbRoot, "VID_0403&PID_6001", "A600ABCD", "COM5");
     },
     {" COM1", "*COM5"},
     1,
     "*COM5",
     true},
    // Registry order, not sorted: COM3 comes later and wins.
    {"two_usb_ports_later_selected",
     [](MemoryKeyTree& t) {
       SerialMap(t, {{"\\Device\\VCP0", "COM9"}, {"\\Device\\VCP1", "COM3"}});
       Instance(t, EnumUsbRoot, "VID_0403&PID_6001", "A1", "COM9");
       Instance(t, EnumUsbRoot, "VID_16D0&PID_117E", "5&2A", "COM3");
     },
     {"*COM9", "*COM3"},
     1,
     "*COM3",
     true},
    {"ftdibus_only_port_starred",
     [](MemoryKeyTree& t) {
       SerialMap(t, {{"\\Device\\VCP0", "COM7"}, {"\\Device\\Serial0", "COM1"}});
       Instance(t, EnumUsbRoot, "VID_046D&PID_C52B", "6&1", "");  // unrelated USB device
       Instance(t, EnumFtdiRoot, "VID_0403+PID_6001+A6008isPA", "0000", "COM7");
     },
     {"*COM7", " COM1"},
     0,
     "*COM7",
     true},
    {"port_name_case_differs",
     [](MemoryKeyTree& t) {
       SerialMap(t, {{"\\Device\\VCP0", "COM4"}});
       Instance(t, EnumUsbRoot, "VID_0403&PID_6001", "A1", "com4");
       Instance(t, EnumFtdiRoot, "VID_0403+PID_6001+A1A", "0000", "Com4");
     },
     {" COM4"},
     -1,
     "n/a",
     true},
    // The first instances lack "PortName" or "Device Parameters"; the last one matches.
    {"instances_without_port_name_skipped",
     [](MemoryKeyTree& t) {
       SerialMap(t, {{"\\Device\\VCP0", "COM6"}});
       Instance(t, EnumUsbRoot, "VID_0403&PID_6001", "A1", "");
       t.AddKey(std::string(EnumUsbRoot) + "\\VID_0403&PID_6001\\A2");
       Instance(t, EnumUsbRoot, "VID_0403&PID_6001", "A3", "COM6");
     },
     {"*COM6"},
     0,
     "*COM6",
     true},
    {"no_usb_ports_nothing_selected",
     [](MemoryKeyTree& t) {
       SerialMap(t, {{"\\Device\\Serial0", "COM1"}, {"\\Device\\Serial1", "COM2"}});
       Instance(t, EnumUsbRoot, "VID_0403&PID_6001", "A1", "COM12");
     },
     {" COM1", " COM2"},
     -1,
     "n/a",
     true},
    {"no_enumeration_roots",
     [](MemoryKeyTree& t) {
       SerialMap(t, {{"\\Device\\Serial0", "COM1"}});
     },
     {" COM1"},
     -1,
     "n/a",
     true},
    // Connect stays as it was: not enabled, and not disabled either.
    {"no_serial_map",
     [](MemoryKeyTree& t) { Instance(t, EnumUsbRoot, "VID_0403&PID_6001", "A1", "COM5"); },
     {},
     -1,
     "n/a",
     false},
};

INSTANTIATE_TEST_SUITE_P(Discovery, DiscoveryCases, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.what); });

TEST(Discovery, CommandLinePortsAppendedStarredAndLastSelected) {
  MemoryKeyTree tree;
  SerialMap(tree, {{"\\Device\\VCP0", "/dev/ttyUSB0"}, {"\\Device\\Serial0", "/dev/ttyS0"}});
  Instance(tree, EnumUsbRoot, "VID_0403&PID_6001", "1-2", "/dev/ttyUSB0");

  const PortListView view = CheckPorts(tree, {"/dev/ttyACM3", "/dev/pts/7"});
  EXPECT_EQ(view.entries, (std::vector<std::string>{"*/dev/ttyUSB0", " /dev/ttyS0", "*/dev/ttyACM3",
                                                    "*/dev/pts/7"}));
  EXPECT_EQ(view.selected, 3);
  EXPECT_EQ(view.label, "*/dev/pts/7");
  EXPECT_EQ(PortOfEntry(view.entries[3]), "/dev/pts/7");

  // The demo port alone, on a machine without any serial port.
  MemoryKeyTree empty;
  const PortListView demo = CheckPorts(empty, {"/dev/pts/4"});
  EXPECT_EQ(demo.entries, std::vector<std::string>{"*/dev/pts/4"});
  EXPECT_EQ(demo.selected, 0);
  EXPECT_TRUE(demo.enableConnect);
}

TEST(Discovery, ListClickTakesSelectedEntryOrLeavesCaption) {
  const std::vector<std::string> entries{" COM1", "*COM5"};
  EXPECT_EQ(ListClickCaption(entries, 0), " COM1");  // marker included
  EXPECT_EQ(ListClickCaption(entries, 1), "*COM5");
  EXPECT_EQ(ListClickCaption(entries, -1), std::nullopt);
  EXPECT_EQ(ListClickCaption(entries, 2), std::nullopt);
  EXPECT_EQ(ListClickCaption({}, 0), std::nullopt);
  EXPECT_EQ(PortOfEntry(" COM1"), "COM1");
}

TEST(MemoryKeyTree, ReaderOperationsOnMissingKeysAndValues) {
  MemoryKeyTree tree;
  tree.SetString("A\\B", "x", "1");
  tree.SetString("A\\B", "x", "2");  // replaced in place, not added twice
  tree.AddKey("A\\C");

  auto key = tree.NewReader();
  EXPECT_TRUE(key->GetKeyNames().empty()) << "nothing open yet";
  ASSERT_TRUE(key->OpenKeyReadOnly("A"));
  EXPECT_EQ(key->GetKeyNames(), (std::vector<std::string>{"B", "C"}));
  ASSERT_TRUE(key->OpenKeyReadOnly("A\\B"));
  EXPECT_EQ(key->GetValueNames(), std::vector<std::string>{"x"});
  EXPECT_EQ(key->ReadString("x"), "2");
  EXPECT_FALSE(key->ValueExists("y"));
  EXPECT_EQ(key->ReadString("y"), "");

  EXPECT_FALSE(key->OpenKeyReadOnly("a\\b")) << "paths match with letter case";
  EXPECT_TRUE(key->GetValueNames().empty()) << "a failed open leaves no key open";
  EXPECT_FALSE(key->ValueExists("x"));
}

}  // namespace
