// The serial device of Windows: a COM port opened for this process alone,
// 8N1, RTS handshake, DTR on, CTS output flow, no XON/XOFF. One overlapped
// read is kept outstanding; its completion event is watched by the event
// loop, so a waiting loop sleeps until bytes arrive. Received bytes are
// held in a queue of our own with NULs dropped (the driver's NUL stripping
// is not relied on).
//
// Port names: "COM1".."COM9" (any letter case) open \\.\COMn; a name in the
// \\.\ form (\\.\COM12) is opened as it is.
#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "platform/serial.h"
#include "platform/win32_loop.h"

namespace tav {

// The device name a port name opens, or nothing for a name we refuse.
std::optional<std::wstring> Win32PortDevice(const std::string& port);

class Win32Device : public SerialDevice {
 public:
  explicit Win32Device(Win32Loop& loop);
  ~Win32Device() override;

  void Open(const std::string& port, int baud) override;
  void Close() override;
  bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  void Purge(bool input, bool output) override;
  int Write(const std::uint8_t* data, int count, Micros timeout) override;
  int Read(std::uint8_t* data, int count) override;
  int InputCount() override;
  int OutputCount() override;
  unsigned Signals() override;

  // Received bytes held here at most; beyond that no read is outstanding,
  // the driver's queue fills and RTS holds the sender back.
  static constexpr std::size_t kInputCapacity = 4096;
  // The driver's queues, as the port component's defaults.
  static constexpr DWORD kQueueSize = 1024;
  // A read completes this long after the last byte of a burst.
  static constexpr DWORD kReadIntervalMs = 10;

 private:
  // Takes a completed read and starts the next one while there is room.
  void Pump();
  void StartRead();
  void OnReadSignaled();
  void Append(const std::uint8_t* data, DWORD n);
  void RequireUsable() const;
  // Marks the device gone (every later call but Close throws) and throws.
  [[noreturn]] void Vanished(DWORD err);
  void StopRead();

  Win32Loop& loop_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string name_;
  OVERLAPPED read_ov_{};
  HANDLE read_event_ = nullptr;
  HANDLE write_event_ = nullptr;
  bool read_pending_ = false;
  std::uint8_t read_buf_[kQueueSize]{};
  EventLoop::WatchId watch_ = 0;
  bool gone_ = false;
  DWORD gone_error_ = 0;
  std::deque<std::uint8_t> in_;
};

}  // namespace tav
