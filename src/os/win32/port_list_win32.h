// The Windows port list: the ports the serial drivers have published under
// a registry key (the system's is HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), with
// the names Device Manager shows where SetupAPI has them. The key is given
// so that a test reads one it filled itself.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os/port_list.h"

namespace tav {

// What the system tells of the device behind a port.
struct PortDeviceFacts {
  std::string friendly_name;  // Device Manager's name
  std::string vendor, product, serial;
  // The location path of the device, or of the nearest device above it
  // that has one (an FTDI port's USB device), and its device instance ID.
  std::string location, instance_id;
};
// The facts of every present port, by its name ("COM12").
using PortFactsSource = std::function<std::map<std::wstring, PortDeviceFacts>()>;

// The system's: SetupAPI's Ports class (and the configuration manager for
// the devices above a port), loaded when asked; none where they are not.
std::map<std::wstring, PortDeviceFacts> SetupApiPortFacts();

// Every string value under `root`\`subkey` names a port ("COM12"); its
// value name is the driver's device ("\Device\VCP0"), the description when
// `facts` give none (none asked when it is empty).
std::vector<PortInfo> ListPortsUnder(HKEY root, const std::wstring& subkey, const PortFactsSource& facts);
// The same with SetupAPI's facts (`friendly_names`), or none.
std::vector<PortInfo> ListPortsUnder(HKEY root, const std::wstring& subkey, bool friendly_names);

// The serial number in a device instance ID: "USB\VID_0403&PID_6001\A12345"
// gives "A12345", FTDI's "FTDIBUS\VID_0403+PID_6001+A12345A\0000" gives
// "A12345A"; one Windows made up (it holds "&") gives none.
std::string SerialFromInstanceId(const std::wstring& instance_id);

// Whether the port name `port` opens `device` ("\\.\COM12").
bool PortOpensDevice(const std::string& port, const std::string& device);

// From a device's hardware ID ("USB\VID_0403&PID_6001&REV_0600"): the
// vendor and product numbers, or empty texts.
void UsbIdsFromHardwareId(const std::wstring& hardware_id, std::string& vendor, std::string& product);

}  // namespace tav
