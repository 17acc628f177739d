#include "app/single_instance.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tav {
namespace {

bool IsOurPrivateDir(const std::string& dir) {
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

}  // namespace

std::string UserRuntimeDir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/' && IsOurPrivateDir(xdg)) return xdg;
  // The same place Qt falls back to.
  const passwd* pw = getpwuid(getuid());
  const std::string fallback = "/tmp/runtime-" + (pw && pw->pw_name ? std::string(pw->pw_name) : std::to_string(getuid()));
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Someone else's directory (or a link) there must not be used.
  if (!IsOurPrivateDir(fallback)) return {};
  chmod(fallback.c_str(), 0700);
  return fallback;
}

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::State InstanceLock::Acquire(const std::string& dir, const std::string& name) {
  Release();
  if (dir.empty()) return State::Unavailable;
  const std::string path = dir + "/" + name;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return State::Unavailable;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    return State::Unavailable;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? State::HeldElsewhere : State::Unavailable;
  }
  fd_ = fd;
  return State::Acquired;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

std::string InstanceSocketPath(const std::string& dir, const std::string& name) { return dir + "/" + name + ".sock"; }

}  // namespace tav
