#include "app/win32/taskbar.h"

#include <memory>

#include "shell/program.h"

namespace tav {
namespace {

// The button's interface, made when first needed (the button exists by
// then) on the window's thread; none where the system has no taskbar.
class TaskbarList {
 public:
  explicit TaskbarList(HWND main) : main_(main) {}
  ~TaskbarList() {
    if (list_ != nullptr) list_->Release();
    if (com_) CoUninitialize();
  }
  ITaskbarList3* Get() {
    if (asked_) return list_;
    asked_ = true;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_ = SUCCEEDED(init);
    void* list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &list))) return nullptr;
    list_ = static_cast<ITaskbarList3*>(list);
    if (FAILED(list_->HrInit())) {
      list_->Release();
      list_ = nullptr;
    }
    return list_;
  }
  HWND Main() const { return main_; }

 private:
  HWND main_;
  bool asked_ = false;
  bool com_ = false;
  ITaskbarList3* list_ = nullptr;
};

}  // namespace

RunOnTaskbar::Calls RunOnTaskbar::Calls::System(HWND main) {
  auto list = std::make_shared<TaskbarList>(main);
  Calls c;
  c.state = [list](TBPFLAG state) {
    if (ITaskbarList3* l = list->Get()) l->SetProgressState(list->Main(), state);
  };
  c.value = [list](int percent) {
    if (ITaskbarList3* l = list->Get()) l->SetProgressValue(list->Main(), static_cast<ULONGLONG>(percent), 100);
  };
  c.in_front = [main] {
    DWORD pid = 0;
    GetWindowThreadProcessId(GetForegroundWindow(), &pid);
    return pid == GetCurrentProcessId();
  };
  c.flash = [main] {
    // Until the window comes to the front.
    FLASHWINFO f{sizeof f, main, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&f);
  };
  return c;
}

RunOnTaskbar::RunOnTaskbar(FormSet& forms, Calls calls) : forms_(forms), calls_(std::move(calls)) {
  TStatusDlg& status = forms_.Status();
  for (Control* c : std::initializer_list<Control*>{&status, &status.Gauge1, &forms_.Main()})
    subscriptions_.emplace_back(c, c->Subscribe([this](Control&) { Show(); }));
}

RunOnTaskbar::~RunOnTaskbar() {
  for (auto& [control, id] : subscriptions_) control->Unsubscribe(id);
}

void RunOnTaskbar::Show() {
  const TStatusDlg& status = forms_.Status();
  // The main window is disabled from Start to the run's end.
  const bool under_way = !forms_.Main().Enabled();
  if (under_way) failed_ = false;
  TBPFLAG state = failed_ ? TBPF_ERROR : TBPF_NOPROGRESS;
  int percent = failed_ ? 100 : -1;
  if (under_way && status.Visible()) {
    // The gauge while it counts; a wait (the erase's start, a restart) is busy.
    state = status.Gauge1.Visible() ? TBPF_NORMAL : TBPF_INDETERMINATE;
    if (state == TBPF_NORMAL) percent = status.Gauge1.Progress();
  }
  if (state != shown_) {
    calls_.state(state);
    shown_ = state;
    if (state != TBPF_NORMAL && state != TBPF_ERROR) percent_ = -1;
  }
  if (percent >= 0 && percent != percent_) {
    calls_.value(percent);
    percent_ = percent;
  }
}

void RunOnTaskbar::Ended(const RunEnding& ending) {
  // A box on its way says what went wrong; the user aborted or declined
  // knows, and a finished update ends the program.
  failed_ = ending.box.has_value() && ending.result != RunResult::Updated && ending.result != RunResult::SettingsRestored;
  Show();
  if (!calls_.in_front()) calls_.flash();
}

}  // namespace tav
