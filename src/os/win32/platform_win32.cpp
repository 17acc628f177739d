#include "os/platform.h"

#include <stdexcept>

#include "os/win32/win32_device.h"
#include "os/win32/win32_loop.h"
#include "os/win32/win32_text.h"

namespace tav {

std::unique_ptr<EventLoop> MakeEventLoop() { return std::make_unique<Win32Loop>(); }

std::unique_ptr<SerialDevice> MakeSerialDevice(EventLoop& loop) {
  // The device's reads complete through handles the loop waits on.
  auto* win32_loop = dynamic_cast<Win32Loop*>(&loop);
  if (win32_loop == nullptr) throw std::logic_error("a COM port needs the Win32 event loop");
  return std::make_unique<Win32Device>(*win32_loop);
}

std::string ResolvePortDevice(const std::string& port) {
  const std::optional<std::wstring> device = Win32PortDevice(port);
  if (!device) throw PortError(PortErrorKind::NotFound, port + ": " + SystemErrorText(ERROR_FILE_NOT_FOUND));
  return WideToUtf8(*device);
}

}  // namespace tav
