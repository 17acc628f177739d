// The Linux port list read from a tree of its own: the roots of /sys and
// /dev and the probe of a UART whose kind sysfs does not tell are given, so
// that a test reads a fake tree and never touches a real device.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/port_list.h"

namespace tav {

struct PortTree {
  std::string sys = "/sys";
  std::string dev = "/dev";
  // The UART type (TIOCGSERIAL's; 0: no hardware behind the driver) of the
  // device at a path, asked only when sysfs has no "type" for it; nullopt
  // when it cannot be told (the port is then left out).
  std::function<std::optional<int>(const std::string& device)> uart_type;
};

// The probe the system's list uses: opens the device without waiting for
// a carrier, asks TIOCGSERIAL and closes it.
std::optional<int> ProbeUartType(const std::string& device);

// Character devices under `tree.sys`/class/tty with a driver behind them:
// USB serial adapters and USB modems (their vendor, product and serial
// number from the USB device's attributes), UARTs whose type is not 0;
// each with the /dev/serial/by-id link that leads to it.
std::vector<PortInfo> ListPortsIn(const PortTree& tree);

}  // namespace tav
