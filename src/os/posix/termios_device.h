// The serial device of a POSIX system: termios, raw 8N1, RTS/CTS, DTR on
// while open, no XON/XOFF, exclusive open (TIOCEXCL plus an advisory lock
// that holds for root too). Received bytes are drained into a queue of our
// own, NULs dropped, so the event loop wakes on new arrivals only.
//
// Port names: "COM1".."COM9" map to /dev/ttyS0../dev/ttyS8 unless the
// environment variable TA_VERUP_COMn names another device; a name that is
// already a path is used as it is.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "os/event_loop.h"
#include "os/platform.h"
#include "os/serial.h"

namespace tav {

class TermiosDevice : public SerialDevice {
 public:
  explicit TermiosDevice(EventLoop& loop) : loop_(loop) {}
  ~TermiosDevice() override;

  void Open(const std::string& port, int baud) override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  void Purge(bool input, bool output) override;
  int Write(const std::uint8_t* data, int count, Micros timeout) override;
  int Read(std::uint8_t* data, int count) override;
  int InputCount() override;
  int OutputCount() override;
  unsigned Signals() override;

  // The open descriptor, or -1 (for a face that watches it itself).
  int Fd() const { return fd_; }

  // Received bytes held here at most; beyond that they stay in the kernel,
  // whose buffer fills and holds the sender back through RTS.
  static constexpr std::size_t kInputCapacity = 4096;

 private:
  // Moves what the kernel holds into in_, dropping NULs. Throws when the
  // device has gone.
  void Drain();
  void OnReadable();
  // Watch the descriptor only while there is room and the device is there,
  // so that neither unread bytes nor a hang-up wake the loop over and over.
  void UpdateWatch();
  void RequireUsable() const;
  // Marks the device gone (every later call but Close throws) and throws.
  [[noreturn]] void Vanished(int err);

  EventLoop& loop_;
  int fd_ = -1;
  std::string path_;
  EventLoop::WatchId watch_ = 0;
  bool registered_ = false;
  bool watching_ = false;
  bool gone_ = false;
  // A device without modem lines (a pseudo-terminal) is not asked again.
  bool no_modem_lines_ = false;
  std::deque<std::uint8_t> in_;
};

}  // namespace tav
