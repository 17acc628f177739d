#include "os/posix/termios_device.h"

#include "os/port_names.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tav {
namespace {

std::string SystemText(int err) { return std::strerror(err); }

// The device and the system's words, for the diagnostic channel.
std::string Detail(const std::string& path, int err) { return path + ": " + SystemText(err); }

// What a failed open means to the user.
PortErrorKind OpenErrorKind(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return PortErrorKind::NotFound;
    case EBUSY:
    case EWOULDBLOCK:
      return PortErrorKind::Busy;
    case EACCES:
    case EPERM:
    case EROFS:
      return PortErrorKind::AccessDenied;
    case ENOTTY:
    case EISDIR:
      return PortErrorKind::NotSerial;
    case EIO:
      return PortErrorKind::Gone;
    default:
      return PortErrorKind::Failed;
  }
}

// termios's constant for each of the line's speeds; B0 for any other.
speed_t SpeedCode(int bits) {
  const std::optional<BaudRate> baud = BaudOf(bits);
  if (!baud) return B0;
  switch (*baud) {
#define TAV_TERMIOS_SPEED(bps) \
  case BaudRate::br##bps: return B##bps;
    TAV_LINE_SPEEDS(TAV_TERMIOS_SPEED)
#undef TAV_TERMIOS_SPEED
  }
  return B0;
}

// Closes a descriptor unless released; keeps a failed Open from leaking it.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd_ >= 0) close(fd_);
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

std::string ResolvePortDevice(const std::string& port) {
  if (port.find('/') != std::string::npos) return port;
  // "COM1".."COM9", in any case as the Windows names are.
  if (CanonicalComName(port).empty()) throw PortError(PortErrorKind::NotFound, Detail(port, ENOENT));
  const int n = ComNameNumber(port);
  const std::string var = "TA_VERUP_COM" + std::to_string(n);
  if (const char* mapped = std::getenv(var.c_str()); mapped != nullptr && *mapped != '\0') return mapped;
  return "/dev/ttyS" + std::to_string(n - 1);
}

TermiosDevice::~TermiosDevice() { Close(); }

void TermiosDevice::Open(const std::string& port, int baud) {
  if (fd_ >= 0) return;
  const std::string path = ResolvePortDevice(port);
  // Errors name the port as given and the device it maps to.
  const std::string label = port == path ? path : port + " (" + path + ")";
  const speed_t speed = SpeedCode(baud);
  if (speed == B0) throw PortError(PortErrorKind::SettingsRefused, label + ": unsupported speed " + std::to_string(baud));

  // O_NONBLOCK: the open must not wait for carrier, and reads and writes
  // must never block the GUI thread.
  const int raw_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (raw_fd < 0) {
    const int err = errno;
    throw PortError(OpenErrorKind(err), Detail(label, err));
  }
  FdGuard guard(raw_fd);
  if (!isatty(raw_fd)) throw PortError(PortErrorKind::NotSerial, Detail(label, ENOTTY));

  // TIOCEXCL keeps other users out but root ignores it; the lock holds for
  // everyone who asks for it, this program included.
  if (flock(raw_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno == EWOULDBLOCK ? EBUSY : errno;
    throw PortError(OpenErrorKind(err), Detail(label, err));
  }
  ioctl(raw_fd, TIOCEXCL);

  termios tio{};
  if (tcgetattr(raw_fd, &tio) != 0) throw PortError(PortErrorKind::NotSerial, Detail(label, errno));
  cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  // CLOCAL: the line stays usable whatever DCD does; HUPCL drops DTR on close.
  tio.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS | HUPCL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(raw_fd, TCSANOW, &tio) != 0) throw PortError(PortErrorKind::SettingsRefused, Detail(label, errno));

  // tcsetattr succeeds if any part took; a driver may have dropped the rest
  // (a speed or hardware flow control it cannot do).
  termios got{};
  if (tcgetattr(raw_fd, &got) != 0) throw PortError(PortErrorKind::SettingsRefused, Detail(label, errno));
  const tcflag_t line_bits = CSIZE | PARENB | CSTOPB | CRTSCTS;
  if ((got.c_cflag & line_bits) != (CS8 | CRTSCTS) || cfgetispeed(&got) != speed || cfgetospeed(&got) != speed ||
      (got.c_iflag & (IXON | IXOFF)) != 0)
    throw PortError(PortErrorKind::SettingsRefused, label + ": line settings refused");

  // DTR (and RTS, which the driver then drives for flow control) on. A
  // device without modem lines answers ENOTTY; that is no failure.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(raw_fd, TIOCMBIS, &lines);
  tcflush(raw_fd, TCIOFLUSH);

  fd_ = guard.Release();
  path_ = label;  // for the errors of the open device
  gone_ = false;
  in_.clear();
  try {
    watch_ = loop_.WatchFd(fd_, [this] { OnReadable(); });
    registered_ = true;
    watching_ = true;
  } catch (const std::logic_error&) {
    // A loop without descriptor watching: the device is polled by its
    // callers only.
    registered_ = false;
    watching_ = false;
  }
}

void TermiosDevice::Close() {
  if (fd_ < 0) return;
  if (registered_) loop_.UnwatchFd(watch_);
  registered_ = false;
  watching_ = false;
  // Unsent output would make close() wait for the line to drain (up to 30 s
  // with CTS held off). A hung-up device fails these; it is closed all the same.
  tcflush(fd_, TCIOFLUSH);
  ioctl(fd_, TIOCNXCL);
  close(fd_);  // releases the lock too
  fd_ = -1;
  gone_ = false;
  no_modem_lines_ = false;
  in_.clear();
}

void TermiosDevice::RequireUsable() const {
  if (fd_ < 0) throw PortError(PortErrorKind::NotOpen, path_);
  if (gone_) throw PortError(PortErrorKind::Gone, Detail(path_, EIO));
}

void TermiosDevice::Vanished(int err) {
  gone_ = true;
  UpdateWatch();
  // Whatever the system calls it, a device that fails while open is gone
  // for the run: the TA restarting on USB, an adapter pulled out.
  throw PortError(PortErrorKind::Gone, Detail(path_, err));
}

void TermiosDevice::UpdateWatch() {
  if (!registered_) return;
  const bool want = !gone_ && in_.size() < kInputCapacity;
  if (want == watching_) return;
  loop_.SetFdWatched(watch_, want);
  watching_ = want;
}

void TermiosDevice::OnReadable() {
  try {
    Drain();
  } catch (const PortError&) {
    // Reported by the next call of the owner; the watch is off by now.
  }
}

void TermiosDevice::Drain() {
  RequireUsable();
  std::uint8_t buf[512];
  while (in_.size() < kInputCapacity) {
    const std::size_t room = std::min(sizeof buf, kInputCapacity - in_.size());
    const ssize_t n = read(fd_, buf, room);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != 0) in_.push_back(buf[i]);
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Vanished(errno);
    }
    // Raw mode without a minimum reads 0 both when nothing waits and when
    // the device has hung up; only poll tells them apart.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) Vanished(EIO);
    break;
  }
  UpdateWatch();
}

void TermiosDevice::Purge(bool input, bool output) {
  RequireUsable();
  const int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : output ? TCOFLUSH : -1;
  if (which >= 0 && tcflush(fd_, which) != 0) Vanished(errno);
  if (input) in_.clear();
  UpdateWatch();
}

int TermiosDevice::Write(const std::uint8_t* data, int count, Micros timeout) {
  RequireUsable();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  int taken = 0;
  while (taken < count) {
    const ssize_t n = write(fd_, data + taken, static_cast<std::size_t>(count - taken));
    if (n > 0) {
      taken += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Vanished(errno);
    // The driver's queue is full (CTS held off): wait for room, not past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    const int rc = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30)));
    if (rc < 0 && errno != EINTR) Vanished(errno);
    if (rc > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) Vanished(EIO);
  }
  return taken;
}

int TermiosDevice::Read(std::uint8_t* data, int count) {
  Drain();
  const int n = std::min<int>(count, static_cast<int>(in_.size()));
  std::copy_n(in_.begin(), n, data);
  in_.erase(in_.begin(), in_.begin() + n);
  UpdateWatch();
  return n;
}

int TermiosDevice::InputCount() {
  Drain();
  return static_cast<int>(in_.size());
}

int TermiosDevice::OutputCount() {
  RequireUsable();
  int n = 0;
  if (ioctl(fd_, TIOCOUTQ, &n) != 0) Vanished(errno);
  return n;
}

unsigned TermiosDevice::Signals() {
  RequireUsable();
  // No modem lines (a pseudo-terminal): a line that is always ready.
  if (no_modem_lines_) return csCTS | csDSR;
  int lines = 0;
  if (ioctl(fd_, TIOCMGET, &lines) != 0) {
    if (errno != ENOTTY && errno != EINVAL) Vanished(errno);
    no_modem_lines_ = true;
    return csCTS | csDSR;
  }
  unsigned s = 0;
  if (lines & TIOCM_CTS) s |= csCTS;
  if (lines & TIOCM_DSR) s |= csDSR;
  if (lines & TIOCM_RI) s |= csRing;
  if (lines & TIOCM_CD) s |= csRLSD;
  return s;
}

}  // namespace tav
