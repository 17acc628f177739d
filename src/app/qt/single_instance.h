// One copy of the desktop program per user log-on. The running copy holds
// an advisory lock (flock) on a file in the user's runtime directory from
// its first instruction to its end; the lock dies with the process, so a
// crashed copy blocks nothing. Once its main window exists it also listens
// on a local socket beside the file, where a second copy asks it to come
// to the front.
#pragma once

#include <string>

namespace tav {

// The user's runtime directory (UserRuntimeFolder of os/user_files.h).
std::string UserRuntimeDir();

class InstanceLock {
 public:
  enum class State { Acquired, HeldElsewhere, Unavailable };

  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Takes the lock on `dir`/`name` (created with user-only permissions)
  // without waiting. Unavailable: the file could not be opened or locked for
  // another reason (the guard is then off).
  State Acquire(const std::string& dir, const std::string& name);
  // Gives the lock up (also done by the destructor and by the process end).
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The local socket of the running copy, beside its lock file.
std::string InstanceSocketPath(const std::string& dir, const std::string& name);

// What a second copy sends to the running one.
inline constexpr const char* kRaiseRequest = "raise\n";

}  // namespace tav
