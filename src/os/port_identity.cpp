#include "os/port_identity.h"

#include <exception>

namespace tav {

std::string PortIdentity::Text() const {
  std::string text = "USB " + location;
  if (!usb_vendor.empty() || !usb_product.empty()) text += ", " + usb_vendor + ":" + usb_product;
  if (!serial_number.empty()) text += ", S/N " + serial_number;
  if (!stable_name.empty()) text += ", " + stable_name;
  return text;
}

std::optional<PortIdentity> PortIdentityOf(const PortInfo& port) {
  if (port.location.empty()) return std::nullopt;
  PortIdentity id;
  id.location = port.location;
  id.serial_number = port.serial_number;
  id.usb_vendor = port.usb_vendor;
  id.usb_product = port.usb_product;
  id.stable_name = port.stable_name;
  id.instance_id = port.instance_id;
  id.device = port.device;
  return id;
}

bool SameDevice(const PortIdentity& was, const PortIdentity& now) {
  if (was.location != now.location) return false;
  return was.serial_number.empty() || now.serial_number.empty() || was.serial_number == now.serial_number;
}

std::optional<PortIdentity> ListedPortDirectory::IdentityOf(const std::string& port) {
  try {
    for (const PortInfo& p : list_())
      if (opens_(port, p.device)) return PortIdentityOf(p);
  } catch (const std::exception&) {
    // A name no device answers to: followed by its name, as any port.
  }
  return std::nullopt;
}

std::optional<std::string> ListedPortDirectory::Find(const PortIdentity& identity) {
  for (const PortInfo& p : list_()) {
    const std::optional<PortIdentity> now = PortIdentityOf(p);
    if (now && SameDevice(identity, *now)) return p.device;
  }
  return std::nullopt;
}

}  // namespace tav
