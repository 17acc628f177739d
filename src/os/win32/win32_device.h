// The serial device of Windows: a COM port opened for this process alone,
// 8N1, RTS handshake, DTR on, CTS output flow, no XON/XOFF. A read is kept
// outstanding whenever the port is open (or, after a read that completed
// with nothing, started again a moment later); its completion event is
// watched by the event loop, so a waiting loop sleeps until bytes arrive.
// Received bytes are held in a queue of our own with NULs dropped (the
// driver's NUL stripping is not relied on).
//
// What real drivers do and Wine never does is met here: a request the
// driver aborts on its own (an adapter pulled, or now and then a USB CDC
// driver while all is well) is told apart from our own purge by asking the
// driver whether the device is still there, and the bytes it carried are
// kept; a pulled adapter whose driver leaves the read pending is found by
// asking the same a few times a second while a read waits; the errors the
// driver saw on the line are noted for the trace; a write CTS holds back ends by
// the driver's write time-out while the loop keeps running (the window
// stays responsive); a cancelled request that never completes is waited
// for a bounded time, after which the device counts as gone and the
// request's memory is left to the driver.
//
// Port names: "COM" and a number (any letter case, "COM12" as Device
// Manager shows it) open \\.\COMn; a name in the \\.\ form is opened as it is.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/serial.h"
#include "os/win32/win32_comm_api.h"
#include "os/win32/win32_loop.h"

namespace tav {

// The device name a port name opens, or nothing for a name we refuse.
std::optional<std::wstring> Win32PortDevice(const std::string& port);

class Win32Device : public SerialDevice {
 public:
  explicit Win32Device(Win32Loop& loop);
  // `api`: the driver's calls (the system's, or a test's).
  Win32Device(EventLoop& loop, HandleWatcher& watcher, CommApi& api);
  ~Win32Device() override;

  void Open(const std::string& port, int baud) override;
  void Close() override;
  bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  void Purge(bool input, bool output) override;
  // The loop runs while the write waits. A write started by a handler
  // inside that wait takes nothing; a write whose port a handler closed
  // (the run ended under it) returns 0.
  int Write(const std::uint8_t* data, int count, Micros timeout) override;
  int Read(std::uint8_t* data, int count) override;
  int InputCount() override;
  int OutputCount() override;
  unsigned Signals() override;
  void SetNoteSink(NoteSink sink) override { note_ = std::move(sink); }

  // Received bytes held here at most; beyond that no read is outstanding,
  // the driver's queue fills and RTS holds the sender back.
  static constexpr std::size_t kInputCapacity = 4096;
  // The driver's queues, as the port component's defaults.
  static constexpr DWORD kQueueSize = 1024;
  // A read completes this long after the last byte of a burst.
  static constexpr DWORD kReadIntervalMs = 10;
  // The driver's own write time-out: this much plus so much a byte (the
  // port component's rule).
  static constexpr DWORD kWriteConstantMs = 1000;
  static constexpr DWORD kWriteMultiplierMs = 100;
  // A write still pending this long after its time-out is cancelled.
  static constexpr int kWriteGraceMs = 1000;
  // A cancelled request that has not completed after this long never will:
  // the device counts as gone.
  static constexpr DWORD kCancelWaitMs = 1000;
  // A read that completed with nothing is started again this much later.
  static constexpr int kReadRetryMs = 15;
  // Reads that complete at once are taken this many times in a row; then
  // the next one starts after kReadRetryMs.
  static constexpr int kImmediateReads = 4;
  // Aborts that nobody asked for, in a row with no byte read or written
  // between them, before the device counts as gone.
  static constexpr int kAbortsBeforeGone = 3;
  // While a read waits, the driver is asked this often whether the device
  // is still there: some drivers (CH34x, CH343) leave the read of a pulled
  // adapter pending and only fail the next call.
  static constexpr int kProbeMs = 250;

 private:
  // One overlapped request with its event and buffer. One that is
  // cancelled and never completes is left to the driver, never freed.
  struct Request {
    explicit Request(std::size_t size);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    OVERLAPPED ov{};
    HANDLE event = nullptr;
    std::vector<std::uint8_t> buf;
    bool pending = false;
    bool cancelled = false;  // aborted by our own cancel or purge
  };

  // Completes the read that the driver has finished, if any.
  void CompleteRead();
  // Keeps a read outstanding (or its restart timed) while there is room.
  void StartRead();
  void RetryReadSoon();
  // A read that failed with `err`, at its start or its completion.
  void ReadFailed(DWORD err);
  // A request aborted that we did not cancel: gone when the driver says
  // so, or when such aborts repeat with nothing received or sent between.
  void UnaskedAbort();
  // Asks the driver whether the device is still there (and what it saw on
  // the line); false when it says no, with the thread's last error set.
  bool AskDriver(COMSTAT& stat);
  // The same, and the device gone (thrown) when the driver says no.
  void Probe();
  // The errors ClearCommError reported, for the trace.
  void NoteLineErrors(DWORD errors);
  void Note(const std::string& what);
  void Took(const std::uint8_t* data, DWORD n);
  void Pump();
  void RequireUsable() const;
  // Marks the device gone (every later call but Close throws). An
  // outstanding read stays for Close to cancel.
  void MarkGone(DWORD err);
  // The same, and throws.
  [[noreturn]] void Vanished(DWORD err);
  // Cancels `r` if it is pending and waits a bounded time for it; false
  // when it never completed (then it is left to the driver).
  bool Settle(std::unique_ptr<Request>& r, EventLoop::WatchId& watch, bool reading);
  EventLoop::WatchId WatchRead();
  EventLoop::WatchId WatchWrite();

  EventLoop& loop_;
  HandleWatcher& watcher_;
  CommApi& api_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string name_;
  std::unique_ptr<Request> read_;
  std::unique_ptr<Request> write_;
  EventLoop::WatchId read_watch_ = 0;
  EventLoop::WatchId write_watch_ = 0;
  TTimer retry_;
  TTimer probe_;  // while a read waits
  NoteSink note_;
  bool lines_stand_in_noted_ = false;  // the modem lines' stand-in, once an open
  std::uint64_t generation_ = 0;  // one more at every close
  int abort_streak_ = 0;
  bool gone_ = false;
  DWORD gone_error_ = 0;
  std::deque<std::uint8_t> in_;
};

}  // namespace tav
