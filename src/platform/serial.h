// The serial port component and the device interface behind it. The
// update procedure knows only TComPort; each transport is one device class.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/event_loop.h"

namespace tav {

// Modem input lines, as reported by Signals().
enum ComSignal : unsigned {
  csCTS = 1u << 0,
  csDSR = 1u << 1,
  csRing = 1u << 2,
  csRLSD = 1u << 3,  // carrier detect (DCD)
};

// Any failure of the port layer.
class PortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  // Never waits: up to `count` bytes of what has arrived.
  virtual int Read(std::uint8_t* data, int count) = 0;
  virtual int InputCount() = 0;
  virtual int OutputCount() = 0;
  virtual unsigned Signals() = 0;
};

enum class BaudRate { br38400 = 38400, br115200 = 115200 };

class TComPort {
 public:
  explicit TComPort(SerialDevice& device) : device_(device) {}

  // Take effect at the next Open.
  BaudRate Baud = BaudRate::br115200;
  std::string Port = "COM1";

  void Open();  // nothing when already open
  void Close();  // nothing when not open
  bool Connected() const { return device_.IsOpen(); }
  void ClearBuffer(bool input, bool output);
  // Write time-out: 1000 ms plus 100 ms per byte.
  int Write(const void* buffer, int count);
  int Read(void* buffer, int count);
  int InputCount();
  int OutputCount();
  unsigned Signals();

  SerialDevice& Device() { return device_; }

 private:
  void RequireOpen() const;
  SerialDevice& device_;
};

}  // namespace tav
