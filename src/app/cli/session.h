// One run of the terminal face: the port and speed boxes set from the
// command line, Start pressed, the message loop run until the run has
// ended, and Ctrl-C turned into what the status dialog's Abort would do.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/cli/console.h"
#include "app/cli/outcome.h"
#include "app/cli/rate_meter.h"
#include "app/cli/reporter.h"
#include "app/cli/status_mirror.h"
#include "app/cli/terminal_ui.h"
#include "forms/application.h"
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
  Session(Application& app, Reporter& reporter, Outcome& outcome, TerminalUi& ui)
      : app_(app), reporter_(reporter), outcome_(outcome), ui_(ui) {}

  // The windows exist (their start-up question has been answered).
  void Attach(Windows& windows);
  // The port box shows `port` ("COM1".."COM9", or a device path added as a
  // row of its own); the speed box `speed` (38400 or 115200).
  void ChoosePort(const std::string& port, int speed);
  // Presses Start and runs the message loop until the run has ended.
  // Returns the exit status.
  int Run();

  // --check: the TA is identified and reported beside the image, the
  // versions are declined without asking; exit 0 when the image fits.
  void CheckOnly();
  // --restore-settings: instead of Start, `listing` is played back to the
  // TA on the chosen port.
  void RestoreOnly(const Bytes& listing);
  // Where the captured settings are kept before the update mode is asked
  // for (default: the user's state folder); `also`: --settings-out.
  void KeepSettingsIn(const std::string& folder) { backup_folder_ = folder; }
  void KeepSettingsAlsoIn(const std::string& path) { settings_out_ = path; }

  // Ctrl-C (and SIGTERM, SIGHUP, the console closing), on the loop thread:
  // what the status dialog's abort would do; where it cannot, says so and
  // the run goes on, however often it comes.
  void Interrupt();

  // The update run has ended: the application was ended, or the main
  // window is usable again with no phase running.
  bool RunEnded() const;
  bool Started() const { return started_; }
  // Start has been pressed and the run has not ended (the main window is
  // disabled from the run's start to its end).
  bool UnderWay() const;
  // Ctrl-C (and a console close) would be answered that the run must go
  // on: what Interrupt refuses.
  bool AbortRefused() const;

 private:
  int Finish();
  // The run was aborted by an interrupt: say so.
  void Aborted();
  void Identified(const TaFacts& ta);
  void SettingsCaptured(const TaFacts& ta, const Bytes& listing);
  // The speed chosen in the speed box, in bit/s.
  int Speed() const;

  Application& app_;
  Reporter& reporter_;
  Outcome& outcome_;
  TerminalUi& ui_;
  Windows* windows_ = nullptr;
  std::unique_ptr<StatusMirror> mirror_;
  RateMeter rate_;
  bool rate_started_ = false;  // the meter follows the transfer under way
  enum class Mode { Update, Check, RestoreSettings };
  Mode mode_ = Mode::Update;
  Bytes listing_;                   // to play back
  std::optional<std::string> backup_folder_;
  std::string settings_out_;
  std::string backup_path_;         // the backup this run wrote
  std::optional<bool> fits_;        // --check: the TA was identified
  bool started_ = false;  // Start has been pressed
  bool stopped_ = false;  // Ctrl-C before Start: it is never pressed
  bool prompt_declined_ = false;  // the TA was answered "N" at a prompt as the run ended
};

}  // namespace tav::cli
