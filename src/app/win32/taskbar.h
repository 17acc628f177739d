// The run on the main window's taskbar button: the gauge's share while the
// image goes out, a busy mark while the TA erases or restarts, red when a
// run ends badly; and the button flashes when a run ends while the window
// is behind others, so that a user who turned to other work sees it.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <functional>
#include <vector>

namespace tav {

class Control;
class FormSet;
struct RunEnding;

class RunOnTaskbar {
 public:
  // The system's calls for the button of `main`, or a test's.
  struct Calls {
    std::function<void(TBPFLAG state)> state;
    std::function<void(int percent)> value;
    // Whether the program's window is the one in front.
    std::function<bool()> in_front;
    std::function<void()> flash;
    static Calls System(HWND main);
  };

  RunOnTaskbar(FormSet& forms, Calls calls);
  ~RunOnTaskbar();
  RunOnTaskbar(const RunOnTaskbar&) = delete;
  RunOnTaskbar& operator=(const RunOnTaskbar&) = delete;

  // A run ends (before its box is shown).
  void Ended(const RunEnding& ending);

 private:
  void Show();

  FormSet& forms_;
  Calls calls_;
  std::vector<std::pair<Control*, int>> subscriptions_;
  TBPFLAG shown_ = TBPF_NOPROGRESS;
  int percent_ = -1;
  bool failed_ = false;  // red until the next run starts
};

}  // namespace tav
