// The serial port component and the device interface behind it. The
// update procedure knows only TComPort; each transport is one device class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "os/event_loop.h"
#include "os/port_identity.h"
#include "os/port_lock.h"

namespace tav {

// Modem input lines, as reported by Signals().
enum ComSignal : unsigned {
  csCTS = 1u << 0,
  csDSR = 1u << 1,
  csRing = 1u << 2,
  csRLSD = 1u << 3,  // carrier detect (DCD)
};

// What went wrong in the port layer. Every device throws these kinds, so
// that the user reads the same texts whatever the system says.
enum class PortErrorKind {
  NotFound,         // no such port or device ("COM12", a path to nothing)
  Busy,             // held by another program, or by this one already
  AccessDenied,     // no permission to open the device
  NotSerial,        // the device is no serial port (a file, a folder, a console)
  SettingsRefused,  // the driver refused the line settings (speed, 8N1, RTS/CTS)
  Gone,             // the device went away while open (adapter pulled, TA restarting on USB)
  NotOpen,          // an operation on a port that is not open
  NoHold,           // no place for the run's hold on the port (no private folder of the user's, a lock file that cannot be made)
  Failed,           // any other failure of the device
};

// The Japanese text of each kind, what the user reads in a message box.
const char* PortErrorText(PortErrorKind kind);

// Any failure of the port layer. what() is our own text for its kind;
// detail() names the device and carries the system's own words (for a
// diagnostic channel such as the terminal's standard error, never a box).
class PortError : public std::runtime_error {
 public:
  PortError(PortErrorKind kind, std::string detail);
  // A failure of kind Failed told in `text` (for devices of tests).
  explicit PortError(const std::string& text);

  PortErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

 private:
  PortErrorKind kind_;
  std::string detail_;
};

// One transport. Line settings are fixed: 8N1, RTS/CTS, DTR on while open,
// no XON/XOFF, received NULs dropped.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Opens the named port ("COM1".."COM9" or a device path) at `baud`, for
  // this process alone. Throws PortError.
  virtual void Open(const std::string& port, int baud) = 0;
  // Releases the device; nothing when not open.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Throws away unread input and/or unsent output.
  virtual void Purge(bool input, bool output) = 0;
  // Returns once the bytes have been taken or `timeout` has passed; the count taken.
  virtual int Write(const std::uint8_t* data, int count, Micros timeout) = 0;
  // A write of the image's payload, `offset` bytes into it: as Write. A
  // device that watches the line may tell these in short.
  virtual int WritePayload(const std::uint8_t* data, int count, Micros timeout, std::int64_t /*offset*/) {
    return Write(data, count, timeout);
  }
  // Never waits: up to `count` bytes of what has arrived.
  virtual int Read(std::uint8_t* data, int count) = 0;
  virtual int InputCount() = 0;
  virtual int OutputCount() = 0;
  virtual unsigned Signals() = 0;
  // A line for whoever watches the device (the byte trace): which device
  // stands behind the port, and each reopen that follows it elsewhere.
  virtual void Note(const std::string& /*what*/) {}

  // Where the device tells what a trace shows beside the bytes: errors the
  // driver saw on the line, a stand-in it had to take for what the driver
  // cannot tell. None (the default): nobody listens.
  using NoteSink = std::function<void(const std::string& note)>;
  virtual void SetNoteSink(NoteSink sink) { static_cast<void>(sink); }
};

// The line's speeds in bit/s, slowest first: one row each. Everything that
// names a speed is made from these rows (the enumerators, the window's box,
// the command line and its help, each system's own setting: B38400 for
// termios, CBR_38400 for a DCB), so a speed added here is a speed everywhere
// and one a system has no setting for fails to build, not on the line.
#define TAV_LINE_SPEEDS(ROW) \
  ROW(38400)                 \
  ROW(115200)

enum class BaudRate {
#define TAV_BAUD_ENUMERATOR(bps) br##bps = bps,
  TAV_LINE_SPEEDS(TAV_BAUD_ENUMERATOR)
#undef TAV_BAUD_ENUMERATOR
};

// Every speed, slowest first (the rows of the window's speed box).
inline constexpr BaudRate kLineSpeeds[] = {
#define TAV_BAUD_ROW(bps) BaudRate::br##bps,
    TAV_LINE_SPEEDS(TAV_BAUD_ROW)
#undef TAV_BAUD_ROW
};

// Where neither the user nor the window chose one.
inline constexpr BaudRate kDefaultBaud = BaudRate::br115200;

constexpr int BitsPerSecond(BaudRate baud) { return static_cast<int>(baud); }

// The speed of `bits` bit/s; none when the line has no such speed.
constexpr std::optional<BaudRate> BaudOf(int bits) {
  for (const BaudRate baud : kLineSpeeds)
    if (BitsPerSecond(baud) == bits) return baud;
  return std::nullopt;
}

class TComPort {
 public:
  // `locks`: where a run holds its port (none: runs hold nothing, as on a
  // simulated port of its own). `ports`: where the device behind a port's
  // name is looked up (none: a port is its name).
  explicit TComPort(SerialDevice& device, PortLocks* locks = nullptr, PortDirectory* ports = nullptr)
      : device_(device), locks_(locks), ports_(ports) {}

  // Take effect at the next Open.
  BaudRate Baud = kDefaultBaud;
  std::string Port = "COM1";

  // A run's hold on Port from its start to its end, through the closes and
  // opens between: another run of ours on the same port is refused (a
  // PortError of kind Busy, kept as LastError) as long as this holds. A
  // port with an identity (a USB device) is learned here and held by it as
  // well: every later Open reopens that device wherever its node now is,
  // and its node's name is held only while it is open there, so that
  // another TA that takes the node meanwhile is not refused. A hold the
  // system has no place for fails (NoHold).
  void Hold();
  void Release();
  bool Held() const { return held_; }
  // The device behind Port, as Hold learned it; none: followed by its name.
  const std::optional<PortIdentity>& Identity() const { return identity_; }

  // Nothing when already open. With an identity: the device is opened where
  // it is now; while it is not there (or another device hangs in its place)
  // the open fails as for a device that is not there (NotFound).
  void Open();
  void Close();  // nothing when not open
  bool Connected() const { return device_.IsOpen(); }
  void ClearBuffer(bool input, bool output);
  // Write time-out: 1000 ms plus 100 ms per byte.
  int Write(const void* buffer, int count);
  // The same for a piece of the image's payload, `offset` bytes into it.
  int WritePayload(const void* buffer, int count, std::int64_t offset);
  int Read(void* buffer, int count);
  int InputCount();
  int OutputCount();
  unsigned Signals();

  SerialDevice& Device() { return device_; }

  // The last error any call threw since the last open that succeeded (a
  // face may tell more of it than a message box does).
  const std::optional<PortError>& LastError() const { return last_error_; }

 private:
  void RequireOpen();
  // Runs a call of the device, keeping the error it throws.
  template <typename Fn>
  auto Noted(Fn&& fn) -> decltype(fn()) {
    try {
      return fn();
    } catch (const PortError& e) {
      last_error_ = e;
      throw;
    }
  }
  // The node to open now: Port, or where the identity's device is now.
  std::string NodeNow();
  SerialDevice& device_;
  PortLocks* locks_;
  PortDirectory* ports_;
  bool held_ = false;
  std::unique_ptr<PortHold> name_hold_;    // the name opened (Port, or the node followed to)
  std::unique_ptr<PortHold> device_hold_;  // the identity's, wherever it is
  std::optional<PortIdentity> identity_;
  std::string node_;   // what Open opens: Port, or the node the device was found at last
  std::string where_;  // the device the identity was last found at
  std::optional<PortError> last_error_;
};

}  // namespace tav
