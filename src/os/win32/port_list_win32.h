// The Windows port list: the ports the serial drivers have published under
// a registry key (the system's is HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), with
// the names Device Manager shows where SetupAPI has them. The key is given
// so that a test reads one it filled itself.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "os/port_list.h"

namespace tav {

// Every string value under `root`\`subkey` names a port ("COM12"); its
// value name is the driver's device ("\Device\VCP0"), the description when
// SetupAPI gives none (`friendly_names` false: it is not asked).
std::vector<PortInfo> ListPortsUnder(HKEY root, const std::wstring& subkey, bool friendly_names);

// From a device's hardware ID ("USB\VID_0403&PID_6001&REV_0600"): the
// vendor and product numbers, or empty texts.
void UsbIdsFromHardwareId(const std::wstring& hardware_id, std::string& vendor, std::string& product);

}  // namespace tav
