// The Linux port list read from a fake /sys and /dev of the test's own: no
// real device is looked at, and the UART probe is the test's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "os/port_list.h"
#include "os/posix/port_list_posix.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;

class FakeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tav-ports.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    tree_.sys = (root_ / "sys").string();
    tree_.dev = (root_ / "dev").string();
    tree_.uart_type = [this](const std::string& device) -> std::optional<int> {
      probed_.insert(device);
      if (device == tree_.dev + "/ttyS2") return 4;  // hardware, but sysfs tells no type
      if (device == tree_.dev + "/ttyS3") return 0;
      return std::nullopt;
    };
    fs::create_directories(root_ / "sys/class/tty");
    fs::create_directories(root_ / "sys/bus/usb-serial");
    fs::create_directories(root_ / "sys/bus/usb");
    fs::create_directories(root_ / "sys/bus/serial-base");
    fs::create_directories(root_ / "dev/serial/by-id");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
  }
  // A tty class entry whose device is `device` (under sys/devices) on `bus`.
  void Tty(const std::string& name, const std::string& device, const std::string& bus) {
    const fs::path dir = root_ / "sys/devices" / device;
    fs::create_directories(dir);
    fs::create_symlink(root_ / "sys/bus" / bus, dir / "subsystem");
    fs::create_directories(root_ / "sys/class/tty" / name);
    fs::create_symlink(dir, root_ / "sys/class/tty" / name / "device");
    Write(root_ / "dev" / name, "");
  }
  void UsbDevice(const std::string& path, const std::string& vendor, const std::string& product,
                 const std::string& maker, const std::string& name, const std::string& serial) {
    const fs::path dir = root_ / "sys/devices" / path;
    Write(dir / "idVendor", vendor);
    Write(dir / "idProduct", product);
    if (!maker.empty()) Write(dir / "manufacturer", maker);
    if (!name.empty()) Write(dir / "product", name);
    if (!serial.empty()) Write(dir / "serial", serial);
  }

  fs::path root_;
  PortTree tree_;
  std::set<std::string> probed_;
};

TEST_F(FakeTree, UsbAdapterAcmDeviceAndRealUartsWithTheirDescriptionsAndStableNames) {
  // An FTDI adapter (usb-serial: the tty's device is the adapter's port
  // below the interface), with its by-id link.
  UsbDevice("pci0000:00/usb1/1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A12345");
  Tty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial");
  fs::create_symlink("../../ttyUSB0", root_ / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0");
  // A TA that shows itself as a USB modem (cdc-acm: the tty's device is the
  // interface), without a serial number.
  UsbDevice("pci0000:00/usb1/1-2", "1a2b", "0620", "", "ISDN TA", "");
  Tty("ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0", "usb");
  // The same adapter kind twice more, numbered past 9.
  UsbDevice("pci0000:00/usb1/1-3", "067b", "2303", "Prolific", "USB-Serial Controller", "");
  Tty("ttyUSB10", "pci0000:00/usb1/1-3/1-3:1.0/ttyUSB10", "usb-serial");
  UsbDevice("pci0000:00/usb1/1-4", "067b", "2303", "Prolific", "USB-Serial Controller", "");
  Tty("ttyUSB2", "pci0000:00/usb1/1-4/1-4:1.0/ttyUSB2", "usb-serial");
  // A UART with hardware, one the driver keeps without any (type 0), and
  // two whose sysfs tells no type: the probe decides.
  Tty("ttyS0", "pnp0/00:00", "serial-base");
  Write(root_ / "sys/class/tty/ttyS0/type", "4");
  Tty("ttyS1", "platform/serial8250/serial8250:0.1", "serial-base");
  Write(root_ / "sys/class/tty/ttyS1/type", "0");
  Tty("ttyS2", "platform/serial8250/serial8250:0.2", "serial-base");
  Tty("ttyS3", "platform/serial8250/serial8250:0.3", "serial-base");
  // A console and a virtual terminal: no device behind them.
  fs::create_directories(root_ / "sys/class/tty/console");
  fs::create_directories(root_ / "sys/class/tty/tty1");

  const std::vector<PortInfo> ports = ListPortsIn(tree_);
  const std::string dev = tree_.dev;
  struct Row {
    std::string name, stable, description, vendor, product, serial;
  };
  const std::vector<Row> expected = {
      {dev + "/ttyACM0", "", "ISDN TA, USB 1a2b:0620", "1a2b", "0620", ""},
      {dev + "/ttyS0", "", "UART 16550A", "", "", ""},
      {dev + "/ttyS2", "", "UART 16550A", "", "", ""},
      {dev + "/ttyUSB0", dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0",
       "FTDI FT232R USB UART, USB 0403:6001, S/N A12345", "0403", "6001", "A12345"},
      {dev + "/ttyUSB2", "", "Prolific USB-Serial Controller, USB 067b:2303", "067b", "2303", ""},
      {dev + "/ttyUSB10", "", "Prolific USB-Serial Controller, USB 067b:2303", "067b", "2303", ""},
  };
  ASSERT_EQ(ports.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(ports[i].name, expected[i].name);
    EXPECT_EQ(ports[i].device, expected[i].name);
    EXPECT_EQ(ports[i].stable_name, expected[i].stable);
    EXPECT_EQ(ports[i].description, expected[i].description);
    EXPECT_EQ(ports[i].usb_vendor, expected[i].vendor);
    EXPECT_EQ(ports[i].usb_product, expected[i].product);
    EXPECT_EQ(ports[i].serial_number, expected[i].serial);
  }
  // Only the UARTs whose sysfs tells no type were probed; never a USB
  // device, nor one sysfs told about.
  EXPECT_EQ(probed_, (std::set<std::string>{dev + "/ttyS2", dev + "/ttyS3"}));
}

TEST_F(FakeTree, AMissingTreeOrADanglingLinkGivesNoPortAndNoError) {
  Tty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial");
  // The adapter was pulled between the listing of the class and its read.
  fs::remove_all(root_ / "sys/devices/pci0000:00");
  fs::create_symlink("../../ttyUSB9", root_ / "dev/serial/by-id/usb-gone");
  EXPECT_TRUE(ListPortsIn(tree_).empty());
  PortTree none;
  none.sys = (root_ / "no-sys").string();
  none.dev = (root_ / "no-dev").string();
  EXPECT_TRUE(ListPortsIn(none).empty());
}

TEST_F(FakeTree, WithoutAProbeAUartOfUnknownTypeIsLeftOut) {
  Tty("ttyS2", "platform/serial8250/serial8250:0.2", "serial-base");
  tree_.uart_type = nullptr;
  EXPECT_TRUE(ListPortsIn(tree_).empty());
}

TEST(PortNameOrder, NumbersSortAsNumbers) {
  const std::vector<std::pair<std::string, std::string>> before = {
      {"COM2", "COM10"}, {"COM9", "COM12"}, {"COM12", "COM23"}, {"/dev/ttyACM0", "/dev/ttyS0"},
      {"/dev/ttyUSB2", "/dev/ttyUSB10"}, {"COM1", "COM01x"}, {"COM", "COM1"}, {"/dev/ttyS9", "/dev/ttyUSB0"},
  };
  for (const auto& [a, b] : before) {
    EXPECT_TRUE(PortNameLess(a, b)) << a << " < " << b;
    EXPECT_FALSE(PortNameLess(b, a)) << b << " !< " << a;
  }
  EXPECT_FALSE(PortNameLess("COM3", "COM3"));
}

}  // namespace
}  // namespace tav::test
