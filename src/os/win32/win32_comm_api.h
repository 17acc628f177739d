// The calls the COM device makes to a serial driver, behind one seam: the
// system's own in the programs, a scripted driver in the tests, where each
// behaviour of a real driver (an abort nobody asked for, a read that
// completes at once with nothing, a write CTS holds back) can be played.
// A failing call sets the thread's last error, as the system's do.
#pragma once

#include <windows.h>

namespace tav {

class CommApi {
 public:
  virtual ~CommApi() = default;

  virtual HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share, DWORD creation, DWORD flags) = 0;
  virtual DWORD GetFileType(HANDLE h) = 0;
  virtual BOOL SetupComm(HANDLE h, DWORD in_queue, DWORD out_queue) = 0;
  virtual BOOL GetCommState(HANDLE h, DCB* dcb) = 0;
  virtual BOOL SetCommState(HANDLE h, DCB* dcb) = 0;
  virtual BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) = 0;
  virtual BOOL EscapeCommFunction(HANDLE h, DWORD function) = 0;
  // Overlapped only: the count of a request is always taken from
  // GetOverlappedResult, never from `done`, which the call may fill with
  // anything (some CDC drivers do, when they complete at once).
  virtual BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) = 0;
  virtual BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, OVERLAPPED* ov) = 0;
  virtual BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* count, BOOL wait) = 0;
  // A wait for a request's event, bounded (after a cancel).
  virtual DWORD WaitForSingleObject(HANDLE event, DWORD ms) = 0;
  virtual BOOL CancelIoEx(HANDLE h, OVERLAPPED* ov) = 0;
  virtual BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) = 0;
  virtual BOOL GetCommModemStatus(HANDLE h, DWORD* status) = 0;
  virtual BOOL PurgeComm(HANDLE h, DWORD flags) = 0;
  // The port's handle only; the device's own events are closed directly.
  virtual BOOL CloseHandle(HANDLE h) = 0;

  // The system's calls.
  static CommApi& System();
};

}  // namespace tav
