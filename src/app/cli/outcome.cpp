#include "app/cli/outcome.h"

#include "app/cli/args.h"

namespace tav::cli {

void Outcome::NoteBox(const std::string& text, const std::string& caption, MsgIcon icon) {
  if (text == kSuccessText && caption == kSuccessCaption)
    success_ = true;
  else if (text == kRestoreFailureText)
    restore_failed_ = true;
  else if (icon == MsgIcon::Error)
    error_shown_ = true;
}

int Outcome::ExitStatus() const {
  if (success_) return kExitSuccess;
  if (restore_failed_) return kExitRestoreFailed;
  if (declined_ || aborted_) return kExitCancelled;
  return kExitFailure;
}

}  // namespace tav::cli
