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
    return HoldName(L"Global\\ta-verup-port-" + Upper(device->substr(4)), port);  // after "\\.\"
  }

  std::unique_ptr<PortHold> HoldDevice(const std::string& key, const std::string& label) override {
    // A backslash would name a namespace.
    std::wstring name = Upper(Utf8ToWide(key));
    std::replace(name.begin(), name.end(), L'\\', L'_');
    return HoldName(L"Global\\ta-verup-device-" + name, label);
  }

 private:
  static std::wstring Upper(std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return s;
  }

  static std::unique_ptr<PortHold> HoldName(const std::wstring& name, const std::string& label) {
    SetLastError(ERROR_SUCCESS);
    const HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD err = GetLastError();
    // Another user's run holds one we may not even open.
    if (h == nullptr && err == ERROR_ACCESS_DENIED)
      throw PortError(PortErrorKind::Busy, label + ": " + kTextPortHeldByRun);
    // Without a hold a second run could take the TA while it restarts.
    if (h == nullptr) throw PortError(PortErrorKind::NoHold, label + ": " + SystemErrorText(err));
    if (err == ERROR_ALREADY_EXISTS) {
      CloseHandle(h);
      throw PortError(PortErrorKind::Busy, label + ": " + kTextPortHeldByRun);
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
