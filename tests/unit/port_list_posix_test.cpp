// The Linux port list read from a fake /sys and /dev of the test's own: no
// real device is looked at, and the UART probe is the test's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

#include "os/port_identity.h"
#include "os/port_list.h"
#include "os/posix/port_list_posix.h"
#include "sim/usb_tree.h"
#include "support/pty.h"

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

TEST_F(FakeTree, UsbAdapterAcmDeviceAndRealUartsWithTheirDescriptionsStableNamesAndPlaces) {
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
    std::string device, stable, description, vendor, product, serial, location;
  };
  const std::string by_id = dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0";
  // Sorted by name: the stable name where there is one.
  const std::vector<Row> expected = {
      {dev + "/ttyUSB0", by_id, "FTDI FT232R USB UART, USB 0403:6001, S/N A12345", "0403", "6001", "A12345", "1-1:1.0"},
      {dev + "/ttyACM0", "", "ISDN TA, USB 1a2b:0620", "1a2b", "0620", "", "1-2:1.0"},
      {dev + "/ttyS0", "", "UART 16550A", "", "", "", ""},
      {dev + "/ttyS2", "", "UART 16550A", "", "", "", ""},
      {dev + "/ttyUSB2", "", "Prolific USB-Serial Controller, USB 067b:2303", "067b", "2303", "", "1-4:1.0"},
      {dev + "/ttyUSB10", "", "Prolific USB-Serial Controller, USB 067b:2303", "067b", "2303", "", "1-3:1.0"},
  };
  ASSERT_EQ(ports.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].device);
    EXPECT_EQ(ports[i].name, expected[i].stable.empty() ? expected[i].device : expected[i].stable);
    EXPECT_EQ(ports[i].device, expected[i].device);
    EXPECT_EQ(ports[i].location, expected[i].location);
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

TEST_F(FakeTree, TheSecondPortOfOneAdaptersInterfaceHangsElsewhere) {
  UsbDevice("pci0000:00/usb1/1-5", "0403", "6010", "FTDI", "Dual RS232", "D1");
  Tty("ttyUSB3", "pci0000:00/usb1/1-5/1-5:1.0/ttyUSB3", "usb-serial");
  Tty("ttyUSB4", "pci0000:00/usb1/1-5/1-5:1.0/ttyUSB4", "usb-serial");
  Write(root_ / "sys/devices/pci0000:00/usb1/1-5/1-5:1.0/ttyUSB3/port_number", "0");
  Write(root_ / "sys/devices/pci0000:00/usb1/1-5/1-5:1.0/ttyUSB4/port_number", "1");
  const std::vector<PortInfo> ports = ListPortsIn(tree_);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].location, "1-5:1.0");
  EXPECT_EQ(ports[1].location, "1-5:1.0 port 1");
}

// The system's tree through the environment, as a simulator publishes its
// devices there: two USB devices that swap nodes between two looks (both
// restarted, the second back first) are each found at its own node, by the
// name it was started on or by its stable name.
class PublishedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tav-usbtree.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    sys_ = std::make_unique<ScopedEnv>("TA_VERUP_SYS_ROOT", (root_ / "sys").c_str());
    dev_ = std::make_unique<ScopedEnv>("TA_VERUP_DEV_ROOT", (root_ / "dev").c_str());
  }
  void TearDown() override {
    sys_.reset();
    dev_.reset();
    fs::remove_all(root_);
  }
  // A file standing for a terminal: nothing here opens it.
  std::string Terminal(const std::string& name) {
    const fs::path p = root_ / name;
    std::ofstream(p) << "";
    return p.string();
  }
  fs::path root_;
  std::unique_ptr<ScopedEnv> sys_, dev_;
};

TEST_F(PublishedTree, TwoDevicesThatSwapNodesAreEachFoundAtItsOwn) {
  sim::UsbTree a(root_.string(), {"1-1.3", "0403", "6001", "FTDI", "FT232R USB UART", "A1", false});
  sim::UsbTree b(root_.string(), {"1-1.4", "0403", "6001", "FTDI", "FT232R USB UART", "B2", false});
  const std::string dev = (root_ / "dev").string();
  ASSERT_EQ(a.Publish(Terminal("pts-a1")), dev + "/ttyUSB0");
  ASSERT_EQ(b.Publish(Terminal("pts-b1")), dev + "/ttyUSB1");
  const std::string a_stable = a.StableName();
  EXPECT_EQ(a_stable, dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0");

  PortDirectory& directory = SystemPortDirectory();
  const std::optional<PortIdentity> id_a = directory.IdentityOf(dev + "/ttyUSB0");
  const std::optional<PortIdentity> id_b = directory.IdentityOf(dev + "/ttyUSB1");
  ASSERT_TRUE(id_a && id_b);
  EXPECT_EQ(id_a->location, "1-1.3:1.0");
  EXPECT_EQ(id_a->serial_number, "A1");
  EXPECT_EQ(id_a->stable_name, a_stable);
  EXPECT_EQ(id_b->location, "1-1.4:1.0");
  const std::optional<PortIdentity> by_stable = directory.IdentityOf(a_stable);
  ASSERT_TRUE(by_stable);
  EXPECT_EQ(by_stable->location, id_a->location);
  // --list-ports shows the stable names first.
  const std::vector<PortInfo> listed = ListPorts();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, a_stable);
  EXPECT_EQ(listed[0].device, dev + "/ttyUSB0");

  // Both restart; B is back first and takes the lowest node.
  a.Withdraw();
  b.Withdraw();
  EXPECT_EQ(directory.Find(*id_a), std::nullopt);
  ASSERT_EQ(b.Publish(Terminal("pts-b2")), dev + "/ttyUSB0");
  EXPECT_EQ(directory.Find(*id_a), std::nullopt);  // B's node is not A's
  ASSERT_EQ(a.Publish(Terminal("pts-a2")), dev + "/ttyUSB1");
  EXPECT_EQ(directory.Find(*id_a), dev + "/ttyUSB1");
  EXPECT_EQ(directory.Find(*id_b), dev + "/ttyUSB0");
  // A pseudo-terminal or a name no device has: no identity.
  EXPECT_EQ(directory.IdentityOf(Terminal("pts-x")), std::nullopt);
  EXPECT_EQ(directory.IdentityOf(dev + "/ttyUSB9"), std::nullopt);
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
