// The Windows face: message boxes (MessageBoxW), the open-file dialog
// (GetOpenFileNameW), the screen, and a native window for each form model.
#pragma once

#include "app/win32/forms/windows_api.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forms/application.h"
#include "app/win32/forms/fonts.h"
#include "app/win32/forms/form_window.h"

namespace tav {

class Win32Loop;

class Win32Ui : public UiHost {
 public:
  // Takes the loop's message filter (Tab, Enter and Esc of our windows) and
  // keeps our timers running inside the system's own modal loops.
  explicit Win32Ui(Win32Loop& loop);
  ~Win32Ui() override;
  Win32Ui(const Win32Ui&) = delete;
  Win32Ui& operator=(const Win32Ui&) = delete;

  ModalResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons) override;
  ModalResult RunModal(TForm& form) override;
  std::optional<std::string> OpenFileDialog(const std::string& filter) override;
  std::pair<int, int> ScreenSize() const override;
  std::pair<int, int> FrameExtra(const TForm& form) const override;

  // Gives `form` a window of its own; do it before the form is first shown.
  // The first form attached owns the windows of the later ones.
  Win32FormWindow& Attach(TForm& form);
  // Closes every window (before their forms go away).
  void DetachAll();
  Win32FormWindow* WindowOf(const TForm& form) const;
  // The fonts the windows draw in.
  FontCache& Fonts() { return fonts_; }

  // MessageBoxW's flags for an icon and a set of buttons.
  static UINT BoxFlags(MsgIcon icon, MsgButtons buttons);
  // "description|pattern|..." as the file dialog's filter: pairs separated
  // and ended by NULs, the whole ended by a second NUL.
  static std::wstring FilterString(const std::string& filter);

 private:
  // The window a box or the file dialog belongs to: the active window when
  // it is one of ours and usable, else none.
  HWND ActiveOwner() const;
  void RefreshAll();

  Win32Loop& loop_;
  FontCache fonts_;
  std::vector<std::unique_ptr<Win32FormWindow>> windows_;
};

}  // namespace tav
