// Port names beyond "COM1".."COM9" that the system's serial device opens
// as they are, and how the terminal's help describes them.
#pragma once

#include <string>

namespace tav {

// A device path on Linux ("/dev/ttyUSB0"), the \\.\ form on Windows ("\\.\COM12").
bool IsDevicePortName(const std::string& name);

// The help text's lines for --port, each ending in "\n".
std::string PortNamesHelp();

}  // namespace tav
