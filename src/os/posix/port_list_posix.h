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

// The system's tree: /sys and /dev, or the roots that TA_VERUP_SYS_ROOT and
// TA_VERUP_DEV_ROOT name (a fake tree of a test or a simulator; no UART is
// probed then).
PortTree SystemPortTree();

// The probe the system's list uses: opens the device without waiting for
// a carrier, asks TIOCGSERIAL and closes it.
std::optional<int> ProbeUartType(const std::string& device);

// Character devices under `tree.sys`/class/tty with a driver behind them:
// USB serial adapters and USB modems (their vendor, product and serial
// number from the USB device's attributes, where they hang from the USB
// interface's path), UARTs whose type is not 0; each with the
// /dev/serial/by-id link that leads to it, which is then its name.
std::vector<PortInfo> ListPortsIn(const PortTree& tree);

// Whether the port name `port` (as a SerialDevice opens it) opens `device`:
// the same file once links are followed.
bool PortOpensDevice(const std::string& port, const std::string& device);

}  // namespace tav
