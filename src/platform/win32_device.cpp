#include "platform/win32_device.h"

#include <algorithm>
#include <cwctype>

#include "platform/port_names.h"
#include "platform/win32_text.h"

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

bool IsComName(const std::string& port) {
  return port.size() == 4 && (port[0] == 'C' || port[0] == 'c') && (port[1] == 'O' || port[1] == 'o') &&
         (port[2] == 'M' || port[2] == 'm') && port[3] >= '1' && port[3] <= '9';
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

}  // namespace

std::optional<std::wstring> Win32PortDevice(const std::string& port) {
  if (IsComName(port)) return L"\\\\.\\COM" + std::wstring(1, static_cast<wchar_t>(port[3]));
  if (IsDevicePortName(port)) return Utf8ToWide(port);
  return std::nullopt;
}

bool IsDevicePortName(const std::string& name) { return name.rfind("\\\\.\\", 0) == 0 && name.size() > 4; }

std::string PortNamesHelp() {
  return "  --port NAME      接続ポート: COM1〜COM9、または \\\\.\\COM12 の形の名前 (既定 COM1)\n";
}

Win32Device::Win32Device(Win32Loop& loop) : loop_(loop) {
  read_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  write_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

Win32Device::~Win32Device() {
  Close();
  if (read_event_ != nullptr) CloseHandle(read_event_);
  if (write_event_ != nullptr) CloseHandle(write_event_);
}

void Win32Device::Open(const std::string& port, int baud) {
  if (IsOpen()) return;
  const std::optional<std::wstring> device = Win32PortDevice(port);
  if (!device) throw PortError(PortErrorKind::NotFound, Detail(port, ERROR_FILE_NOT_FOUND));
  if (baud != 38400 && baud != 115200)
    throw PortError(PortErrorKind::SettingsRefused, port + ": " + std::to_string(baud) + " bit/s");
  if (read_event_ == nullptr || write_event_ == nullptr)
    throw PortError(PortErrorKind::Failed, Detail(port, GetLastError()));

  HANDLE h = CreateFileW(device->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    throw PortError(OpenErrorKind(err), Detail(port, err));
  }
  auto fail = [&](PortErrorKind kind, DWORD err) {
    CloseHandle(h);
    throw PortError(kind, Detail(port, err));
  };
  if (GetFileType(h) != FILE_TYPE_CHAR) fail(PortErrorKind::NotSerial, ERROR_BAD_DEVICE);

  SetupComm(h, kQueueSize, kQueueSize);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) fail(PortErrorKind::NotSerial, GetLastError());
  dcb.BaudRate = static_cast<DWORD>(baud);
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
  // RTS goes off when the queue is three quarters full, on again at a quarter.
  dcb.XonLim = static_cast<WORD>(kQueueSize / 4);
  dcb.XoffLim = static_cast<WORD>(kQueueSize / 4);
  if (!SetCommState(h, &dcb)) fail(PortErrorKind::SettingsRefused, GetLastError());
  DCB got{};
  got.DCBlength = sizeof got;
  if (!GetCommState(h, &got)) fail(PortErrorKind::NotSerial, GetLastError());
  if (got.BaudRate != dcb.BaudRate || got.ByteSize != 8 || got.Parity != NOPARITY || got.StopBits != ONESTOPBIT)
    fail(PortErrorKind::SettingsRefused, ERROR_INVALID_PARAMETER);

  // A read waits for its first byte and completes once the line has been
  // quiet for kReadIntervalMs; writes are timed by Write itself.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kReadIntervalMs;
  if (!SetCommTimeouts(h, &timeouts)) fail(PortErrorKind::SettingsRefused, GetLastError());
  // DTR is on through the DCB already; some drivers (and Wine) cannot set it
  // by itself, which is no failure.
  EscapeCommFunction(h, SETDTR);
  PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);

  handle_ = h;
  name_ = port;
  gone_ = false;
  gone_error_ = 0;
  in_.clear();
  read_pending_ = false;
  watch_ = loop_.WatchHandle(read_event_, [this] { OnReadSignaled(); });
  loop_.SetHandleWatched(watch_, false);
  try {
    StartRead();
  } catch (const PortError&) {
    Close();
    throw;
  }
}

void Win32Device::StopRead() {
  if (!read_pending_) return;
  CancelIoEx(handle_, &read_ov_);
  DWORD n = 0;
  GetOverlappedResult(handle_, &read_ov_, &n, TRUE);  // the buffer is ours again
  read_pending_ = false;
}

void Win32Device::Close() {
  if (!IsOpen()) return;
  loop_.UnwatchHandle(watch_);
  watch_ = 0;
  StopRead();
  // Unsent output would hold the close up while CTS is off.
  PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  gone_ = false;
  in_.clear();
}

void Win32Device::RequireUsable() const {
  if (!IsOpen()) throw PortError(PortErrorKind::NotOpen, name_);
  if (gone_) throw PortError(PortErrorKind::Gone, Detail(name_, gone_error_));
}

void Win32Device::Vanished(DWORD err) {
  gone_ = true;
  gone_error_ = err;
  read_pending_ = false;
  loop_.SetHandleWatched(watch_, false);
  throw PortError(PortErrorKind::Gone, Detail(name_, err));
}

void Win32Device::Append(const std::uint8_t* data, DWORD n) {
  for (DWORD i = 0; i < n; ++i)
    if (data[i] != 0) in_.push_back(data[i]);
}

void Win32Device::StartRead() {
  // A read that completes at once is taken and another started, as long as
  // there is room; at most a few rounds, so a driver that keeps answering
  // at once cannot hold the loop here.
  for (int round = 0; round < 4 && !read_pending_ && in_.size() < kInputCapacity; ++round) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof read_buf_, kInputCapacity - in_.size()));
    read_ov_ = OVERLAPPED{};
    ResetEvent(read_event_);
    read_ov_.hEvent = read_event_;
    DWORD n = 0;
    if (ReadFile(handle_, read_buf_, want, &n, &read_ov_)) {
      Append(read_buf_, n);
      if (n == 0) break;  // nothing there: looked at again on the next call
      continue;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING) {
      read_pending_ = true;
      break;
    }
    if (err == ERROR_OPERATION_ABORTED) break;  // purged: the next call starts anew
    Vanished(err);
  }
  loop_.SetHandleWatched(watch_, read_pending_);
}

void Win32Device::Pump() {
  RequireUsable();
  if (read_pending_) {
    DWORD n = 0;
    if (GetOverlappedResult(handle_, &read_ov_, &n, FALSE)) {
      read_pending_ = false;
      Append(read_buf_, n);
    } else {
      const DWORD err = GetLastError();
      if (err == ERROR_IO_INCOMPLETE) return;
      read_pending_ = false;
      if (err != ERROR_OPERATION_ABORTED && MeansGone(err)) Vanished(err);
      if (err != ERROR_OPERATION_ABORTED) {
        // Anything else: ask the driver whether the device is still there.
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(handle_, &errors, &stat)) Vanished(GetLastError());
      }
    }
  }
  StartRead();
}

void Win32Device::OnReadSignaled() {
  try {
    Pump();
  } catch (const PortError&) {
    // Reported by the next call of the owner; the watch is off by now.
  }
}

void Win32Device::Purge(bool input, bool output) {
  RequireUsable();
  DWORD flags = 0;
  if (input) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
  if (output) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
  if (input) StopRead();
  if (flags != 0 && !PurgeComm(handle_, flags)) {
    const DWORD err = GetLastError();
    if (MeansGone(err)) Vanished(err);
  }
  if (input) in_.clear();
  StartRead();
}

int Win32Device::Write(const std::uint8_t* data, int count, Micros timeout) {
  RequireUsable();
  if (count <= 0) return 0;
  OVERLAPPED ov{};
  ResetEvent(write_event_);
  ov.hEvent = write_event_;
  DWORD n = 0;
  if (WriteFile(handle_, data, static_cast<DWORD>(count), &n, &ov)) return static_cast<int>(n);
  DWORD err = GetLastError();
  if (err != ERROR_IO_PENDING) {
    if (MeansGone(err)) Vanished(err);
    throw PortError(PortErrorKind::Failed, Detail(name_, err));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  const DWORD wait_ms = static_cast<DWORD>(std::clamp<long long>(ms, 0, 0x7FFFFFFF));
  if (WaitForSingleObject(write_event_, wait_ms) != WAIT_OBJECT_0) CancelIoEx(handle_, &ov);
  if (!GetOverlappedResult(handle_, &ov, &n, TRUE)) {
    err = GetLastError();
    if (err != ERROR_OPERATION_ABORTED) {
      if (MeansGone(err)) Vanished(err);
      throw PortError(PortErrorKind::Failed, Detail(name_, err));
    }
  }
  return static_cast<int>(n);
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
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(handle_, &errors, &stat)) Vanished(GetLastError());
  return static_cast<int>(stat.cbOutQue);
}

unsigned Win32Device::Signals() {
  RequireUsable();
  DWORD status = 0;
  if (!GetCommModemStatus(handle_, &status)) {
    const DWORD err = GetLastError();
    if (MeansGone(err)) Vanished(err);
    // A driver that cannot report its modem lines (some USB adapters, Wine
    // over a pseudo-terminal): a line that is always ready.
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
