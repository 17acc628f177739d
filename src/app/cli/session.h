// One run of the terminal face: the port and speed boxes set from the
// command line, Start pressed, the message loop run until the run has
// ended, and Ctrl-C turned into what the status dialog's Abort would do.
#pragma once

#include <memory>
#include <string>

#include "app/cli/console.h"
#include "app/cli/outcome.h"
#include "app/cli/status_mirror.h"
#include "app/cli/terminal_ui.h"
#include "platform/application.h"
#include "shell/program.h"

namespace tav::cli {

inline constexpr const char* kCannotAbortNow = "現在は中止できません。このままお待ち下さい。";
// After the load: the TA runs the new firmware and its settings are still
// to come back, so the run must go on to its end.
inline constexpr const char* kMustFinish =
    "バージョンアップを最後まで行う必要があるため、中止できません。このままお待ち下さい。";
inline constexpr const char* kAbortedNotice = "中止しました。";
inline constexpr const char* kNotCompleted = "バージョンアップは完了していません。";

class Session {
 public:
  // Made before the windows, so that Ctrl-C during the start-up question
  // already has somewhere to go.
  Session(Application& app, Console& console, Outcome& outcome, TerminalUi& ui)
      : app_(app), console_(console), outcome_(outcome), ui_(ui) {}

  // The windows exist (their start-up question has been answered).
  void Attach(Windows& windows);
  // The port box shows `port` ("COM1".."COM9", or a device path added as a
  // row of its own); the speed box `speed` (38400 or 115200).
  void ChoosePort(const std::string& port, int speed);
  // Presses Start and runs the message loop until the run has ended.
  // Returns the exit status.
  int Run();

  // Ctrl-C (and SIGTERM, SIGHUP, the console closing), on the loop thread:
  // what the status dialog's abort would do; where it cannot, says so and
  // the run goes on, however often it comes.
  void Interrupt();

  // The update run has ended: the application was ended, or the main
  // window is usable again with no phase running.
  bool RunEnded() const;
  bool Started() const { return started_; }

 private:
  int Finish();
  // The speed chosen in the speed box, in bit/s.
  int Speed() const;

  Application& app_;
  Console& console_;
  Outcome& outcome_;
  TerminalUi& ui_;
  Windows* windows_ = nullptr;
  std::unique_ptr<StatusMirror> mirror_;
  bool started_ = false;  // Start has been pressed
  bool stopped_ = false;  // Ctrl-C before Start: it is never pressed
};

}  // namespace tav::cli
