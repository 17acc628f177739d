// A native window that mirrors one form model: a child window per control
// at its design place (STATIC labels, BUTTON, EDIT, COMBOBOX, panels,
// bevels, pictures as bitmaps and a gauge of our own drawing), kept up to
// date through the models' change notices. Clicks, typing, selections,
// Tab, Enter, Esc and close requests go back to the models; the window
// holds no logic of its own.
#pragma once

#include "app/win32/forms/windows_api.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tav {

class Control;
class FontCache;
class TForm;

// Runs a handler of the models from a window procedure: an error that
// escapes goes to the application's general error report, never through
// the system's frames.
void RunHandler(const std::function<void()>& fn);

class Win32FormWindow {
 public:
  // `owner`: the window that owns this one (no taskbar button, kept above it).
  Win32FormWindow(TForm& form, FontCache& fonts, HWND owner);
  Win32FormWindow(const Win32FormWindow&) = delete;
  Win32FormWindow& operator=(const Win32FormWindow&) = delete;
  ~Win32FormWindow();

  TForm& Form() const { return form_; }
  HWND Handle() const { return hwnd_; }
  HWND HandleOf(const Control& c) const;
  Control* ControlOf(HWND h) const;

  // Disabled while a modal form of ours is up, whatever its model says.
  void SetBlocked(bool blocked);
  // Brings the window up and to the front (a second start asks for this).
  void BringToFront();
  // Tab, Enter and Esc typed in this window; true when taken.
  bool TakeKey(const MSG& msg);
  // Puts the enabled state and the rest back from the model.
  void Refresh() { ApplyForm(); }
  // Sees the window's own messages before the form does (the system's
  // questions at log-off and shutdown); an answer takes the message.
  using MessageHook = std::function<std::optional<LRESULT>(UINT msg, WPARAM wp, LPARAM lp)>;
  void SetMessageHook(MessageHook hook) { hook_ = std::move(hook); }

  // The window class of a form: "T" and the form's name ("TMain_Form").
  static std::wstring ClassNameOf(const TForm& form);
  // A fixed dialog frame with a title and a system menu; on top if asked.
  static DWORD StyleOf(const TForm& form);
  static DWORD ExStyleOf(const TForm& form);
  // The form window that `h` (or the top-level window it is in) belongs to.
  static Win32FormWindow* Of(HWND h);

 private:
  struct Item {
    Control* control;
    HWND hwnd;
    HBITMAP picture = nullptr;
  };

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void OnCommand(HWND child, UINT code);
  void DrawLabel(const DRAWITEMSTRUCT& dis);
  void Paint(HWND hwnd);

  HWND Create(Control& c, HWND parent);
  void SendBevelsBack(const Control& container);
  void Apply(Control& c);
  void ApplyForm();
  void ApplyCloseCommand();
  void ShowForm();
  void ApplyFocus();
  void FocusOnActivation();
  void MoveFocus(bool forward);
  const Item* ItemOf(HWND h) const;
  const Item* ItemOf(const Control& c) const;
  // The colour of the ground a control stands on (its parent's).
  COLORREF GroundOf(const Control& c) const;
  HBRUSH GroundBrushOf(const Control& c) const;

  TForm& form_;
  FontCache& fonts_;
  HWND hwnd_ = nullptr;
  std::vector<Item> items_;
  std::vector<std::pair<Control*, int>> subscriptions_;
  bool blocked_ = false;
  bool applying_ = false;
  MessageHook hook_;
};

}  // namespace tav
