// The application object and the face it shows itself through.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "forms/controls.h"
#include "os/event_loop.h"

namespace tav {

enum class MsgIcon { None, Error, Warning, Information, Question };
enum class MsgButtons { Ok, OkCancel, YesNo };

// What a window face provides: the Qt window, the Win32 window, or a
// scripted host in tests. Texts are UTF-8.
class UiHost {
 public:
  virtual ~UiHost() = default;
  // A modal message box; returns the button pressed.
  virtual ModalResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                                 MsgButtons buttons) = 0;
  // Shows `form` modally until its ModalResult is set (or the application
  // ends) and hides it again. The default pumps the event loop meanwhile.
  virtual ModalResult RunModal(TForm& form);
  // The open-file dialog: the chosen full path, or nothing on cancel.
  // `filter` is "description|pattern".
  virtual std::optional<std::string> OpenFileDialog(const std::string& filter);
  // Screen size, and the size a window's frame adds to its client area.
  virtual std::pair<int, int> ScreenSize() const { return {1024, 768}; }
  virtual std::pair<int, int> FrameExtra(const TForm&) const { return {0, 0}; }
};

class Application {
 public:
  Application(EventLoop& loop, UiHost& ui);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  // The one application of the process (set by the constructor).
  static Application& Instance();

  EventLoop& Loop() { return loop_; }
  UiHost& Ui() { return ui_; }

  std::string Title;

  void ProcessMessages() { loop_.ProcessMessages(); }
  void WaitMessage(Micros max_wait = kForever) { loop_.WaitMessage(max_wait); }

  ModalResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons = MsgButtons::Ok) {
    return ui_.MessageBox(text, caption, icon, buttons);
  }

  // The message loop stops at its next turn, after the running handler returns.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // The general error report for an exception that escapes a handler:
  // caption = the title, error icon, the error's text.
  void ShowException(const std::exception& e);

  // The message loop, until Terminate.
  void Run();

 private:
  EventLoop& loop_;
  UiHost& ui_;
  bool terminated_ = false;
};

}  // namespace tav
