#include "os/win32/win32_comm_api.h"

namespace tav {
namespace {

class SystemCommApi final : public CommApi {
 public:
  HANDLE CreateFileW(const wchar_t* name, DWORD access, DWORD share, DWORD creation, DWORD flags) override {
    return ::CreateFileW(name, access, share, nullptr, creation, flags, nullptr);
  }
  DWORD GetFileType(HANDLE h) override { return ::GetFileType(h); }
  BOOL SetupComm(HANDLE h, DWORD in_queue, DWORD out_queue) override { return ::SetupComm(h, in_queue, out_queue); }
  BOOL GetCommState(HANDLE h, DCB* dcb) override { return ::GetCommState(h, dcb); }
  BOOL SetCommState(HANDLE h, DCB* dcb) override { return ::SetCommState(h, dcb); }
  BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) override { return ::SetCommTimeouts(h, timeouts); }
  BOOL EscapeCommFunction(HANDLE h, DWORD function) override { return ::EscapeCommFunction(h, function); }
  BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) override {
    return ::ReadFile(h, buffer, count, done, ov);
  }
  BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, OVERLAPPED* ov) override {
    return ::WriteFile(h, buffer, count, nullptr, ov);
  }
  BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* count, BOOL wait) override {
    return ::GetOverlappedResult(h, ov, count, wait);
  }
  DWORD WaitForSingleObject(HANDLE event, DWORD ms) override { return ::WaitForSingleObject(event, ms); }
  BOOL CancelIoEx(HANDLE h, OVERLAPPED* ov) override { return ::CancelIoEx(h, ov); }
  BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) override { return ::ClearCommError(h, errors, stat); }
  BOOL GetCommModemStatus(HANDLE h, DWORD* status) override { return ::GetCommModemStatus(h, status); }
  BOOL PurgeComm(HANDLE h, DWORD flags) override { return ::PurgeComm(h, flags); }
  BOOL CloseHandle(HANDLE h) override { return ::CloseHandle(h); }
};

}  // namespace

CommApi& CommApi::System() {
  static SystemCommApi api;
  return api;
}

}  // namespace tav
