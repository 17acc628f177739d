// The user's files on a POSIX system.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "os/file.h"
#include "os/texts.h"
#include "os/user_files.h"

namespace tav {
namespace {

[[noreturn]] void Fail(const std::string& what, int err) {
  if (err == EACCES || err == EPERM)
    throw EInOutError(Format(os_texts::kAccessDeniedTo, {{"denied", kTextAccessDenied}, {"path", what}}));
  throw EInOutError(Format(os_texts::kSystemError, {{"path", what}, {"error", std::strerror(err)}}));
}

}  // namespace

std::string UserStateFolder() {
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && s[0] == '/') return s;
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return JoinPath(h, ".local/state");
  return {};
}

namespace {

bool IsOurPrivateDir(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace

std::string UserRuntimeFolder(std::string* why) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/' && IsOurPrivateDir(xdg)) return xdg;
  // The same place Qt falls back to: in $TMPDIR, else /tmp.
  const passwd* pw = ::getpwuid(::getuid());
  const char* tmp = std::getenv("TMPDIR");
  const std::string fallback = JoinPath(tmp && tmp[0] == '/' ? tmp : "/tmp", "runtime-") +
                               (pw && pw->pw_name ? std::string(pw->pw_name) : std::to_string(::getuid()));
  auto none = [&](const std::string& fallback_why) {
    if (why)
      *why = xdg && *xdg ? Format(os_texts::kRuntimeDirNotOurs, {{"xdg", xdg}, {"fallback", fallback}, {"why", fallback_why}})
                         : Format(os_texts::kRuntimeDirMissing, {{"fallback", fallback}, {"why", fallback_why}});
    return std::string();
  };
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return none(std::strerror(errno));
  // Someone else's directory (or a link) there must not be used.
  struct stat st {};
  if (::lstat(fallback.c_str(), &st) != 0) return none(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return none(os_texts::kIsSymlink);
  if (!S_ISDIR(st.st_mode)) return none(os_texts::kNotAFolder);
  if (st.st_uid != ::getuid()) return none(os_texts::kOthersFolder);
  ::chmod(fallback.c_str(), 0700);
  return fallback;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

void MakeUserFolder(const std::string& folder) {
  // Each missing level from the top down.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) Fail(part, errno);
  }
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) Fail(folder, errno);
  if (!S_ISDIR(st.st_mode)) Fail(folder, ENOTDIR);
}

namespace {

// Writes the bytes beside `path` and moves them there; false when `replace`
// is off and `path` already exists.
bool Publish(const std::string& path, const std::string& bytes, bool replace) {
  static std::atomic<unsigned> serial{0};
  const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) Fail(path, errno);  // the file asked for, not the temporary name
  auto give_up = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    Fail(path, err);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      give_up(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) give_up(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    Fail(path, err);
  }
  int moved = 0;
  if (replace) {
    moved = ::rename(temp.c_str(), path.c_str());
  } else {
    // A hard link fails on an existing name where a rename would replace it.
    // Where the file system has no links, a look first is the best there is.
    moved = ::link(temp.c_str(), path.c_str());
    if (moved != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) {
      struct stat st{};
      if (::lstat(path.c_str(), &st) == 0)
        errno = EEXIST;
      else
        moved = ::rename(temp.c_str(), path.c_str());
    }
    if (moved == 0) ::unlink(temp.c_str());
  }
  if (moved != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    if (!replace && err == EEXIST) return false;
    Fail(path, err);
  }
  // The new name itself reaches the disk with the folder.
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::string& bytes) { Publish(path, bytes, true); }

bool AppendFile::Create(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    Fail(path, errno);
  }
  handle_ = fd;
  path_ = path;
  return true;
}

void AppendFile::Append(const std::string& bytes) {
  if (handle_ == kNoHandle) return;
  const int fd = static_cast<int>(handle_);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(path_, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void AppendFile::Close() {
  if (handle_ == kNoHandle) return;
  ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

bool WriteNewFileAtomically(const std::string& path, const std::string& bytes) {
  return Publish(path, bytes, false);
}

namespace {

// Where the links at `path` lead: the first name that is no link (and may
// not exist yet). Relative targets are taken from the link's folder.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) Fail(path, errno);
    target.resize(static_cast<std::size_t>(n));
    if (!target.empty() && target[0] != '/') {
      const auto slash = path.rfind('/');
      if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    }
    path = target;
  }
  Fail(path, ELOOP);
}

// Writes all of `bytes` to the named pipe at `path`, whose reader must be
// there already; a reader that stops reading for long fails it.
void WriteToPipe(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENXIO) throw EInOutError(Format(os_texts::kPipeWithoutReader, {{"path", path}}));
    Fail(path, errno);
  }
  // A reader that went away must fail the write, not end the process.
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  int err = 0;
  constexpr int kStallMs = 5000;
  for (std::size_t done = 0; done < bytes.size() && err == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      const int rc = ::poll(&p, 1, kStallMs);
      if (rc == 0) err = ETIMEDOUT;
      if (rc < 0 && errno != EINTR) err = errno;
    } else {
      err = n < 0 ? errno : EIO;
    }
  }
  if (err == EPIPE) {
    const timespec none{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &none);  // the SIGPIPE this write raised
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(fd);
  if (err != 0) Fail(path, err);
}

}  // namespace

void WriteNamedFile(const std::string& path, const std::string& bytes) {
  const std::string target = FollowLinks(path);
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) Fail(path, errno);
    Publish(target, bytes, true);  // a new file
    return;
  }
  if (S_ISREG(st.st_mode)) {
    Publish(target, bytes, true);
    return;
  }
  if (S_ISFIFO(st.st_mode)) {
    WriteToPipe(target, bytes);
    return;
  }
  // A rename would put a file in its place (as root, even over /dev/null),
  // and writing into a device may reach a serial port with a TA behind it.
  const char* kind = S_ISDIR(st.st_mode) ? os_texts::kKindFolder
                     : (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? os_texts::kKindDevice
                     : S_ISSOCK(st.st_mode) ? os_texts::kKindSocket
                                            : os_texts::kKindOther;
  throw EInOutError(Format(os_texts::kNotWrittenInto, {{"path", path}, {"kind", kind}}));
}

std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::lstat(JoinPath(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

void RequireOwnFolder(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) Fail(folder, errno);
  if (S_ISLNK(st.st_mode)) throw EInOutError(Format(os_texts::kFolderIsLink, {{"path", folder}}));
  if (!S_ISDIR(st.st_mode)) Fail(folder, ENOTDIR);
  if (st.st_uid != ::getuid()) throw EInOutError(Format(os_texts::kFolderOthers, {{"path", folder}}));
}

bool IsOwnPrivateFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace tav
