// A serial driver in a test, behind the COM device's seam, on virtual time:
// it plays what real drivers do and Wine never does (aborts nobody asked
// for, reads that complete at once with nothing, a write CTS holds back, a
// cancel that never completes, modem lines, odd file types and states).
// Requests complete on the loop's device side, with real events, so the
// device's own watches and waits see them as they would a driver's.
// Windows only (the tests of the Windows edition).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/virtual_loop.h"
#include "os/win32/win32_comm_api.h"
#include "os/win32/win32_loop.h"

namespace tav::test {

// Virtual time that also watches kernel objects and dispatches the
// thread's window messages, as the real loop does.
class VirtualHandleLoop : public VirtualLoop, public HandleWatcher {
 public:
  WatchId WatchHandle(HANDLE handle, std::function<void()> on_signaled) override {
    watches_.push_back({next_id_, handle, true, std::move(on_signaled)});
    return next_id_++;
  }
  void SetHandleWatched(WatchId id, bool watched) override {
    for (auto& w : watches_)
      if (w.id == id) w.watched = watched;
  }
  void UnwatchHandle(WatchId id) override {
    std::erase_if(watches_, [id](const Watch& w) { return w.id == id; });
  }
  bool Watched(HANDLE handle) const {
    return std::any_of(watches_.begin(), watches_.end(), [&](const Watch& w) { return w.handle == handle && w.watched; });
  }
  std::size_t WatchCount() const { return watches_.size(); }

  void ProcessMessages() override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    VirtualLoop::ProcessMessages();
  }

 protected:
  void SleepUntil(std::optional<Micros> deadline) override {
    if (RunSignaled()) return;
    VirtualLoop::SleepUntil(deadline);
    RunSignaled();
  }

 private:
  struct Watch {
    WatchId id;
    HANDLE handle;
    bool watched;
    std::function<void()> on_signaled;
  };
  bool RunSignaled() {
    std::vector<WatchId> ids;
    for (const auto& w : watches_)
      if (w.watched && ::WaitForSingleObject(w.handle, 0) == WAIT_OBJECT_0) ids.push_back(w.id);
    for (const WatchId id : ids) {
      auto it = std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
      if (it == watches_.end() || !it->watched) continue;
      auto cb = it->on_signaled;
      RunGuarded(cb);
    }
    return !ids.empty();
  }
  std::vector<Watch> watches_;
  WatchId next_id_ = 1;
};

class FakeCommDriver : public CommApi {
 public:
  // How reads are answered.
  enum class Reads {
    Pending,       // pending until bytes arrive, then completed with them
    ZeroAtOnce,    // completed at once with nothing while the queue is empty
    ZeroPending,   // pending, then completed with nothing after 5 ms while the queue is empty
    AtOnce,        // completed at once whenever bytes are queued, else pending
  };
  struct Behaviour {
    DWORD file_type = FILE_TYPE_CHAR;
    bool comm_state = true;          // false: GetCommState fails (no serial port)
    BYTE xon = 0x11, xoff = 0x13;    // as GetCommState first reports them
    bool latched_error = false;      // reads abort until ClearCommError clears it
    bool modem_status = true;        // false: GetCommModemStatus is not supported
    DWORD lines = MS_CTS_ON | MS_DSR_ON;
    Reads reads = Reads::Pending;
    bool cts_held = false;           // writes stay pending
    bool write_timeouts = true;      // the driver ends a held write by its time-out
    DWORD write_timeout_error = 0;   // how: a success with fewer bytes, or this error
    Micros write_takes{0};           // a write that is not held completes this much later (0: at once)
    bool cancel_completes = true;    // false: a cancelled request never completes
    bool abort_every_read = false;   // every read is aborted at once (the device fine by ClearCommError)
    DWORD read_chunk = 0;            // a read completes with this many bytes at most (0: as many as asked)
    DWORD call_count = 0;            // what ReadFile's own count says, whatever the read got
  };

  explicit FakeCommDriver(VirtualHandleLoop& loop) : loop_(loop) {}
  ~FakeCommDriver() override {
    // Requests the device left to us: completed now, as a late driver would.
    for (auto& [ov, r] : requests_)
      if (!r.done && abandoned_ok_) Finish(r, ERROR_OPERATION_ABORTED, 0);
  }

  Behaviour behaviour;

  // ---- what the other end and the driver do
  // Bytes arrive on the line.
  void Arrive(const std::string& bytes) {
    if (removed_) return;  // a pulled adapter hears nothing
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    ServeRead();
  }
  // The driver aborts the pending read or write on its own; a write has
  // taken `taken` of its bytes first.
  void AbortRead() { AbortPending(false, 0); }
  void AbortWrite(DWORD taken) { AbortPending(true, taken); }
  // The driver aborts the pending read after copying `bytes` into it, and
  // tells their count with the abort (serial.sys does).
  void AbortReadCarrying(const std::string& bytes) {
    for (auto& [ov, r] : requests_) {
      if (r.done || r.write) continue;
      const DWORD n = std::min<DWORD>(r.size, static_cast<DWORD>(bytes.size()));
      std::copy_n(bytes.begin(), n, r.buffer);
      Finish(r, ERROR_OPERATION_ABORTED, n);
    }
  }
  // Errors seen on the line (CE_...), told by the next ClearCommError.
  void LineErrors(DWORD errors) { line_errors_ |= errors; }
  // The adapter is pulled: every call fails with `err` from now on; the
  // pending requests complete aborted (FTDI), or stay (`keep_pending`).
  void Pull(DWORD err, bool keep_pending = false) {
    removed_ = true;
    removed_error_ = err;
    if (keep_pending) return;
    for (auto& [ov, r] : requests_)
      if (!r.done) Finish(r, ERROR_OPERATION_ABORTED, 0);
  }
  void ReleaseCts() {
    behaviour.cts_held = false;
    for (auto& [ov, r] : requests_)
      if (!r.done && r.write && !r.cancel_asked) {
        sent_.append(r.data, r.size);
        Finish(r, 0, r.size);
      }
  }
  // A request left behind (a cancel that never completed) completes now:
  // its OVERLAPPED, event and buffer must still be there.
  void CompleteTheAbandoned() {
    for (auto& [ov, r] : requests_)
      if (!r.done) Finish(r, ERROR_OPERATION_ABORTED, 0);
  }
  void AllowAbandoned() { abandoned_ok_ = true; }

  // ---- what the device did
  const std::string& Sent() const { return sent_; }
  const DCB& StateSet() const { return state_set_; }
  const COMMTIMEOUTS& Timeouts() const { return timeouts_; }
  bool Closed() const { return closed_; }
  int ReadCalls() const { return read_calls_; }
  // Reads completed with nothing and no error.
  int EmptyReads() const { return empty_reads_; }
  int UnboundedWaits() const { return unbounded_waits_; }
  // Requests pending when the port's handle was closed that nobody cancelled.
  int LeftUncancelled() const { return left_uncancelled_; }
  bool ReadPending() const {
    return std::any_of(requests_.begin(), requests_.end(), [](const auto& e) { return !e.second.write && !e.second.done; });
  }

  // ---- the seam
  HANDLE CreateFileW(const wchar_t*, DWORD, DWORD, DWORD, DWORD) override {
    closed_ = false;
    removed_ = false;
    return kHandle;
  }
  DWORD GetFileType(HANDLE) override { return behaviour.file_type; }
  BOOL SetupComm(HANDLE h, DWORD, DWORD) override { return Usable(h); }
  BOOL GetCommState(HANDLE h, DCB* dcb) override {
    if (!Usable(h)) return FALSE;
    if (!behaviour.comm_state) return Fail(ERROR_INVALID_FUNCTION);
    if (!state_known_) {
      state_ = DCB{};
      state_.DCBlength = sizeof state_;
      state_.BaudRate = 9600;
      state_.ByteSize = 8;
      state_.StopBits = ONESTOPBIT;
      state_.XonChar = static_cast<char>(behaviour.xon);
      state_.XoffChar = static_cast<char>(behaviour.xoff);
      state_.XonLim = 2048;  // left by a program with larger queues
      state_.XoffLim = 512;
      state_.fAbortOnError = behaviour.latched_error;
      state_known_ = true;
    }
    *dcb = state_;
    return TRUE;
  }
  BOOL SetCommState(HANDLE h, DCB* dcb) override {
    if (!Usable(h)) return FALSE;
    // What serial.sys refuses: equal flow characters, limits beyond the queue.
    if (dcb->XonChar == dcb->XoffChar || dcb->XonLim > 1024 || dcb->XoffLim > 1024)
      return Fail(ERROR_INVALID_PARAMETER);
    state_ = *dcb;
    state_set_ = *dcb;
    return TRUE;
  }
  BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) override {
    if (!Usable(h)) return FALSE;
    timeouts_ = *t;
    return TRUE;
  }
  BOOL EscapeCommFunction(HANDLE h, DWORD) override { return Usable(h); }

  BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) override {
    if (!Usable(h)) return FALSE;
    // What such drivers leave in the call's own count.
    if (done != nullptr) *done = behaviour.call_count;
    ++read_calls_;
    Request& r = New(ov, false, static_cast<std::uint8_t*>(buffer), count);
    if (latched_ || behaviour.abort_every_read) {
      Finish(r, ERROR_OPERATION_ABORTED, 0);
      return Fail(ERROR_OPERATION_ABORTED);
    }
    const bool queued = !rx_.empty();
    if ((behaviour.reads == Reads::ZeroAtOnce && !queued) || (behaviour.reads != Reads::Pending && queued)) {
      Take(r);
      ::SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    if (queued) {
      Take(r);  // a real driver would wait for the interval; at once is enough here
      return Fail(ERROR_IO_PENDING);
    }
    if (behaviour.reads == Reads::ZeroPending)
      loop_.ScheduleAfter(Ms(5), [this, ov, serial = r.serial] {
        auto it = requests_.find(ov);
        if (it != requests_.end() && it->second.serial == serial && !it->second.done) Finish(it->second, 0, 0);
      });
    return Fail(ERROR_IO_PENDING);
  }

  BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, OVERLAPPED* ov) override {
    if (!Usable(h)) return FALSE;
    Request& r = New(ov, true, const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer)), count);
    r.data = std::string(static_cast<const char*>(buffer), count);
    if (behaviour.cts_held) {
      if (behaviour.write_timeouts) {
        const DWORD ms = timeouts_.WriteTotalTimeoutConstant + timeouts_.WriteTotalTimeoutMultiplier * count;
        if (ms > 0)
          loop_.ScheduleAfter(Ms(ms), [this, ov, serial = r.serial] {
            auto it = requests_.find(ov);
            if (it != requests_.end() && it->second.serial == serial && !it->second.done)
              Finish(it->second, behaviour.write_timeout_error, 0);
          });
      }
      return Fail(ERROR_IO_PENDING);
    }
    if (behaviour.write_takes > Micros(0)) {
      loop_.ScheduleAfter(behaviour.write_takes, [this, ov, serial = r.serial] {
        auto it = requests_.find(ov);
        if (it == requests_.end() || it->second.serial != serial || it->second.done) return;
        sent_.append(it->second.data);
        Finish(it->second, 0, it->second.size);
      });
      return Fail(ERROR_IO_PENDING);
    }
    sent_.append(r.data);
    Finish(r, 0, count);
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
  }

  BOOL GetOverlappedResult(HANDLE, OVERLAPPED* ov, DWORD* count, BOOL wait) override {
    auto it = requests_.find(ov);
    if (it == requests_.end()) return Fail(ERROR_INVALID_PARAMETER);
    Request& r = it->second;
    if (!r.done) {
      if (wait) {
        ++unbounded_waits_;
        ADD_FAILURE() << "a wait without a bound for a request the driver has not completed";
      }
      return Fail(ERROR_IO_INCOMPLETE);
    }
    *count = r.count;
    if (r.status != 0) return Fail(r.status);
    return TRUE;
  }

  DWORD WaitForSingleObject(HANDLE event, DWORD ms) override {
    if (ms > 0)
      loop_.BlockUntil(loop_.Now() + Ms(ms), [event] { return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; });
    return ::WaitForSingleObject(event, 0);
  }

  BOOL CancelIoEx(HANDLE, OVERLAPPED* ov) override {
    auto it = requests_.find(ov);
    if (it == requests_.end() || it->second.done) return Fail(ERROR_NOT_FOUND);
    it->second.cancel_asked = true;
    if (behaviour.cancel_completes) Finish(it->second, ERROR_OPERATION_ABORTED, 0);
    return TRUE;
  }

  BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) override {
    if (!Usable(h)) return FALSE;
    if (errors) *errors = (latched_ ? CE_FRAME : 0) | line_errors_;
    latched_ = false;
    line_errors_ = 0;
    if (stat) *stat = COMSTAT{};
    if (stat) stat->cbInQue = static_cast<DWORD>(rx_.size());
    return TRUE;
  }

  BOOL GetCommModemStatus(HANDLE h, DWORD* status) override {
    if (!Usable(h)) return FALSE;
    if (!behaviour.modem_status) return Fail(ERROR_INVALID_PARAMETER);
    *status = behaviour.lines;
    return TRUE;
  }

  BOOL PurgeComm(HANDLE h, DWORD flags) override {
    if (!Usable(h)) return FALSE;
    for (auto& [ov, r] : requests_) {
      if (r.done || !behaviour.cancel_completes) continue;
      if ((flags & PURGE_RXABORT) && !r.write) Finish(r, ERROR_OPERATION_ABORTED, 0);
      if ((flags & PURGE_TXABORT) && r.write) Finish(r, ERROR_OPERATION_ABORTED, 0);
    }
    if (flags & PURGE_RXCLEAR) rx_.clear();
    return TRUE;
  }

  BOOL CloseHandle(HANDLE h) override {
    if (h != kHandle || closed_) return Fail(ERROR_INVALID_HANDLE);
    closed_ = true;
    for (auto& [ov, r] : requests_) {
      if (r.done) continue;
      if (!r.cancel_asked) ++left_uncancelled_;
      if (behaviour.cancel_completes) Finish(r, ERROR_OPERATION_ABORTED, 0);
    }
    return TRUE;
  }

  static inline const HANDLE kHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x5EA1));

 private:
  struct Request {
    OVERLAPPED* ov = nullptr;
    bool write = false;
    std::uint8_t* buffer = nullptr;
    DWORD size = 0;
    std::string data;  // a write's bytes
    bool done = false;
    bool cancel_asked = false;
    DWORD status = 0;
    DWORD count = 0;
    std::uint64_t serial = 0;
  };

  BOOL Fail(DWORD err) {
    ::SetLastError(err);
    return FALSE;
  }
  BOOL Usable(HANDLE h) {
    if (h != kHandle || closed_) return Fail(ERROR_INVALID_HANDLE);
    if (removed_) return Fail(removed_error_);
    if (behaviour.latched_error && !latch_seen_) {
      latch_seen_ = true;
      latched_ = true;
    }
    return TRUE;
  }
  Request& New(OVERLAPPED* ov, bool write, std::uint8_t* buffer, DWORD size) {
    Request& r = requests_[ov];
    if (!r.done && r.ov != nullptr) ADD_FAILURE() << "an OVERLAPPED used again while its request is pending";
    r = Request{};
    r.ov = ov;
    r.write = write;
    r.buffer = buffer;
    r.size = size;
    r.serial = ++serial_;
    return r;
  }
  void Take(Request& r) {
    DWORD n = std::min<DWORD>(r.size, static_cast<DWORD>(rx_.size()));
    if (behaviour.read_chunk > 0) n = std::min(n, behaviour.read_chunk);
    std::copy_n(rx_.begin(), n, r.buffer);
    rx_.erase(rx_.begin(), rx_.begin() + n);
    Finish(r, 0, n);
  }
  void ServeRead() {
    for (auto& [ov, r] : requests_)
      if (!r.done && !r.write && !rx_.empty()) Take(r);
  }
  void AbortPending(bool write, DWORD taken) {
    for (auto& [ov, r] : requests_) {
      if (r.done || r.write != write) continue;
      if (write) sent_.append(r.data.substr(0, taken));
      Finish(r, ERROR_OPERATION_ABORTED, taken);
    }
  }
  void Finish(Request& r, DWORD status, DWORD count) {
    if (!r.write && status == 0 && count == 0) ++empty_reads_;
    r.done = true;
    r.status = status;
    r.count = count;
    // What the system writes into an OVERLAPPED when a request completes.
    r.ov->Internal = status;
    r.ov->InternalHigh = count;
    if (r.ov->hEvent != nullptr) ::SetEvent(r.ov->hEvent);
    loop_.Wake();
  }

  VirtualHandleLoop& loop_;
  std::map<OVERLAPPED*, Request> requests_;
  std::deque<std::uint8_t> rx_;
  std::string sent_;
  DCB state_{};
  bool state_known_ = false;
  DCB state_set_{};
  COMMTIMEOUTS timeouts_{};
  bool closed_ = true;
  bool removed_ = false;
  DWORD removed_error_ = 0;
  bool latched_ = false;
  bool latch_seen_ = false;
  DWORD line_errors_ = 0;
  bool abandoned_ok_ = false;
  int read_calls_ = 0;
  int empty_reads_ = 0;
  int unbounded_waits_ = 0;
  int left_uncancelled_ = 0;
  std::uint64_t serial_ = 0;
};

}  // namespace tav::test
