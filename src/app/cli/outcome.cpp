/*
 * Reduces what was noted during a run to one exit status: a reported result decides alone, and the
 * declined and aborted flags count only when there is none.
 */
#include "app/cli/outcome.h"

#include "app/cli/args.h"

namespace tav::cli {

void Outcome::NoteBox(const std::string&, const std::string&, BoxIcon icon) {
  // Stays set once an error was shown; later boxes do not clear it.
  if (icon == BoxIcon::Error) error_shown_ = true;
}

int Outcome::ExitStatus() const {
  if (result_) {
    switch (*result_) {
      case RunResult::Updated:
      case RunResult::SettingsRestored: return kExitSuccess;
      case RunResult::UpdatedRestoreFailed:
      case RunResult::SettingsRestoreFailed: return kExitRestoreFailed;
      case RunResult::Declined:
      case RunResult::Aborted: return kExitCancelled;
      case RunResult::Failed: return kExitFailure;
    }
  }
  if (declined_ || aborted_) return kExitCancelled;
  return kExitFailure;
}

}  // namespace tav::cli
