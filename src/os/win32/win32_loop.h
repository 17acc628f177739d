// The real event loop on Windows: one MsgWaitForMultipleObjectsEx sleeps on
// the thread's message queue, a wake event, the handles the devices watch
// (a port's read completion) and a waitable timer set to the next due
// timer, so a waiting loop never spins. ProcessMessages dispatches pending
// window messages first, then posted tasks and due timers.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "os/event_loop.h"

namespace tav {

// Kernel objects a loop waits on besides its own (a port's read or write
// completion). `on_signaled` runs inside the loop's wait when `handle` is
// signaled and must take what made it so (reset the event, start the next
// read, or stop the watch); the handle is looked at without being reset.
class HandleWatcher {
 public:
  virtual ~HandleWatcher() = default;
  virtual EventLoop::WatchId WatchHandle(HANDLE handle, std::function<void()> on_signaled) = 0;
  virtual void SetHandleWatched(EventLoop::WatchId id, bool watched) = 0;
  virtual void UnwatchHandle(EventLoop::WatchId id) = 0;
};

class Win32Loop : public EventLoop, public HandleWatcher {
 public:
  Win32Loop();
  ~Win32Loop() override;

  Micros Now() const override;
  // From any thread (a console control handler runs on one of its own).
  void Wake() override;

  WatchId WatchHandle(HANDLE handle, std::function<void()> on_signaled) override;
  void SetHandleWatched(WatchId id, bool watched) override;
  void UnwatchHandle(WatchId id) override;
  // The waitable timer wakes to the millisecond; without it, sleeps end on
  // the system's timer tick (15.6 ms unless a program asks for less).
  bool HighResolutionTimer() const { return high_resolution_timer_; }

  // Sees every window message before it is dispatched and may take it
  // (IsDialogMessageW, for keyboard navigation between controls).
  void SetMessageFilter(std::function<bool(MSG&)> filter) { filter_ = std::move(filter); }
  // A WM_QUIT has been taken from the queue.
  bool QuitReceived() const { return quit_received_; }

  // Message boxes, the open-file dialog and a window being dragged run
  // loops of the system's own; with this on, a thread timer set to the
  // next due timer keeps our timers and posted tasks running inside them.
  void EnableTimersInForeignLoops() { foreign_loop_timers_ = true; }

  void ProcessMessages() override;

 protected:
  void SleepUntil(std::optional<Micros> deadline) override;
  void DispatchWatch(WatchId id) override;

 private:
  struct Watch {
    WatchId id;
    HANDLE handle;
    bool watched;
    std::function<void()> on_signaled;
    StrandId strand;  // whose callback it is
  };

  void DispatchWindowMessages();
  void ArmForeignLoopTimer();
  void OnForeignLoopTimer();
  static void CALLBACK ForeignLoopTimerProc(HWND, UINT, UINT_PTR, DWORD);

  HANDLE wake_event_ = nullptr;
  HANDLE waitable_timer_ = nullptr;
  bool high_resolution_timer_ = false;
  LARGE_INTEGER frequency_{};
  LARGE_INTEGER epoch_{};
  WatchId next_id_ = 1;
  std::vector<Watch> watches_;
  std::function<bool(MSG&)> filter_;
  bool quit_received_ = false;
  bool foreign_loop_timers_ = false;
  UINT_PTR foreign_timer_ = 0;
  std::optional<Micros> foreign_timer_due_;
};

}  // namespace tav
