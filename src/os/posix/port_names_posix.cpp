#include "os/port_names.h"

namespace tav {

bool IsDevicePortName(const std::string& name) { return name.find('/') != std::string::npos; }

std::string PortNamesHelp() {
  return "  --port NAME      接続ポート: COM1〜COM9、またはデバイスのパス (既定 COM1)\n"
         "                   COMn は環境変数 TA_VERUP_COMn のデバイスを使います\n"
         "                   (未設定なら /dev/ttyS<n-1>)\n";
}

}  // namespace tav
