// The serial ports the system has: USB adapters, a TA that shows itself as
// a USB modem, the machine's own UARTs; what --list-ports prints, --scan
// visits and the main window offers beyond COM1..COM9.
#pragma once

#include <string>
#include <vector>

namespace tav {

struct PortInfo {
  // What --port takes and the window's row shows: "COM12" on Windows; on
  // Linux the device path ("/dev/ttyUSB0").
  std::string name;
  // The device opened: "\\.\COM12", "/dev/ttyUSB0".
  std::string device;
  // The name that stays when the adapter moves to another socket
  // ("/dev/serial/by-id/usb-FTDI_..."); empty when the system gives none.
  std::string stable_name;
  // What the system says of it: maker, product, USB vendor and product
  // number, serial number; empty when it says nothing.
  std::string description;
  // USB vendor and product ("0403", "6001"), the adapter's serial number.
  std::string usb_vendor, usb_product, serial_number;
  // Where a USB device hangs, which stays while its node's name may not:
  // the USB interface's path ("1-1.3:1.0") on Linux, the location path
  // ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)") on Windows; empty for a
  // port that is no USB device (a UART, a pseudo-terminal).
  std::string location = {};
  // Windows: the device instance ID ("FTDIBUS\VID_0403+PID_6001+A12345A\0000").
  std::string instance_id = {};
};

// The ports present now, sorted by name with numbers in numeric order
// (COM2 before COM10, ttyUSB2 before ttyUSB10). On Linux `name` is the
// stable name where the system gives one, else the device.
std::vector<PortInfo> ListPorts();

// The ports of `ports` that none of the names COM1..COM9 opens (as they
// are mapped now): the rows the main window offers after those nine.
std::vector<PortInfo> PortsBeyondComNames(const std::vector<PortInfo>& ports);

// What opens the port: its name where that is a path (a stable name, which
// still leads to the device when its node has changed), else its device.
std::string PortToOpen(const PortInfo& port);

// Whether `a` sorts before `b` as ListPorts sorts names.
bool PortNameLess(const std::string& a, const std::string& b);

}  // namespace tav
