#include "os/win32/win32_device.h"

#include <algorithm>

#include "os/port_names.h"
#include "os/win32/win32_text.h"

namespace tav {
namespace {

// The port's name and the system's own words, for the diagnostic channel.
std::string Detail(const std::string& name, DWORD err) { return name + ": " + SystemErrorText(err); }

// What an open that failed with `err` means to the user.
PortErrorKind OpenErrorKind(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return PortErrorKind::NotFound;
    // A COM port that another program holds answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return PortErrorKind::Busy;
    default:
      return PortErrorKind::Failed;
  }
}

// Errors that say the device is no longer there (a USB adapter pulled, a TA
// that restarts as a USB device), as opposed to a call we made wrongly.
bool MeansGone(DWORD err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
    case ERROR_HANDLE_EOF:
      return true;
    default:
      return false;
  }
}

// What a device that refuses the serial port's calls is, for the detail.
const char* FileTypeName(DWORD type) {
  switch (type) {
    case FILE_TYPE_CHAR: return "character device";
    case FILE_TYPE_DISK: return "disk file";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "unknown kind of device";
  }
}

// A write that ended by the driver's own time-out: CTS held the rest back.
// serial.sys completes it as a success with fewer bytes; some USB drivers
// fail it with one of these.
bool WriteTimedOut(DWORD err) { return err == ERROR_SEM_TIMEOUT || err == ERROR_TIMEOUT; }

// A DCB's BaudRate for each of the line's speeds; 0 for any other.
DWORD DcbBaudRate(int bits) {
  const std::optional<BaudRate> baud = BaudOf(bits);
  if (!baud) return 0;
  switch (*baud) {
#define TAV_DCB_SPEED(bps) \
  case BaudRate::br##bps: return CBR_##bps;
    TAV_LINE_SPEEDS(TAV_DCB_SPEED)
#undef TAV_DCB_SPEED
  }
  return 0;
}

}  // namespace

std::optional<std::wstring> Win32PortDevice(const std::string& port) {
  // Above COM9 only the \\.\ form opens a port; it opens COM1..COM9 too.
  if (const std::string com = CanonicalComName(port); !com.empty()) return L"\\\\.\\" + Utf8ToWide(com);
  if (IsDevicePortName(port)) return Utf8ToWide(port);
  return std::nullopt;
}

bool IsDevicePortName(const std::string& name) { return name.rfind("\\\\.\\", 0) == 0 && name.size() > 4; }

std::string CanonicalComName(const std::string& name) {
  const int n = ComNameNumber(name);
  return n > 0 ? "COM" + std::to_string(n) : std::string();
}

Win32Device::Request::Request(std::size_t size) : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)), buf(size) {}

Win32Device::Request::~Request() {
  if (event != nullptr) ::CloseHandle(event);
}

Win32Device::Win32Device(Win32Loop& loop) : Win32Device(loop, loop, CommApi::System()) {}

Win32Device::Win32Device(EventLoop& loop, HandleWatcher& watcher, CommApi& api)
    : loop_(loop),
      watcher_(watcher),
      api_(api),
      read_(std::make_unique<Request>(kQueueSize)),
      write_(std::make_unique<Request>(0)),
      retry_(loop, 0, true),
      probe_(loop, kProbeMs, false) {
  retry_.SetOnTimer([this] {
    retry_.SetInterval(0);
    if (!IsOpen() || gone_) return;
    try {
      StartRead();
    } catch (const PortError&) {
      // Reported by the next call of the owner.
    }
  });
  // Whatever the owner waits for (a reply, a silence of seconds), a pulled
  // adapter whose read stays pending is found within moments: the next
  // call of the owner then reports it gone.
  probe_.SetOnTimer([this] {
    if (!IsOpen() || gone_ || !read_->pending) return;
    COMSTAT stat{};
    if (!AskDriver(stat)) MarkGone(GetLastError());
  });
}

Win32Device::~Win32Device() { Close(); }

void Win32Device::Open(const std::string& port, int baud) {
  if (IsOpen()) return;
  const std::optional<std::wstring> device = Win32PortDevice(port);
  if (!device) throw PortError(PortErrorKind::NotFound, Detail(port, ERROR_FILE_NOT_FOUND));
  const DWORD dcb_baud = DcbBaudRate(baud);
  if (dcb_baud == 0) throw PortError(PortErrorKind::SettingsRefused, port + ": " + std::to_string(baud) + " bit/s");
  if (read_->event == nullptr || write_->event == nullptr)
    throw PortError(PortErrorKind::Failed, Detail(port, GetLastError()));

  HANDLE h = api_.CreateFileW(device->c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    throw PortError(OpenErrorKind(err), Detail(port, err));
  }
  auto fail = [&](PortErrorKind kind, const std::string& detail) {
    api_.CloseHandle(h);
    throw PortError(kind, detail);
  };

  api_.SetupComm(h, kQueueSize, kQueueSize);
  // Whether it is a serial port is for the driver to say: virtual COM
  // drivers exist that call their device a disk file or an unknown kind.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!api_.GetCommState(h, &dcb)) {
    const DWORD err = GetLastError();
    fail(PortErrorKind::NotSerial, Detail(port, err) + " (" + FileTypeName(api_.GetFileType(h)) + ")");
  }
  dcb.BaudRate = dcb_baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = TRUE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;  // NULs are dropped by our own code
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fAbortOnError = FALSE;
  // Unused without XON/XOFF, but a driver refuses the whole state when the
  // two characters are equal (some leave both 0), or when the limits are
  // left from another program's larger queues.
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  // RTS goes off when the queue is three quarters full, on again at a quarter.
  dcb.XonLim = static_cast<WORD>(kQueueSize / 4);
  dcb.XoffLim = static_cast<WORD>(kQueueSize / 4);
  if (!api_.SetCommState(h, &dcb)) fail(PortErrorKind::SettingsRefused, Detail(port, GetLastError()));
  DCB got{};
  got.DCBlength = sizeof got;
  if (!api_.GetCommState(h, &got)) fail(PortErrorKind::NotSerial, Detail(port, GetLastError()));
  if (got.BaudRate != dcb.BaudRate || got.ByteSize != 8 || got.Parity != NOPARITY || got.StopBits != ONESTOPBIT)
    fail(PortErrorKind::SettingsRefused, Detail(port, ERROR_INVALID_PARAMETER));

  // A read waits for its first byte and completes once the line has been
  // quiet for kReadIntervalMs. A write ends by the driver's time-out when
  // CTS holds it back.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kReadIntervalMs;
  timeouts.WriteTotalTimeoutMultiplier = kWriteMultiplierMs;
  timeouts.WriteTotalTimeoutConstant = kWriteConstantMs;
  if (!api_.SetCommTimeouts(h, &timeouts)) fail(PortErrorKind::SettingsRefused, Detail(port, GetLastError()));
  // DTR is on through the DCB already; some drivers (and Wine) cannot set it
  // by itself, which is no failure.
  api_.EscapeCommFunction(h, SETDTR);
  api_.PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  // An error latched before we came (a break or a framing error while
  // another program held the port with abort-on-error) would fail every
  // read until it is cleared.
  DWORD errors = 0;
  COMSTAT stat{};
  api_.ClearCommError(h, &errors, &stat);

  handle_ = h;
  name_ = port;
  gone_ = false;
  gone_error_ = 0;
  abort_streak_ = 0;
  lines_stand_in_noted_ = false;
  probe_.SetEnabled(true);
  in_.clear();
  read_->pending = false;
  write_->pending = false;
  read_watch_ = WatchRead();
  write_watch_ = WatchWrite();
  try {
    StartRead();
  } catch (const PortError&) {
    Close();
    throw;
  }
}

EventLoop::WatchId Win32Device::WatchRead() {
  const EventLoop::WatchId id = watcher_.WatchHandle(read_->event, [this] {
    try {
      CompleteRead();
      StartRead();
    } catch (const PortError&) {
      // Reported by the next call of the owner; the watch is off by now.
    }
  });
  watcher_.SetHandleWatched(id, read_->pending);
  return id;
}

EventLoop::WatchId Win32Device::WatchWrite() {
  // Watched only while a write waits, which looks at the event itself.
  const EventLoop::WatchId id = watcher_.WatchHandle(write_->event, [this] { watcher_.SetHandleWatched(write_watch_, false); });
  watcher_.SetHandleWatched(id, false);
  return id;
}

bool Win32Device::Settle(std::unique_ptr<Request>& r, EventLoop::WatchId& watch, bool reading) {
  if (!r->pending) return true;
  r->cancelled = true;
  api_.CancelIoEx(handle_, &r->ov);
  // Bounded: drivers exist that never complete a cancelled request.
  if (api_.WaitForSingleObject(r->event, kCancelWaitMs) == WAIT_OBJECT_0) {
    DWORD n = 0;
    if (api_.GetOverlappedResult(handle_, &r->ov, &n, FALSE) || GetLastError() != ERROR_IO_INCOMPLETE) {
      r->pending = false;
      return true;
    }
  }
  // The driver may still write into its OVERLAPPED and buffer, or set its
  // event: all three are left to it for the life of the process.
  const std::size_t size = r->buf.size();
  if (watch != 0) watcher_.UnwatchHandle(watch);
  static_cast<void>(r.release());
  r = std::make_unique<Request>(size);
  watch = 0;
  if (IsOpen()) watch = reading ? WatchRead() : WatchWrite();
  return false;
}

void Win32Device::Close() {
  if (!IsOpen()) return;
  ++generation_;
  retry_.SetInterval(0);
  probe_.SetEnabled(false);
  watcher_.SetHandleWatched(read_watch_, false);
  watcher_.SetHandleWatched(write_watch_, false);
  Settle(read_, read_watch_, true);
  Settle(write_, write_watch_, false);
  if (read_watch_ != 0) watcher_.UnwatchHandle(read_watch_);
  if (write_watch_ != 0) watcher_.UnwatchHandle(write_watch_);
  read_watch_ = 0;
  write_watch_ = 0;
  // Unsent output would hold the close up while CTS is off.
  api_.PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  api_.CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  gone_ = false;
  abort_streak_ = 0;
  in_.clear();
}

void Win32Device::RequireUsable() const {
  if (!IsOpen()) throw PortError(PortErrorKind::NotOpen, name_);
  if (gone_) throw PortError(PortErrorKind::Gone, Detail(name_, gone_error_));
}

void Win32Device::MarkGone(DWORD err) {
  gone_ = true;
  gone_error_ = err;
  retry_.SetInterval(0);
  probe_.SetEnabled(false);
  watcher_.SetHandleWatched(read_watch_, false);
}

void Win32Device::Vanished(DWORD err) {
  MarkGone(err);
  throw PortError(PortErrorKind::Gone, Detail(name_, err));
}

bool Win32Device::AskDriver(COMSTAT& stat) {
  DWORD errors = 0;
  if (!api_.ClearCommError(handle_, &errors, &stat)) return false;
  NoteLineErrors(errors);
  return true;
}

void Win32Device::Probe() {
  COMSTAT stat{};
  if (!AskDriver(stat)) Vanished(GetLastError());
}

void Win32Device::Note(const std::string& what) {
  if (note_) note_(what);
}

void Win32Device::NoteLineErrors(DWORD errors) {
  // What tells a support reader why a reply came garbled or not at all: a
  // byte the UART lost, the driver's queue full, a byte at another speed
  // or a break (a TA restarting, a cable pulled at the far end).
  static constexpr struct {
    DWORD bit;
    const char* name;
  } kErrors[] = {{CE_OVERRUN, "overrun"}, {CE_RXOVER, "receive queue full"}, {CE_FRAME, "framing"}, {CE_BREAK, "break"}};
  std::string seen;
  for (const auto& e : kErrors)
    if (errors & e.bit) seen += (seen.empty() ? "" : ", ") + std::string(e.name);
  if (!seen.empty()) Note("line errors: " + seen);
}

void Win32Device::UnaskedAbort() {
  ++abort_streak_;
  Probe();
  if (abort_streak_ >= kAbortsBeforeGone) Vanished(ERROR_OPERATION_ABORTED);
}

void Win32Device::Took(const std::uint8_t* data, DWORD n) {
  if (n > 0) abort_streak_ = 0;
  for (DWORD i = 0; i < n; ++i)
    if (data[i] != 0) in_.push_back(data[i]);
}

void Win32Device::RetryReadSoon() {
  if (!retry_.Running()) retry_.SetInterval(kReadRetryMs);
}

void Win32Device::ReadFailed(DWORD err) {
  if (err == ERROR_OPERATION_ABORTED) {
    if (read_->cancelled) return;  // our own purge or close
    UnaskedAbort();
  } else if (MeansGone(err)) {
    Vanished(err);
  } else {
    Probe();  // anything else: is the device still there?
  }
  // Not at once: a driver that fails every read must not keep the loop busy.
  RetryReadSoon();
}

void Win32Device::CompleteRead() {
  if (!read_->pending) return;
  DWORD n = 0;
  if (api_.GetOverlappedResult(handle_, &read_->ov, &n, FALSE)) {
    read_->pending = false;
    if (n == 0) {
      // Some drivers end a read with nothing now and then.
      RetryReadSoon();
      return;
    }
    Took(read_->buf.data(), n);
    return;
  }
  const DWORD err = GetLastError();
  if (err == ERROR_IO_INCOMPLETE) return;
  read_->pending = false;
  // Bytes the driver copied before it ended the read (serial.sys tells them
  // with its abort) are the line's: taken before the failure is weighed.
  Took(read_->buf.data(), std::min<DWORD>(n, static_cast<DWORD>(read_->buf.size())));
  ReadFailed(err);
}

void Win32Device::StartRead() {
  if (!IsOpen() || gone_) return;
  // A read that completes at once is taken and another started, a few
  // times; then the next one is started a moment later, so a driver that
  // keeps answering at once can neither hold the loop here nor leave the
  // port without a read.
  for (int round = 0; round < kImmediateReads; ++round) {
    if (read_->pending || retry_.Running() || in_.size() >= kInputCapacity) break;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(read_->buf.size(), kInputCapacity - in_.size()));
    read_->ov = OVERLAPPED{};
    ResetEvent(read_->event);
    read_->ov.hEvent = read_->event;
    read_->cancelled = false;
    DWORD told = 0;  // the call's own count: not to be trusted
    if (api_.ReadFile(handle_, read_->buf.data(), want, &told, &read_->ov)) {
      // Done at once: the count is the request's, never the call's.
      DWORD n = 0;
      if (!api_.GetOverlappedResult(handle_, &read_->ov, &n, FALSE)) {
        const DWORD err = GetLastError();
        Took(read_->buf.data(), std::min<DWORD>(n, static_cast<DWORD>(read_->buf.size())));
        ReadFailed(err);
        break;
      }
      if (n == 0) {
        RetryReadSoon();
        break;
      }
      Took(read_->buf.data(), n);
      continue;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING) {
      read_->pending = true;
      break;
    }
    ReadFailed(err);
    break;
  }
  if (!read_->pending && in_.size() < kInputCapacity) RetryReadSoon();
  watcher_.SetHandleWatched(read_watch_, read_->pending);
}

void Win32Device::Pump() {
  RequireUsable();
  CompleteRead();
  StartRead();
}

void Win32Device::Purge(bool input, bool output) {
  RequireUsable();
  DWORD flags = 0;
  if (input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
  if (output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
  if (input) {
    retry_.SetInterval(0);
    if (!Settle(read_, read_watch_, true)) Vanished(ERROR_OPERATION_ABORTED);
  }
  // A write waiting under this call (a handler inside its wait): its abort is ours.
  if (output && write_->pending) write_->cancelled = true;
  if (flags != 0 && !api_.PurgeComm(handle_, flags)) {
    const DWORD err = GetLastError();
    if (MeansGone(err)) Vanished(err);
  }
  if (input) in_.clear();
  StartRead();
}

int Win32Device::Write(const std::uint8_t* data, int count, Micros timeout) {
  RequireUsable();
  if (count <= 0) return 0;
  // Started by a handler inside another write's wait: the port is busy.
  if (write_->pending) return 0;
  const std::uint64_t generation = generation_;
  const Micros deadline = loop_.Now() + timeout + Ms(kWriteGraceMs);
  write_->buf.assign(data, data + count);
  int taken = 0;
  while (taken < count) {
    RequireUsable();
    Request& w = *write_;
    const DWORD chunk = static_cast<DWORD>(count - taken);
    w.ov = OVERLAPPED{};
    ResetEvent(w.event);
    w.ov.hEvent = w.event;
    w.cancelled = false;
    if (!api_.WriteFile(handle_, w.buf.data() + taken, chunk, &w.ov)) {
      const DWORD err = GetLastError();
      if (err == ERROR_OPERATION_ABORTED) {
        UnaskedAbort();
        continue;
      }
      if (err != ERROR_IO_PENDING) {
        if (MeansGone(err)) Vanished(err);
        throw PortError(PortErrorKind::Failed, Detail(name_, err));
      }
      // Pending (CTS off, or a driver that completes later): the loop runs
      // meanwhile, as in every wait, so the window stays responsive.
      w.pending = true;
      while (api_.WaitForSingleObject(w.event, 0) != WAIT_OBJECT_0 && !gone_) {
        const Micros now = loop_.Now();
        if (now >= deadline) break;
        watcher_.SetHandleWatched(write_watch_, true);
        loop_.WaitMessage(deadline - now);
        // A handler inside the wait closed the port (the run ended): the
        // write was cancelled with it.
        if (generation_ != generation) return 0;
        watcher_.SetHandleWatched(write_watch_, false);
      }
      if (api_.WaitForSingleObject(w.event, 0) != WAIT_OBJECT_0) {
        // Past the driver's time-out and ours, or the device went away
        // meanwhile: cancel it, and give up on a driver that never
        // completes the cancel.
        if (!Settle(write_, write_watch_, false)) Vanished(ERROR_OPERATION_ABORTED);
        RequireUsable();
      }
    }
    DWORD n = 0;
    const BOOL ok = api_.GetOverlappedResult(handle_, &w.ov, &n, FALSE);
    const DWORD err = ok ? 0 : GetLastError();
    w.pending = false;
    n = std::min(n, chunk);
    taken += static_cast<int>(n);
    if (n > 0) abort_streak_ = 0;
    if (!ok) {
      if (WriteTimedOut(err)) break;
      if (err == ERROR_OPERATION_ABORTED) {
        if (w.cancelled) break;  // our cancel after the time-out, or a purge
        UnaskedAbort();
        continue;  // the rest again
      }
      if (MeansGone(err)) Vanished(err);
      throw PortError(PortErrorKind::Failed, Detail(name_, err));
    }
    if (n < chunk) break;  // the driver's time-out: CTS held the rest back
  }
  return taken;
}

int Win32Device::Read(std::uint8_t* data, int count) {
  Pump();
  const int n = std::min<int>(count, static_cast<int>(in_.size()));
  std::copy_n(in_.begin(), n, data);
  in_.erase(in_.begin(), in_.begin() + n);
  StartRead();
  return n;
}

int Win32Device::InputCount() {
  Pump();
  return static_cast<int>(in_.size());
}

int Win32Device::OutputCount() {
  RequireUsable();
  COMSTAT stat{};
  if (!AskDriver(stat)) Vanished(GetLastError());
  return static_cast<int>(stat.cbOutQue);
}

unsigned Win32Device::Signals() {
  RequireUsable();
  DWORD status = 0;
  if (!api_.GetCommModemStatus(handle_, &status)) {
    const DWORD err = GetLastError();
    if (MeansGone(err)) Vanished(err);
    // A driver that cannot report its modem lines (some USB adapters, Wine
    // over a pseudo-terminal): a line that is always ready. Said once in
    // the trace, so that a reader knows the lines shown are not the TA's.
    if (!lines_stand_in_noted_) {
      lines_stand_in_noted_ = true;
      Note("modem lines not told by the driver (" + SystemErrorText(err) + "): taken as CTS on, DSR on");
    }
    return csCTS | csDSR;
  }
  unsigned s = 0;
  if (status & MS_CTS_ON) s |= csCTS;
  if (status & MS_DSR_ON) s |= csDSR;
  if (status & MS_RING_ON) s |= csRing;
  if (status & MS_RLSD_ON) s |= csRLSD;
  return s;
}

}  // namespace tav
