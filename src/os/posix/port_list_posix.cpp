#include "os/posix/port_list_posix.h"
#include "os/port_identity.h"
#include "os/posix/termios_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace tav {
namespace {

namespace fs = std::filesystem;

// One attribute's first line, without its line end; empty when missing.
std::string Attribute(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

fs::path Canonical(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? fs::path() : c;
}

// A few of the kernel's UART types by number (linux/serial_core.h).
std::string UartTypeName(int type) {
  switch (type) {
    case 1: return "8250";
    case 2: return "16450";
    case 3: return "16550";
    case 4: return "16550A";
    case 5: return "Cirrus";
    case 6: return "16650";
    case 7: return "16650V2";
    case 8: return "16750";
    case 9: return "Startech";
    case 10: return "16C950";
    case 11: return "16654";
    case 12: return "16850";
    default: return {};
  }
}

std::string UsbDescription(const std::string& manufacturer, const std::string& product, const std::string& vendor,
                           const std::string& product_id, const std::string& serial) {
  std::string d = manufacturer;
  if (!product.empty()) d += (d.empty() ? "" : " ") + product;
  if (!vendor.empty() || !product_id.empty()) d += (d.empty() ? "" : ", ") + std::string("USB ") + vendor + ":" + product_id;
  if (!serial.empty()) d += (d.empty() ? "" : ", ") + std::string("S/N ") + serial;
  return d;
}

}  // namespace

std::optional<int> ProbeUartType(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  serial_struct info{};
  const int r = ::ioctl(fd, TIOCGSERIAL, &info);
  ::close(fd);
  if (r != 0) return std::nullopt;
  return info.type;
}

std::vector<PortInfo> ListPortsIn(const PortTree& tree) {
  std::vector<PortInfo> ports;
  const fs::path class_tty = fs::path(tree.sys) / "class" / "tty";
  const fs::path dev = tree.dev;

  // The stable names, by the device they lead to.
  std::map<fs::path, std::string> by_id;
  std::error_code ec;
  for (fs::directory_iterator it(dev / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = Canonical(it->path());
    if (target.empty()) continue;
    // The shortest name when two lead to the same device; then the first.
    const std::string name = it->path().string();
    auto [at, added] = by_id.emplace(target, name);
    if (!added && (name.size() < at->second.size() || (name.size() == at->second.size() && name < at->second)))
      at->second = name;
  }

  for (fs::directory_iterator it(class_tty, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string tty = entry.filename().string();
    // A tty without a device behind it (a console, a pseudo-terminal) is
    // no port.
    const fs::path device_path = Canonical(entry / "device");
    if (device_path.empty()) continue;
    const std::string subsystem = Canonical(device_path / "subsystem").filename().string();

    PortInfo port;
    port.device = (dev / tty).string();
    port.name = port.device;
    if (subsystem == "usb-serial" || subsystem == "usb") {
      // usb-serial: the tty's device is the adapter's port, under the USB
      // interface; usb (cdc-acm): the tty's device is the interface.
      const fs::path interface = subsystem == "usb-serial" ? device_path.parent_path() : device_path;
      const fs::path usb_device = interface.parent_path();
      // Where it hangs: the interface's path names the USB port (a hub's
      // ports included) and the interface; a second port of one
      // usb-serial interface is numbered.
      port.location = interface.filename().string();
      if (subsystem == "usb-serial") {
        const std::string number = Attribute(device_path / "port_number");
        if (!number.empty() && number != "0") port.location += " port " + number;
      }
      port.usb_vendor = Attribute(usb_device / "idVendor");
      port.usb_product = Attribute(usb_device / "idProduct");
      port.serial_number = Attribute(usb_device / "serial");
      port.description = UsbDescription(Attribute(usb_device / "manufacturer"), Attribute(usb_device / "product"),
                                        port.usb_vendor, port.usb_product, port.serial_number);
    } else {
      // A UART: the serial core tells its type in sysfs; type 0 is a line
      // the driver keeps without hardware behind it.
      std::optional<int> type;
      const std::string text = Attribute(entry / "type");
      if (!text.empty()) {
        try {
          type = std::stoi(text);
        } catch (const std::exception&) {
          type.reset();
        }
      } else if (tree.uart_type) {
        type = tree.uart_type(port.device);
      }
      if (!type || *type == 0) continue;
      const std::string name = UartTypeName(*type);
      port.description = name.empty() ? "UART" : "UART " + name;
    }
    if (const auto link = by_id.find(Canonical(port.device)); link != by_id.end()) port.stable_name = link->second;
    // The name that stays when the node changes is what a user picks.
    if (!port.stable_name.empty()) port.name = port.stable_name;
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return PortNameLess(a.name, b.name); });
  return ports;
}

std::vector<PortInfo> PortsBeyondComNames(const std::vector<PortInfo>& ports) {
  // What COM1..COM9 open: /dev/ttyS0..8, or what TA_VERUP_COMn names.
  std::vector<fs::path> named;
  for (int n = 1; n <= 9; ++n) {
    const std::string device = ResolvePortDevice("COM" + std::to_string(n));
    const fs::path c = Canonical(device);
    named.push_back(c.empty() ? fs::path(device) : c);
  }
  std::vector<PortInfo> beyond;
  for (const PortInfo& p : ports) {
    const fs::path c = Canonical(p.device);
    const fs::path device = c.empty() ? fs::path(p.device) : c;
    if (std::find(named.begin(), named.end(), device) == named.end()) beyond.push_back(p);
  }
  return beyond;
}

PortTree SystemPortTree() {
  PortTree tree;
  const char* sys = std::getenv("TA_VERUP_SYS_ROOT");
  const char* dev = std::getenv("TA_VERUP_DEV_ROOT");
  if (sys && *sys) tree.sys = sys;
  if (dev && *dev) tree.dev = dev;
  // A fake tree's UART names may stand for anything: none is opened.
  if (tree.sys == "/sys" && tree.dev == "/dev") tree.uart_type = ProbeUartType;
  return tree;
}

std::vector<PortInfo> ListPorts() { return ListPortsIn(SystemPortTree()); }

bool PortOpensDevice(const std::string& port, const std::string& device) {
  const auto same_file = [](const std::string& path) {
    const fs::path c = Canonical(path);
    std::error_code ec;
    return c.empty() ? fs::absolute(path, ec).lexically_normal() : c;
  };
  return same_file(ResolvePortDevice(port)) == same_file(device);
}

PortDirectory& SystemPortDirectory() {
  // The tree is read at each look. Only USB devices have an identity, so
  // no UART is ever opened to tell its type.
  static ListedPortDirectory directory(
      [] {
        PortTree tree = SystemPortTree();
        tree.uart_type = nullptr;
        return ListPortsIn(tree);
      },
      PortOpensDevice);
  return directory;
}

}  // namespace tav
