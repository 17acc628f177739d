// The Windows program: the event loop, the COM port, the native windows
// that mirror the three forms, and the single-instance guard before them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "forms/application.h"
#include "os/port_list.h"
#include "os/serial.h"
#include "record/trace_device.h"
#include "app/win32/forms/win32_ui.h"
#include "app/win32/taskbar.h"
#include "os/win32/win32_loop.h"
#include "os/win32/win32_power.h"
#include "shell/program.h"
#include "shell/run_watch.h"

namespace tav {

// The window class the second copy looks for, and the mutex's name.
inline constexpr const wchar_t* kMainWindowClass = L"TMain_Form";
inline constexpr const wchar_t* kInstanceMutexName = L"quorvel_utility";

class Win32Desktop {
 public:
  using DeviceFactory = std::function<std::unique_ptr<SerialDevice>(Win32Loop&)>;
  // The ports present, read when the window opens (its rows after COM9).
  using PortLister = std::function<std::vector<PortInfo>()>;

  // `locks`: where a run holds its port (the system's for the real COM
  // port; none for a device of tests); `ports`: the rows after COM9 (none
  // when not given).
  explicit Win32Desktop(const DeviceFactory& make_device, PortLocks* locks = nullptr, PortLister ports = {});
  ~Win32Desktop();
  Win32Desktop(const Win32Desktop&) = delete;
  Win32Desktop& operator=(const Win32Desktop&) = delete;

  // The program start once the mutex is held: the title, the three forms
  // in order (the start-up question is asked now), their windows, and the
  // main window shown unless the start-up question ended the program.
  void Start(const std::string& first_arg);
  // The message loop, until the program is asked to end (or the system
  // posts WM_QUIT).
  int Run();

  Win32Loop& Loop() { return loop_; }
  Win32Ui& Ui() { return ui_; }
  Application& App() { return app_; }
  TComPort& Port() { return port_; }
  FormSet& Forms() { return *windows_; }
  Win32FormWindow& WindowOf(const TForm& form) { return *ui_.WindowOf(form); }
  // The taskbar button's calls (before Start; the system's when not given).
  void SetTaskbarCalls(RunOnTaskbar::Calls calls) { taskbar_calls_ = std::move(calls); }

 private:
  // While a run is under way: the PC kept awake, a log-off or shutdown
  // told why it should wait, and refused while the abort is; a session
  // that ends anyway ends the run first (the port closed).
  void RunStateChanged();
  // The main window's messages about the system: the session's end, and
  // ports that come and go.
  std::optional<LRESULT> SessionMessage(UINT msg, WPARAM wp, LPARAM lp);

  Win32Loop loop_;
  std::unique_ptr<SerialDevice> device_;
  TracingDevice tracer_;  // every byte to the run's record
  TComPort port_;
  PortLister ports_;
  Win32Ui ui_;
  Application app_;
  std::unique_ptr<FormSet> windows_;
  RunPowerRequest power_;
  std::unique_ptr<RunWatch> run_watch_;  // goes before the windows it watches
  std::optional<RunOnTaskbar::Calls> taskbar_calls_;
  std::unique_ptr<RunOnTaskbar> taskbar_;  // the same
  bool shutdown_reason_ = false;
  HDEVNOTIFY device_notify_ = nullptr;
};

// The whole program: the mutex first; a second copy only raises the first
// one's window and ends.
int DesktopMain(const std::string& first_arg, const Win32Desktop::DeviceFactory& make_device);

}  // namespace tav
