// A USB serial device as the port layer finds it in sysfs, published into a
// tree of its own that the programs read through TA_VERUP_SYS_ROOT and
// TA_VERUP_DEV_ROOT: the tty's class entry, the USB device and interface
// above it with their attributes, the node in dev (a link to the simulator's
// terminal) and its /dev/serial/by-id name. Each publish takes the lowest
// free node number, as the kernel does, so a device that comes back after
// another took its node is found under the next one. Nothing needs root,
// and no real device is touched.
#pragma once

#include <string>

namespace tav::sim {

struct UsbDeviceFacts {
  std::string port = "1-1";  // the USB device's path: bus, then hub ports
  std::string vendor = "0403", product = "6001";
  std::string manufacturer = "FTDI", product_name = "FT232R USB UART";
  std::string serial;  // none when empty
  bool acm = false;    // a USB modem (ttyACMn) instead of an adapter (ttyUSBn)
};

class UsbTree {
 public:
  // `root` holds sys/ and dev/ (made when missing).
  UsbTree(std::string root, UsbDeviceFacts device);
  ~UsbTree();
  UsbTree(const UsbTree&) = delete;
  UsbTree& operator=(const UsbTree&) = delete;

  // The device is plugged in, its node leading to `terminal`; returns the
  // node's path ("ROOT/dev/ttyUSB0"). Throws std::runtime_error.
  std::string Publish(const std::string& terminal);
  // The device is unplugged: every entry of it goes.
  void Withdraw();

  const std::string& Node() const { return node_path_; }
  // The /dev/serial/by-id name while published (none without a serial).
  const std::string& StableName() const { return stable_path_; }

 private:
  std::string root_;
  UsbDeviceFacts device_;
  std::string tty_;  // "ttyUSB0" while published
  std::string node_path_, stable_path_;
};

}  // namespace tav::sim
