// Which device stands behind a port's name. A TA on USB that restarts may
// come back on another node (ttyUSB1 where it was ttyUSB0, COM7 where it
// was COM5), and another TA may take the node it left: a run follows its
// TA by where it hangs (the USB port it is plugged into) and its serial
// number, not by the node's name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/port_list.h"

namespace tav {

struct PortIdentity {
  // Where the device hangs (PortInfo::location); never empty.
  std::string location;
  std::string serial_number;  // empty when the device tells none
  std::string usb_vendor, usb_product;
  std::string stable_name;  // "/dev/serial/by-id/..." where the system gives one
  std::string instance_id;  // Windows' device instance ID
  // The device it was found at ("/dev/ttyUSB0", "\\.\COM5").
  std::string device;

  // "USB 1-1.3:1.0, 0403:6001, S/N A123": for the byte trace and records.
  std::string Text() const;
  // The name a hold on the device is kept under, wherever its node is.
  std::string HoldKey() const { return "usb-" + location; }
};

// The identity of a listed port: a USB device whose place the system
// tells; none for any other port (a UART, a pseudo-terminal).
std::optional<PortIdentity> PortIdentityOf(const PortInfo& port);

// Whether `now` is the device `was` was learned from: on the same USB port,
// with the same serial number wherever both tell one (a TA may come back
// from its loader with another product number, or with no serial number).
bool SameDevice(const PortIdentity& was, const PortIdentity& now);

class PortDirectory {
 public:
  virtual ~PortDirectory() = default;
  // The identity of the device `port` ("COM3", a device path, a stable
  // name) opens now; none for a port without one, or no device there.
  virtual std::optional<PortIdentity> IdentityOf(const std::string& port) = 0;
  // The device that is `identity` now, to be opened; none while it is not
  // there (restarting), or while another device hangs in its place.
  virtual std::optional<std::string> Find(const PortIdentity& identity) = 0;
};

// A directory over a port list: `list` gives the ports present, `opens`
// whether a port name opens a listed device.
class ListedPortDirectory : public PortDirectory {
 public:
  using Lister = std::function<std::vector<PortInfo>()>;
  using Opens = std::function<bool(const std::string& port, const std::string& device)>;
  ListedPortDirectory(Lister list, Opens opens) : list_(std::move(list)), opens_(std::move(opens)) {}

  std::optional<PortIdentity> IdentityOf(const std::string& port) override;
  std::optional<std::string> Find(const PortIdentity& identity) override;

 private:
  Lister list_;
  Opens opens_;
};

// The system's ports (ListPorts, as --list-ports reads them).
PortDirectory& SystemPortDirectory();

}  // namespace tav
