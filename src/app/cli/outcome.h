// What happened in a run, as far as the exit status cares.
#pragma once

#include <optional>
#include <string>

#include "procedure/run_view.h"

namespace tav::cli {

class Outcome {
 public:
  // How the update run ended, as the run reports it.
  void NoteResult(RunResult result) { result_ = result; }
  // Every message box shown.
  void NoteBox(const std::string& text, const std::string& caption, BoxIcon icon);
  // A confirmation answered No (the start-up question, the version dialog).
  void NoteDeclined() { declined_ = true; }
  // The user aborted the run (Ctrl-C).
  void NoteAborted() { aborted_ = true; }

  std::optional<RunResult> Result() const { return result_; }
  bool Declined() const { return declined_; }
  bool Aborted() const { return aborted_; }
  bool ErrorShown() const { return error_shown_; }

  // 0 updated, 4 updated with a setting not restored, 3 declined or
  // aborted, 1 anything else (a failure, or no run at all).
  int ExitStatus() const;

 private:
  std::optional<RunResult> result_;
  bool declined_ = false;
  bool aborted_ = false;
  bool error_shown_ = false;
};

}  // namespace tav::cli
