// Port names: the COM names each system takes, the device names its serial
// device opens as they are, and how the terminal's help describes them.
#pragma once

#include <string>

namespace tav {

// The number of a name "COM" followed by one to three digits without a
// leading zero, in any letter case ("com12": 12); 0 for any other name.
inline int ComNameNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 6) return 0;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M' || name[3] == '0') return 0;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// A COM name this system's serial device takes, spelt as the port box and
// Device Manager do ("COM12"); empty when it takes no such name. Windows
// takes any (USB adapters are mostly COM10 and up), Linux COM1..COM9.
std::string CanonicalComName(const std::string& name);

// A device path on Linux ("/dev/ttyUSB0"), the \\.\ form on Windows ("\\.\COM12").
bool IsDevicePortName(const std::string& name);

}  // namespace tav
