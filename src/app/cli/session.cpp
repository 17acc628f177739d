#include "app/cli/session.h"

#include "app/cli/args.h"
#include "app/cli/causes.h"
#include "app/cli/image_info.h"
#include "image/image_header.h"

namespace tav::cli {

namespace {
constexpr const char* kTransferringStatus = "ファームウェアファイルを転送中です。";
}  // namespace

void Session::Attach(Windows& windows) {
  windows_ = &windows;
  mirror_ = std::make_unique<StatusMirror>(app_.Loop(), windows.Status(), console_);
  windows.View().OnResult = [this](RunResult result) { outcome_.NoteResult(result); };
  // How long the transfer takes, before the user confirms and as it begins
  // (an image of a gigabyte takes a day at 115200 bit/s); and as it goes on.
  ui_.SetVersionNote([this] { return "転送時間の目安: " + TransferEstimate(windows_->Run().Bpg_size, Speed()); });
  // The cause of a refused or failing port, and why a name is no file:
  // texts of our own, and the system's words with the device, on the
  // terminal only.
  ui_.SetBoxNote([this](const std::string& text) -> std::string {
    UpdateRun& run = windows_->Run();
    if (text == kFileNotFound) return NotAFileNote(run.Bpg_filename);
    return PortErrorNote(text, run.Link.Comm1.LastError());
  });
  mirror_->status_note = [this](const std::string& status) -> std::string {
    if (status != kTransferringStatus) return {};
    return "転送時間の目安: " + TransferEstimate(windows_->Run().Bpg_size, Speed());
  };
  mirror_->progress_note = [this]() -> std::string {
    const UpdateRun& run = windows_->Run();
    if (run.Comm_phase != Phase::Transfer || run.Send_cnt <= 0) return {};
    return "残り" + DurationText(TransferTime(run.Send_cnt, Speed()));
  };
}

int Session::Speed() const { return static_cast<int>(windows_->Main().ChosenBaud()); }

void Session::ChoosePort(const std::string& port, int speed) {
  windows_->Main().ChoosePort(port, speed == 38400 ? BaudRate::br38400 : BaudRate::br115200);
}

bool Session::RunEnded() const {
  if (app_.Terminated()) return true;
  return windows_->Main().Enabled() && !windows_->Run().Running();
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
    main.PressStart();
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
  UpdateRun& run = windows_->Run();
  TStatusDlg& status = windows_->Status();
  if (!mirror_->EverShown()) {
    outcome_.NoteAborted();
    run.Abort();
    console_.Out(kAbortedNotice);
    return;
  }
  if (status.CanAbort()) {
    outcome_.NoteAborted();
    status.Bt_yesClick();  // the abort question answered "はい"
    console_.Out(kAbortedNotice);  // below the progress bar it ended
    return;
  }
  // Phases 13 to 15: the load is done, the restart, the version check and
  // the restore must follow.
  console_.Err(run.Comm_phase >= Phase::LoadRestart ? kMustFinish : kCannotAbortNow);
}

}  // namespace tav::cli
