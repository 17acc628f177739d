// The Windows port list, read from a registry key the test fills in its own
// Wine prefix's user hive: the values as serial drivers publish them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os/port_identity.h"
#include "os/port_list.h"
#include "os/win32/port_list_win32.h"

namespace tav {
namespace {

class FilledKey : public ::testing::Test {
 protected:
  void SetUp() override {
    key_name_ = L"Software\\ta-verup-tests\\SERIALCOMM-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, key_name_.c_str());
  }
  void Value(const std::wstring& name, const std::wstring& port, DWORD type = REG_SZ) {
    ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(port.c_str()),
                             static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  std::wstring key_name_;
  HKEY key_ = nullptr;
};

TEST_F(FilledKey, EveryPublishedPortOnceInNumericOrderWithTheDriversDeviceAsDescription) {
  Value(L"\\Device\\VCP0", L"COM23");
  Value(L"\\Device\\Serial0", L"COM1");
  Value(L"\\Device\\ProlificSerial0", L"COM12");
  Value(L"\\Device\\USBSER000", L"COM3");
  // The same port published twice, an empty value and one of another type.
  Value(L"\\Device\\Serial1", L"COM12");
  Value(L"\\Device\\Empty", L"");
  Value(L"\\Device\\Odd", L"COM40", REG_EXPAND_SZ);

  const std::vector<PortInfo> ports = ListPortsUnder(HKEY_CURRENT_USER, key_name_, false);
  struct Row {
    std::string name, device, description;
  };
  const std::vector<Row> expected = {
      {"COM1", "\\\\.\\COM1", "\\Device\\Serial0"},
      {"COM3", "\\\\.\\COM3", "\\Device\\USBSER000"},
      {"COM12", "\\\\.\\COM12", "\\Device\\ProlificSerial0"},
      {"COM23", "\\\\.\\COM23", "\\Device\\VCP0"},
  };
  ASSERT_EQ(ports.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ports[i].name, expected[i].name);
    EXPECT_EQ(ports[i].device, expected[i].device);
    EXPECT_EQ(ports[i].description, expected[i].description);
    EXPECT_TRUE(ports[i].stable_name.empty());
  }

  // With SetupAPI asked: the same ports, whatever it knows of them.
  const std::vector<PortInfo> named = ListPortsUnder(HKEY_CURRENT_USER, key_name_, true);
  ASSERT_EQ(named.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(named[i].name, expected[i].name);
    EXPECT_FALSE(named[i].description.empty());
  }
}

TEST_F(FilledKey, AKeyThatIsNotThereGivesNoPort) {
  EXPECT_TRUE(ListPortsUnder(HKEY_CURRENT_USER, key_name_ + L"\\missing", true).empty());
  EXPECT_TRUE(ListPortsUnder(HKEY_CURRENT_USER, key_name_, false).empty());
}

// The system's own list, in the tests' Wine prefix: the COM ports its
// registry maps to the simulated TAs are there, by name, numbers past 9
// included, in numeric order.
TEST(SystemPortList, HoldsThePortsThePrefixMaps) {
  const char* ta = std::getenv("TAV_TEST_COM_TA");  // "\\.\COM10", set by the Wine test run
  if (ta == nullptr) GTEST_SKIP() << "no mapped port named (tests/wine/unit.sh names one)";
  const std::vector<PortInfo> ports = ListPorts();
  const std::string device = ta;
  const auto found = std::find_if(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.device == device; });
  ASSERT_NE(found, ports.end()) << device;
  EXPECT_EQ(found->name, device.substr(4));
  EXPECT_FALSE(found->description.empty());
  for (std::size_t i = 1; i < ports.size(); ++i) EXPECT_TRUE(PortNameLess(ports[i - 1].name, ports[i].name));
  // Beyond COM1..COM9 in the window: COM10 is, COM5 is not.
  const std::vector<PortInfo> beyond = PortsBeyondComNames(ports);
  EXPECT_NE(std::find_if(beyond.begin(), beyond.end(), [&](const PortInfo& p) { return p.device == device; }),
            beyond.end());
  for (const PortInfo& p : beyond) EXPECT_NE(p.name, "COM5");
}

TEST(UsbIds, FromHardwareIds) {
  struct Case {
    const wchar_t* id;
    const char* vendor;
    const char* product;
  };
  const Case cases[] = {
      {L"USB\\VID_0403&PID_6001&REV_0600", "0403", "6001"},
      {L"usb\\vid_067b&pid_2303", "067b", "2303"},
      {L"FTDIBUS\\COMPORT&VID_0403&PID_6015", "0403", "6015"},
      {L"ACPI\\PNP0501", "", ""},
      {L"USB\\VID_04G3&PID_6001", "", ""},  // no hex number
      {L"USB\\VID_0403", "", ""},            // no product
      {L"", "", ""},
  };
  for (const Case& c : cases) {
    std::string vendor = "x", product = "x";
    UsbIdsFromHardwareId(c.id, vendor, product);
    EXPECT_EQ(vendor, c.vendor);
    EXPECT_EQ(product, c.product);
  }
}

TEST(InstanceIds, TheSerialNumberInADevicesInstanceId) {
  struct Case {
    const wchar_t* id;
    const char* serial;
  };
  const Case cases[] = {
      {L"USB\\VID_0403&PID_6001\\A50285BI", "A50285BI"},
      {L"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "A50285BIA"},
      {L"ftdibus\\VID_0403+PID_6011+FT4X1B\\0000", "FT4X1B"},
      // One Windows made up for a device without a serial number.
      {L"USB\\VID_1A2B&PID_0620\\5&2F1C0B7&0&3", ""},
      {L"USB\\VID_1A2B&PID_0620&MI_00\\6&1234&0&0000", ""},
      {L"ACPI\\PNP0501\\1", ""},
      {L"FTDIBUS\\VID_0403+PID_6001\\0000", ""},
      {L"USB", ""},
      {L"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialFromInstanceId(c.id), c.serial);
}

// The facts SetupAPI gives of each port, as a test makes them up: two TAs
// on USB behind an FTDI adapter each, and a UART.
struct FakeFacts {
  std::map<std::wstring, PortDeviceFacts> by_port;
  void Set(const std::wstring& port, const std::string& location, const std::string& serial) {
    PortDeviceFacts f;
    f.friendly_name = "USB Serial Port (" + std::string(port.begin(), port.end()) + ")";
    f.vendor = "0403";
    f.product = "6001";
    f.serial = serial;
    f.location = location;
    f.instance_id = "FTDIBUS\\VID_0403+PID_6001+" + serial + "\\0000";
    by_port[port] = f;
  }
};

TEST_F(FilledKey, TwoTasThatSwapComNamesAreEachFoundAtItsOwn) {
  Value(L"\\Device\\Serial0", L"COM1");
  Value(L"\\Device\\VCP0", L"COM7");
  Value(L"\\Device\\VCP1", L"COM12");
  FakeFacts facts;
  const std::string hub = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)";
  facts.Set(L"COM7", hub + "#USB(1)", "TAA1A");
  facts.Set(L"COM12", hub + "#USB(2)", "TAB2A");
  PortDeviceFacts uart;
  uart.friendly_name = "Communications Port (COM1)";
  facts.by_port[L"COM1"] = uart;
  ListedPortDirectory directory([&] { return ListPortsUnder(HKEY_CURRENT_USER, key_name_, [&] { return facts.by_port; }); },
                                PortOpensDevice);

  const std::optional<PortIdentity> a = directory.IdentityOf("\\\\.\\COM7");
  const std::optional<PortIdentity> b = directory.IdentityOf("\\\\.\\com12");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->location, hub + "#USB(1)");
  EXPECT_EQ(a->serial_number, "TAA1A");
  EXPECT_EQ(a->instance_id, "FTDIBUS\\VID_0403+PID_6001+TAA1A\\0000");
  EXPECT_EQ(a->device, "\\\\.\\COM7");
  // COM1..COM9 by their short names too; a UART has none.
  EXPECT_EQ(directory.IdentityOf("com7")->location, a->location);
  EXPECT_FALSE(directory.IdentityOf("COM1"));

  // Both restart and come back under each other's names.
  facts.Set(L"COM7", hub + "#USB(2)", "TAB2A");
  facts.Set(L"COM12", hub + "#USB(1)", "TAA1A");
  EXPECT_EQ(directory.Find(*a), "\\\\.\\COM12");
  EXPECT_EQ(directory.Find(*b), "\\\\.\\COM7");
  // A gone, another TA in its USB port: not A's.
  facts.by_port.erase(L"COM12");
  facts.Set(L"COM7", hub + "#USB(1)", "TAC3A");
  EXPECT_EQ(directory.Find(*a), std::nullopt);
}

}  // namespace
}  // namespace tav
