// --list-ports and --scan: the ports the system has, and who answers on
// them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/cli/texts.h"
#include "os/port_list.h"
#include "procedure/scan.h"

namespace tav::cli {

// Prints `ports` (name, device, description; the stable name below), or
// with `json` one "port" object each; then the result. Returns the exit
// status: 0, or 1 when there is none.
int PrintPorts(const std::vector<PortInfo>& ports, bool json, std::ostream& out, std::ostream& err);

// One port's line ("PORT: 製品コード 620、...") or its "scan" object.
std::string ScanLine(const PortScan& scan);
std::string ScanJson(const PortScan& scan);

// The ports --port auto or --ports auto found ("PORT PORT"), and their
// "auto_ports" object.
std::string PortNames(const std::vector<std::string>& ports);
std::string AutoPortsJson(const std::vector<std::string>& ports);

}  // namespace tav::cli
