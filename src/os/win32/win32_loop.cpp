#include "os/win32/win32_loop.h"

#include <algorithm>
#include <stdexcept>

#include "os/clock.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tav {
namespace {

// The loop of this thread, for the thread timer's callback.
thread_local Win32Loop* current_loop = nullptr;

LARGE_INTEGER PerformanceFrequency() {
  LARGE_INTEGER f{};
  QueryPerformanceFrequency(&f);
  return f;
}

Micros CounterToMicros(LONGLONG ticks, LONGLONG frequency) {
  // Split so that the multiplication cannot overflow.
  const LONGLONG seconds = ticks / frequency;
  const LONGLONG rest = ticks % frequency;
  return Micros(seconds * 1000000 + rest * 1000000 / frequency);
}

}  // namespace

Micros MonotonicNow() {
  static const LARGE_INTEGER frequency = PerformanceFrequency();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return CounterToMicros(now.QuadPart, frequency.QuadPart);
}

Win32Loop::Win32Loop() {
  frequency_ = PerformanceFrequency();
  QueryPerformanceCounter(&epoch_);
  wake_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake_event_ == nullptr) throw std::runtime_error("CreateEvent failed");
  // A high-resolution timer wakes to the millisecond; older systems (and
  // Wine) only have the ordinary one, which wakes on the system's tick.
  waitable_timer_ =
      CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  high_resolution_timer_ = waitable_timer_ != nullptr;
  if (waitable_timer_ == nullptr) waitable_timer_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  if (waitable_timer_ == nullptr) throw std::runtime_error("CreateWaitableTimer failed");
  current_loop = this;
}

Win32Loop::~Win32Loop() {
  if (foreign_timer_ != 0) KillTimer(nullptr, foreign_timer_);
  if (current_loop == this) current_loop = nullptr;
  CloseHandle(waitable_timer_);
  CloseHandle(wake_event_);
}

Micros Win32Loop::Now() const {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return CounterToMicros(now.QuadPart - epoch_.QuadPart, frequency_.QuadPart);
}

void Win32Loop::Wake() { SetEvent(wake_event_); }

EventLoop::WatchId Win32Loop::WatchHandle(HANDLE handle, std::function<void()> on_signaled) {
  watches_.push_back(Watch{next_id_, handle, true, std::move(on_signaled), MakingFor()});
  return next_id_++;
}

void Win32Loop::SetHandleWatched(WatchId id, bool watched) {
  for (auto& w : watches_)
    if (w.id == id) w.watched = watched;
}

void Win32Loop::UnwatchHandle(WatchId id) {
  std::erase_if(watches_, [id](const Watch& w) { return w.id == id; });
}

void Win32Loop::DispatchWindowMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit_received_ = true;
      continue;
    }
    if (filter_ && filter_(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Win32Loop::ProcessMessages() {
  DispatchWindowMessages();
  EventLoop::ProcessMessages();
  ArmForeignLoopTimer();
}

void Win32Loop::SleepUntil(std::optional<Micros> deadline) {
  std::vector<HANDLE> handles{wake_event_};
  std::vector<WatchId> ids;
  for (const auto& w : watches_) {
    if (!w.watched) continue;
    if (handles.size() + 1 >= MAXIMUM_WAIT_OBJECTS) break;
    handles.push_back(w.handle);
    ids.push_back(w.id);
  }

  DWORD timeout = INFINITE;
  if (deadline) {
    const Micros left = *deadline - Now();
    if (left <= Micros(0)) return;
    if (high_resolution_timer_) {
      LARGE_INTEGER due{};
      due.QuadPart = -std::max<LONGLONG>(1, left.count() * 10);  // relative, in 100 ns
      SetWaitableTimer(waitable_timer_, &due, 0, nullptr, nullptr, FALSE);
      handles.push_back(waitable_timer_);
    } else {
      timeout = static_cast<DWORD>(MsUntil(*deadline, Now()));
    }
  }

  const DWORD rc = MsgWaitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(), timeout,
                                               QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (deadline && high_resolution_timer_) CancelWaitableTimer(waitable_timer_);
  if (rc == WAIT_FAILED || rc == WAIT_TIMEOUT) return;
  // The wake event, or a window message: whoever waits looks again.
  if (rc == WAIT_OBJECT_0 || rc == WAIT_OBJECT_0 + handles.size()) WokenByWake();

  // Every watched handle that is signaled now gets its turn, not only the
  // one the wait reported.
  for (const WatchId id : ids) {
    auto it = std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
    if (it == watches_.end() || !it->watched) continue;
    if (WaitForSingleObject(it->handle, 0) != WAIT_OBJECT_0) continue;
    auto cb = it->on_signaled;
    WatchReady(it->strand, id, cb);
  }
}

void Win32Loop::DispatchWatch(WatchId id) {
  auto it = std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
  if (it == watches_.end() || !it->watched) return;
  // Signaled no longer (its callback already took what made it so).
  if (WaitForSingleObject(it->handle, 0) != WAIT_OBJECT_0) return;
  auto cb = it->on_signaled;
  RunGuarded(cb);
}

void Win32Loop::ArmForeignLoopTimer() {
  if (!foreign_loop_timers_) return;
  std::optional<Micros> due = NextTimerDue();
  if (HasPosted()) due = Now();
  if (due == foreign_timer_due_ && (foreign_timer_ != 0) == due.has_value()) return;
  if (foreign_timer_ != 0) KillTimer(nullptr, foreign_timer_);
  foreign_timer_ = 0;
  foreign_timer_due_ = due;
  if (!due) return;
  const UINT ms = static_cast<UINT>(std::max(MsUntil(*due, Now()), static_cast<int>(USER_TIMER_MINIMUM)));
  foreign_timer_ = SetTimer(nullptr, 0, ms, &Win32Loop::ForeignLoopTimerProc);
}

void Win32Loop::OnForeignLoopTimer() {
  if (foreign_timer_ != 0) KillTimer(nullptr, foreign_timer_);
  foreign_timer_ = 0;
  foreign_timer_due_.reset();
  // The system's loop dispatches the window messages; ours are the rest.
  EventLoop::ProcessMessages();
  ArmForeignLoopTimer();
}

void CALLBACK Win32Loop::ForeignLoopTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  if (current_loop != nullptr) current_loop->OnForeignLoopTimer();
}

}  // namespace tav
