#include "app/win32/instance_guard.h"

namespace tav {

InstanceMutex::~InstanceMutex() {
  if (handle_) CloseHandle(handle_);
}

InstanceMutex::State InstanceMutex::Acquire(const wchar_t* name) {
  if (HANDLE other = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name)) {
    CloseHandle(other);
    return State::Running;
  }
  // Not owned: only its existence counts. Two copies started at the same
  // moment both get past the open; the second one learns it here.
  HANDLE h = CreateMutexW(nullptr, FALSE, name);
  const DWORD error = GetLastError();
  if (!h) return error == ERROR_ACCESS_DENIED ? State::Running : State::Unavailable;
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return State::Running;
  }
  handle_ = h;
  return State::First;
}

bool RaiseRunningCopy(const wchar_t* window_class) {
  HWND w = FindWindowW(window_class, nullptr);
  if (!w) return false;
  if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  SetForegroundWindow(w);
  return true;
}

}  // namespace tav
