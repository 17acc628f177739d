#include "os/port_names.h"

namespace tav {

bool IsDevicePortName(const std::string& name) { return name.find('/') != std::string::npos; }

std::string CanonicalComName(const std::string& name) {
  const int n = ComNameNumber(name);
  // Only COM1..COM9 have a mapping of their own (TA_VERUP_COMn, /dev/ttyS<n-1>).
  return n >= 1 && n <= 9 ? "COM" + std::to_string(n) : std::string();
}

std::string PortNameKinds() { return "COM1〜COM9 またはデバイスのパス"; }

std::string PortNamesHelp() {
  return "  --port NAME      接続ポート: COM1〜COM9、またはデバイスのパス (既定 COM1)\n"
         "                   COMn は環境変数 TA_VERUP_COMn のデバイスを使います\n"
         "                   (未設定なら /dev/ttyS<n-1>)\n";
}

}  // namespace tav
