#include "app/win32/forms/win32_ui.h"

#include <commdlg.h>

#include <vector>

#include "forms/controls.h"
#include "os/win32/win32_loop.h"
#include "os/win32/win32_text.h"

namespace tav {

Win32Ui::Win32Ui(Win32Loop& loop) : loop_(loop) {
  loop_.EnableTimersInForeignLoops();
  loop_.SetMessageFilter([](MSG& msg) {
    Win32FormWindow* w = Win32FormWindow::Of(msg.hwnd);
    return w && w->TakeKey(msg);
  });
}

Win32Ui::~Win32Ui() {
  loop_.SetMessageFilter(nullptr);
  DetachAll();
}

Win32FormWindow& Win32Ui::Attach(TForm& form) {
  if (Win32FormWindow* w = WindowOf(form)) return *w;
  HWND owner = windows_.empty() ? nullptr : windows_.front()->Handle();
  windows_.push_back(std::make_unique<Win32FormWindow>(form, fonts_, owner));
  return *windows_.back();
}

void Win32Ui::DetachAll() {
  // Owned windows first: the owner takes them along otherwise.
  while (!windows_.empty()) windows_.pop_back();
}

Win32FormWindow* Win32Ui::WindowOf(const TForm& form) const {
  for (const auto& w : windows_)
    if (&w->Form() == &form) return w.get();
  return nullptr;
}

HWND Win32Ui::ActiveOwner() const {
  HWND active = GetActiveWindow();
  for (const auto& w : windows_)
    if (w->Handle() == active && IsWindowVisible(active) && IsWindowEnabled(active)) return active;
  return nullptr;
}

void Win32Ui::RefreshAll() {
  for (const auto& w : windows_) w->Refresh();
}

UINT Win32Ui::BoxFlags(MsgIcon icon, MsgButtons buttons) {
  UINT flags = 0;
  switch (icon) {
    case MsgIcon::Error: flags |= MB_ICONERROR; break;
    case MsgIcon::Warning: flags |= MB_ICONWARNING; break;
    case MsgIcon::Information: flags |= MB_ICONINFORMATION; break;
    case MsgIcon::Question: flags |= MB_ICONQUESTION; break;
    case MsgIcon::None: break;
  }
  switch (buttons) {
    case MsgButtons::Ok: flags |= MB_OK; break;
    case MsgButtons::OkCancel: flags |= MB_OKCANCEL; break;
    case MsgButtons::YesNo: flags |= MB_YESNO; break;
  }
  return flags;
}

ModalResult Win32Ui::MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                                MsgButtons buttons) {
  HWND owner = ActiveOwner();
  UINT flags = BoxFlags(icon, buttons) | MB_SETFOREGROUND;
  // Without an owner every window of ours waits for the box.
  if (!owner) flags |= MB_TASKMODAL;
  // Never behind a window of ours that stays on top.
  for (const auto& w : windows_)
    if (w->Form().AlwaysOnTop && IsWindowVisible(w->Handle())) flags |= MB_TOPMOST;
  const int r = MessageBoxW(owner, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), flags);
  // The box gave its owner back enabled; the models say what stays so.
  RefreshAll();
  switch (r) {
    case IDOK: return ModalResult::Ok;
    case IDYES: return ModalResult::Yes;
    case IDNO: return ModalResult::No;
    default: return ModalResult::Cancel;
  }
}

ModalResult Win32Ui::RunModal(TForm& form) {
  // The other windows of ours wait while the form is up.
  std::vector<Win32FormWindow*> blocked;
  for (const auto& w : windows_)
    if (&w->Form() != &form && IsWindowVisible(w->Handle())) {
      w->SetBlocked(true);
      blocked.push_back(w.get());
    }
  struct Unblock {
    std::vector<Win32FormWindow*>& windows;
    ~Unblock() {
      for (Win32FormWindow* w : windows) w->SetBlocked(false);
    }
  } unblock{blocked};
  return UiHost::RunModal(form);
}

std::wstring Win32Ui::FilterString(const std::string& filter) {
  std::wstring out = Utf8ToWide(filter);
  for (wchar_t& c : out)
    if (c == L'|') c = L'\0';
  out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

std::optional<std::string> Win32Ui::OpenFileDialog(const std::string& filter) {
  const std::wstring filters = FilterString(filter);
  std::vector<wchar_t> file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = ActiveOwner();
  ofn.lpstrFilter = filters.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  // The dialog's defaults: no folder, name, title or option of ours.
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  const BOOL ok = GetOpenFileNameW(&ofn);
  RefreshAll();
  if (!ok) return std::nullopt;
  return WideToUtf8(file.data());
}

std::pair<int, int> Win32Ui::ScreenSize() const {
  return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

std::pair<int, int> Win32Ui::FrameExtra(const TForm& form) const {
  RECT r{0, 0, form.ClientWidth, form.ClientHeight};
  AdjustWindowRectEx(&r, Win32FormWindow::StyleOf(form), FALSE, Win32FormWindow::ExStyleOf(form));
  return {(r.right - r.left) - form.ClientWidth, (r.bottom - r.top) - form.ClientHeight};
}

}  // namespace tav
