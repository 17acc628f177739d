#include "sim/usb_tree.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tav::sim {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& p, const std::string& text) {
  std::ofstream out(p);
  out << text << "\n";
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void Link(const fs::path& target, const fs::path& at) {
  std::error_code ec;
  fs::create_symlink(target, at, ec);
  if (ec) throw std::runtime_error("symlink " + at.string() + ": " + ec.message());
}

// udev's way of making a by-id name: anything odd becomes "_".
std::string IdPart(const std::string& s) {
  std::string out;
  for (const char c : s) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') ? c : '_';
  return out;
}

}  // namespace

UsbTree::UsbTree(std::string root, UsbDeviceFacts device) : root_(std::move(root)), device_(std::move(device)) {
  const fs::path r(root_);
  for (const char* dir : {"sys/class/tty", "sys/bus/usb-serial", "sys/bus/usb", "sys/devices", "dev/serial/by-id"})
    fs::create_directories(r / dir);
}

UsbTree::~UsbTree() { Withdraw(); }

std::string UsbTree::Publish(const std::string& terminal) {
  Withdraw();
  const fs::path r(root_);
  const std::string kind = device_.acm ? "ttyACM" : "ttyUSB";
  // The lowest free number, claimed by making its class entry: two
  // simulators in one tree never take the same node.
  for (int n = 0;; ++n) {
    if (n > 999) throw std::runtime_error("no free node in " + root_);
    const std::string tty = kind + std::to_string(n);
    if (::mkdir((r / "sys/class/tty" / tty).c_str(), 0755) == 0) {
      tty_ = tty;
      break;
    }
    if (errno != EEXIST) throw std::runtime_error("mkdir " + tty + ": " + std::strerror(errno));
  }
  // The USB device, its interface and (for an adapter) its port.
  const fs::path usb = r / "sys/devices/usb" / device_.port;
  const fs::path interface = usb / (device_.port + ":1.0");
  fs::create_directories(interface);
  Write(usb / "idVendor", device_.vendor);
  Write(usb / "idProduct", device_.product);
  Write(usb / "manufacturer", device_.manufacturer);
  Write(usb / "product", device_.product_name);
  if (!device_.serial.empty()) Write(usb / "serial", device_.serial);
  fs::path tty_device = interface;
  if (device_.acm) {
    if (!fs::is_symlink(interface / "subsystem")) Link(r / "sys/bus/usb", interface / "subsystem");
  } else {
    tty_device = interface / tty_;
    fs::create_directories(tty_device);
    Link(r / "sys/bus/usb-serial", tty_device / "subsystem");
    Write(tty_device / "port_number", "0");
  }
  node_path_ = (r / "dev" / tty_).string();
  std::error_code ec;
  fs::remove(node_path_, ec);
  Link(terminal, node_path_);
  // Last: the entry that makes it a port.
  Link(tty_device, r / "sys/class/tty" / tty_ / "device");
  if (!device_.serial.empty()) {
    stable_path_ = (r / "dev/serial/by-id" /
                    ("usb-" + IdPart(device_.manufacturer) + "_" + IdPart(device_.product_name) + "_" +
                     IdPart(device_.serial) + (device_.acm ? "-if00" : "-if00-port0")))
                       .string();
    fs::remove(stable_path_, ec);
    Link(fs::path("../..") / tty_, stable_path_);
  }
  return node_path_;
}

void UsbTree::Withdraw() {
  if (tty_.empty()) return;
  const fs::path r(root_);
  std::error_code ec;
  if (!stable_path_.empty()) fs::remove(stable_path_, ec);
  fs::remove(r / "sys/class/tty" / tty_ / "device", ec);
  fs::remove(node_path_, ec);
  fs::remove_all(r / "sys/devices/usb" / device_.port, ec);
  // The number is free again once its class entry has gone.
  fs::remove(r / "sys/class/tty" / tty_, ec);
  tty_.clear();
  node_path_.clear();
  stable_path_.clear();
}

}  // namespace tav::sim
