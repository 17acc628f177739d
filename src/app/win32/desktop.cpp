#include "app/win32/desktop.h"

#include <commctrl.h>

#include "app/win32/instance_guard.h"
#include "os/win32/win32_text.h"
#include "procedure/texts.h"
#include "record/run_record.h"

namespace tav {

Win32Desktop::Win32Desktop(const DeviceFactory& make_device, PortLocks* locks, PortLister ports)
    : device_(make_device(loop_)),
      tracer_(
          *device_, [this] { return loop_.Now(); }, {},
          [this](const std::string& line) {
            if (windows_) windows_->View().Trace(line);
          }),
      // The system's holds go with the system's ports: a TA is followed to
      // wherever it comes back.
      port_(tracer_, locks, locks == &SystemPortLocks() ? &SystemPortDirectory() : nullptr),
      ports_(std::move(ports)),
      ui_(loop_),
      app_(loop_, ui_),
      power_(!loop_.HighResolutionTimer()) {}

Win32Desktop::~Win32Desktop() {
  run_watch_.reset();
  power_.SetUnderWay(false);
  // The windows go before the forms they watch.
  ui_.DetachAll();
  windows_.reset();
}

void Win32Desktop::RunStateChanged() {
  const bool under_way = run_watch_->UnderWay();
  power_.SetUnderWay(under_way);
  if (under_way == shutdown_reason_) return;
  const HWND main = ui_.WindowOf(windows_->Main())->Handle();
  if (under_way)
    ShutdownBlockReasonCreate(main, Utf8ToWide(kRunUnderWayReason).c_str());
  else
    ShutdownBlockReasonDestroy(main);
  shutdown_reason_ = under_way;
}

std::optional<LRESULT> Win32Desktop::SessionMessage(UINT msg, WPARAM wp) {
  if (!run_watch_) return std::nullopt;
  if (msg == WM_QUERYENDSESSION) return run_watch_->AbortRefused() ? FALSE : TRUE;
  if (msg == WM_ENDSESSION && wp != FALSE && run_watch_->UnderWay()) {
    // The session ends now, whatever was answered: end the run as its
    // abort would, so that the port is closed before the process goes.
    windows_->Status().HideDialog();
    windows_->Run().Abort();
    return 0;
  }
  return std::nullopt;
}

void Win32Desktop::Start(const std::string& first_arg) {
  windows_ = std::make_unique<Windows>(app_, port_, first_arg);
  windows_->KeepSettingsBackups();  // the window shows nothing of it
  windows_->TraceFrom(&tracer_);
  windows_->KeepRunRecords(RunRecordFolder(), std::string("ta-verup ") + texts::kUtilityVersion);
  // The ports as the system has them now, after COM1..COM9.
  if (ports_) windows_->Main().AddPortRows(ports_());
  ui_.Attach(windows_->Main()).SetMessageHook([this](UINT msg, WPARAM wp, LPARAM) { return SessionMessage(msg, wp); });
  ui_.Attach(windows_->VerCheck());
  ui_.Attach(windows_->Status());
  run_watch_ = std::make_unique<RunWatch>(*windows_, [this] { RunStateChanged(); });
  if (app_.Terminated()) return;  // the start-up question was not answered OK
  windows_->Main().Show();
}

int Win32Desktop::Run() {
  while (!app_.Terminated()) {
    loop_.WaitMessage();
    if (loop_.QuitReceived()) app_.Terminate();
  }
  return 0;
}

int DesktopMain(const std::string& first_arg, const Win32Desktop::DeviceFactory& make_device) {
  InstanceMutex mutex;
  if (mutex.Acquire(kInstanceMutexName) == InstanceMutex::State::Running) {
    RaiseRunningCopy(kMainWindowClass);
    return 0;
  }
  // The common controls of the manifest's version (themed where the system has themes).
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  // A run holds its port from Start to its end, against the terminal
  // program's runs too.
  Win32Desktop desktop(make_device, &SystemPortLocks(), ListPorts);
  desktop.Start(first_arg);
  return desktop.Run();
}

}  // namespace tav
