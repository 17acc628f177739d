// Port holds on a POSIX system: flock on a file per device name (and per
// USB device's place) in the user's runtime folder. The files stay
// (removing a lock file under a waiting locker would let two hold "the
// same" lock); there is one per device ever used.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "os/port_lock.h"
#include "os/texts.h"
#include "os/serial.h"
#include "os/posix/termios_device.h"
#include "os/user_files.h"

namespace tav {
namespace {

// A file name for a device path: letters, digits, "." and "-" as they are,
// every other byte as %XX, so that no two paths share a name.
std::string LockFileName(const std::string& device) {
  std::string name;
  for (const char ch : device) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
    if (plain) {
      name += ch;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      name += hex;
    }
  }
  // A name the file system cannot take is cut, its whole kept in a hash.
  constexpr std::size_t kLongest = 180;
  if (name.size() > kLongest) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const char ch : device) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
    char hex[24];
    std::snprintf(hex, sizeof hex, "-%016llx", static_cast<unsigned long long>(h));
    name = name.substr(0, kLongest) + hex;
  }
  return "ta-verup-port-" + name + ".lock";
}

// The device as it was named (made absolute, its links kept) and where its
// links lead: two names of one device meet, and so does a name whose
// device is away for a moment (a TA restarting on USB takes its device
// node with it, and may come back under another one).
std::vector<std::string> DeviceNames(const std::string& path) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  names.push_back(ec ? path : absolute.lexically_normal().string());
  const fs::path real = fs::canonical(path, ec);
  if (!ec) names.push_back(real.string());
  // Always taken in the same order: two runs never hold one name each.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

class FileHold : public PortHold {
 public:
  ~FileHold() override {
    for (const int fd : fds) ::close(fd);  // releases the locks
  }
  std::vector<int> fds;
};

// Why a hold could not be had at `path`, in the system's words.
[[noreturn]] void NoHold(const std::string& label, const std::string& path, const std::string& why) {
  throw PortError(PortErrorKind::NoHold, Format(os_texts::kNoHoldAt, {{"label", label}, {"path", path}, {"why", why}}));
}

class FilePortLocks : public PortLocks {
 public:
  std::unique_ptr<PortHold> Hold(const std::string& port) override {
    const std::string device = ResolvePortDevice(port);
    const std::string label = port == device ? device : port + " (" + device + ")";
    return HoldNames(DeviceNames(device), label);
  }

  std::unique_ptr<PortHold> HoldDevice(const std::string& key, const std::string& label) override {
    return HoldNames({key}, label);
  }

 private:
  // One lock file per name, all or none: a hold that is only partly made
  // would let a second run in by the name left out.
  static std::unique_ptr<PortHold> HoldNames(const std::vector<std::string>& names, const std::string& label) {
    std::string why;
    const std::string folder = UserRuntimeFolder(&why);
    if (folder.empty()) throw PortError(PortErrorKind::NoHold, label + ": " + why);
    auto hold = std::make_unique<FileHold>();
    for (const std::string& name : names) {
      const std::string path = JoinPath(folder, LockFileName(name));
      // Never through a link: one planted at the lock's name must not
      // make us create or lock a file elsewhere.
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) {
        const int err = errno;
        NoHold(label, path, err == ELOOP ? os_texts::kIsSymlink : std::strerror(err));
      }
      hold->fds.push_back(fd);
      struct stat st {};
      if (::fstat(fd, &st) != 0) NoHold(label, path, std::strerror(errno));
      if (!S_ISREG(st.st_mode)) NoHold(label, path, os_texts::kNotARegularFile);
      if (st.st_uid != ::getuid()) NoHold(label, path, os_texts::kOthersFile);
      int rc;
      do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) {
        if (errno == EWOULDBLOCK)
          throw PortError(PortErrorKind::Busy,
                          Format(os_texts::kHeldByRunAt, {{"label", label}, {"held", kTextPortHeldByRun}, {"path", path}}));
        NoHold(label, path, std::strerror(errno));
      }
    }
    return hold;
  }
};

}  // namespace

PortLocks& SystemPortLocks() {
  static FilePortLocks locks;
  return locks;
}

}  // namespace tav
