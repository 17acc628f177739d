// Port holds on Windows: a named mutex per port in the global namespace,
// so that runs in other sessions see it too. Only its existence counts:
// the handle is kept open from the start of the run to its end.
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "os/port_lock.h"
#include "os/serial.h"
#include "os/win32/win32_device.h"
#include "os/win32/win32_text.h"

namespace tav {
namespace {

class MutexHold : public PortHold {
 public:
  explicit MutexHold(HANDLE h) : h_(h) {}
  ~MutexHold() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

class MutexPortLocks : public PortLocks {
 public:
  std::unique_ptr<PortHold> Hold(const std::string& port) override {
    const std::optional<std::wstring> device = Win32PortDevice(port);
    if (!device) throw PortError(PortErrorKind::NotFound, port + ": " + SystemErrorText(ERROR_FILE_NOT_FOUND));
    std::wstring name = device->substr(4);  // after "\\.\"
    std::transform(name.begin(), name.end(), name.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    SetLastError(ERROR_SUCCESS);
    const HANDLE h = CreateMutexW(nullptr, FALSE, (L"Global\\ta-verup-port-" + name).c_str());
    const DWORD err = GetLastError();
    // Another user's run holds one we may not even open.
    if (h == nullptr && err == ERROR_ACCESS_DENIED)
      throw PortError(PortErrorKind::Busy, port + ": " + kTextPortHeldByRun);
    if (h == nullptr) return nullptr;  // no hold to be had: the exclusive open still guards the port
    if (err == ERROR_ALREADY_EXISTS) {
      CloseHandle(h);
      throw PortError(PortErrorKind::Busy, port + ": " + kTextPortHeldByRun);
    }
    return std::make_unique<MutexHold>(h);
  }
};

}  // namespace

PortLocks& SystemPortLocks() {
  static MutexPortLocks locks;
  return locks;
}

}  // namespace tav
