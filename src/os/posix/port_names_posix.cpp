#include "os/port_names.h"

namespace tav {

bool IsDevicePortName(const std::string& name) { return name.find('/') != std::string::npos; }

std::string CanonicalComName(const std::string& name) {
  const int n = ComNameNumber(name);
  // Only COM1..COM9 have a mapping of their own (TA_VERUP_COMn, /dev/ttyS<n-1>).
  return n >= 1 && n <= 9 ? "COM" + std::to_string(n) : std::string();
}

}  // namespace tav
