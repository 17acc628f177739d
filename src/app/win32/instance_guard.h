// One copy per user log-on: the running copy holds the named mutex from its
// first instruction to its end (the mutex's existence, not its ownership,
// marks it). A second copy finds the running main window by its window
// class, brings it to the front and ends.
#pragma once

#include "app/win32/forms/windows_api.h"

namespace tav {

class InstanceMutex {
 public:
  enum class State { First, Running, Unavailable };

  InstanceMutex() = default;
  InstanceMutex(const InstanceMutex&) = delete;
  InstanceMutex& operator=(const InstanceMutex&) = delete;
  ~InstanceMutex();

  // Running: another copy holds the name (the mutex is not kept then).
  // Unavailable: the system refused the mutex for another reason (the
  // guard is off).
  State Acquire(const wchar_t* name);
  bool Held() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

// The running copy's main window, found by its window class (any caption),
// brought to the foreground. False when there is none yet (the running copy
// may still be asking its start-up question).
bool RaiseRunningCopy(const wchar_t* window_class);

}  // namespace tav
