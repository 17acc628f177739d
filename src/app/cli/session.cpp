#include "app/cli/session.h"

#include "app/cli/args.h"

namespace tav::cli {

void Session::Attach(Windows& windows) {
  windows_ = &windows;
  mirror_ = std::make_unique<StatusMirror>(app_.Loop(), windows.Status(), console_);
}

void Session::ChoosePort(const std::string& port, int speed) {
  TMain_Form& main = windows_->Main();
  TComboBox& box = main.CBox_com;
  int row = -1;
  for (std::size_t i = 0; i < box.Items.size(); ++i)
    if (box.Items[i] == port) row = static_cast<int>(i);
  if (row < 0) {
    // A device path: the window offers only COM1..COM9, the terminal takes
    // the path as the port box's text.
    box.Items.push_back(port);
    row = static_cast<int>(box.Items.size()) - 1;
  }
  box.SetItemIndex(row);
  main.CBox_bps.SetItemIndex(speed == 38400 ? 0 : 1);
}

bool Session::RunEnded() const {
  if (app_.Terminated()) return true;
  const TMain_Form& main = windows_->Main();
  return main.Enabled() && main.Comm_phase == 0;
}

int Session::Run() {
  // Cancel at the start-up question ended the program before it began.
  if (app_.Terminated() || stopped_) return Finish();
  TMain_Form& main = windows_->Main();
  main.Show();
  // Pressed from the loop, like a click: an error escaping the handler
  // (an unreadable image) goes to the general error report.
  app_.Loop().Post([this, &main] {
    if (stopped_) return;
    started_ = true;
    main.Bt_jikkou.Click();
  });
  while (!stopped_ && !(started_ && RunEnded())) app_.WaitMessage();
  app_.ProcessMessages();  // what the status dialog showed last
  return Finish();
}

int Session::Finish() {
  const int status = outcome_.ExitStatus();
  if (status == kExitFailure && !outcome_.ErrorShown()) console_.Err(kNotCompleted);
  return status;
}

void Session::Interrupt() {
  if (ui_.CancelQuestion()) return;  // the open question is answered No
  if (!windows_ || !started_) {
    if (!stopped_) {
      stopped_ = true;
      outcome_.NoteAborted();
      console_.Out(kAbortedNotice);
    }
    return;
  }
  if (RunEnded()) return;
  TMain_Form& main = windows_->Main();
  TStatusDlg& status = windows_->Status();
  if (!mirror_->EverShown()) {
    outcome_.NoteAborted();
    main.Comm_Terminate();
    console_.Out(kAbortedNotice);
    return;
  }
  if (status.Visible() && status.CancelBtn.Enabled()) {
    outcome_.NoteAborted();
    status.Bt_yesClick();  // the abort question answered "はい"
    console_.Out(kAbortedNotice);  // below the progress bar it ended
    return;
  }
  console_.Err(kCannotAbortNow);
}

}  // namespace tav::cli
