#include "app/win32/desktop.h"

#include <commctrl.h>
#include <dbt.h>

#include "app/win32/instance_guard.h"
#include "os/win32/win32_text.h"
#include "procedure/texts.h"
#include "record/run_record.h"

namespace tav {
namespace {

// The COM port device interface: {86E0D1E0-8089-11D0-9CE4-08003E301F73}.
const GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

}  // namespace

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
  if (device_notify_ != nullptr) UnregisterDeviceNotification(device_notify_);
  if (windows_) windows_->View().OnEnding({});
  taskbar_.reset();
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

std::optional<LRESULT> Win32Desktop::SessionMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (!run_watch_) return std::nullopt;
  if (msg == WM_DEVICECHANGE && (wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE)) {
    // A port came or went (an adapter plugged in or pulled): the rows
    // after COM9 follow it. Other devices (a USB stick) leave them be.
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lp);
    if (header != nullptr &&
        (header->dbch_devicetype == DBT_DEVTYP_PORT || header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE))
      windows_->Main().ReadPortRows();
    return TRUE;
  }
  RunSessionEnds ends;
  ends.must_wait = [this] { return run_watch_->AbortRefused(); };
  // The session ends now, whatever was answered: the run ends as its abort
  // would, so that the port is closed before the process goes.
  ends.session_ends = [this] {
    if (!run_watch_->UnderWay()) return;
    windows_->Status().HideDialog();
    windows_->Run().EndWithTheSession();
  };
  // The same before a sleep, with a box that says why; the window is
  // usable again when the PC wakes.
  ends.sleeps = [this] {
    if (!run_watch_->UnderWay()) return;
    windows_->Status().HideDialog();
    windows_->Run().EndForSleep();
  };
  return AnswerSessionMessage(msg, wp, ends);
}

void Win32Desktop::Start(const std::string& first_arg) {
  windows_ = std::make_unique<FormSet>(app_, port_, first_arg);
  windows_->KeepSettingsBackups();  // the window shows nothing of it
  windows_->TraceFrom(&tracer_);
  windows_->KeepRunRecords(RunRecordFolder(), std::string("ta-verup ") + texts::kUtilityVersion);
  // The ports as the system has them now, after COM1..COM9, read again
  // whenever the box opens and when a device comes or goes.
  windows_->Main().PortLister = ports_;
  windows_->Main().ReadPortRows();
  Win32FormWindow& main = ui_.Attach(windows_->Main());
  main.SetMessageHook([this](UINT msg, WPARAM wp, LPARAM lp) { return SessionMessage(msg, wp, lp); });
  // Top-level windows hear of ports through the Ports class's broadcasts;
  // drivers that publish only the COM port interface are asked for too.
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kComPortInterface;
  device_notify_ = RegisterDeviceNotificationW(main.Handle(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ui_.Attach(windows_->VerCheck());
  ui_.Attach(windows_->Status());
  run_watch_ = std::make_unique<RunWatch>(*windows_, [this] { RunStateChanged(); });
  taskbar_ = std::make_unique<RunOnTaskbar>(*windows_, taskbar_calls_ ? *taskbar_calls_ : RunOnTaskbar::Calls::System(main.Handle()));
  windows_->View().OnEnding([this](const RunEnding& ending) { taskbar_->Ended(ending); });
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
