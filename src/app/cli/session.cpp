#include "app/cli/session.h"

#include <utility>

#include "app/cli/args.h"
#include "app/cli/causes.h"
#include "app/cli/image_info.h"
#include "image/image_header.h"
#include "image/settings_file.h"
#include "procedure/texts.h"
#include "shell/dialog_view.h"

namespace tav::cli {

namespace {
constexpr const char* kTransferringStatus = "ファームウェアファイルを転送中です。";
}  // namespace

void Session::Attach(Windows& windows) {
  windows_ = &windows;
  mirror_ = std::make_unique<StatusMirror>(app_.Loop(), windows.Status(), reporter_);
  windows.View().OnEnded = [this](const RunEnding& ending) {
    outcome_.NoteResult(ending.result);
    if (ending.prompt_declined) prompt_declined_ = true;
  };
  windows.View().OnIdentified = [this](const TaFacts& ta) { Identified(ta); };
  windows.View().OnSettingsCaptured = [this](const TaFacts& ta, const Bytes& listing) { SettingsCaptured(ta, listing); };
  // How long the transfer takes, before the user confirms and as it begins
  // (an image of a gigabyte takes a day at 115200 bit/s); and as it goes on.
  ui_.SetVersionNote([this] { return "転送時間の目安: " + TransferEstimate(windows_->Run().Bpg_size, Speed()); });
  // The cause of a refused or failing port, and why a name is no file:
  // texts of our own, and the system's words with the device, on the
  // terminal only.
  ui_.SetBoxNote([this](const std::string& text) -> std::string {
    const RunEnding* ending = windows_->View().Reporting();
    if (ending && ending->box && ending->box->cause == BoxCause::ModemLines) return LinesNote(ending->box->lines);
    UpdateRun& run = windows_->Run();
    if (text == kFileNotFound) return NotAFileNote(run.Bpg_filename);
    // The firmware is new but some settings did not come back: where the
    // backup is and how to play it back.
    if (ending && ending->result == RunResult::UpdatedRestoreFailed && !backup_path_.empty())
      return BackupNote(backup_path_);
    return PortErrorNote(text, run.Link.Comm1.LastError());
  });
  mirror_->status_note = [this](const std::string& status) -> std::string {
    if (status != kTransferringStatus) return {};
    return "転送時間の目安: " + TransferEstimate(windows_->Run().Bpg_size, Speed());
  };
  // The rate from the progress over the last seconds, the line's speed
  // until enough is measured.
  mirror_->transfer_rate = [this]() -> std::optional<TransferRate> {
    const UpdateRun& run = windows_->Run();
    if (run.Comm_phase != Phase::Transfer) {
      rate_started_ = false;
      return std::nullopt;
    }
    if (!rate_started_) {
      rate_.Start(run.Bpg_size, Speed());
      rate_started_ = true;
    }
    rate_.Sample(app_.Loop().Now(), run.Bpg_size - run.Send_cnt);
    return rate_.Rate();
  };
  mirror_->gauge_is_a_wait = [this] { return windows_->Run().Comm_phase == Phase::Erase; };
}

void Session::CheckOnly() {
  mode_ = Mode::Check;
  ui_.DeclineVersions(true);
}

void Session::RestoreOnly(const Bytes& listing) {
  mode_ = Mode::RestoreSettings;
  listing_ = listing;
}

void Session::Identified(const TaFacts& ta) {
  if (mode_ != Mode::Check) return;
  const UpdateRun& run = windows_->Run();
  TaCheck f;
  f.product = AnsiToUtf8(ta.product);
  f.device_id = AnsiToUtf8(ta.device_id);
  f.version = AnsiToUtf8(ta.version);
  f.areas = ta.areas;
  f.image_device_id = AnsiToUtf8(run.Bpg_id);
  f.image_version = AnsiToUtf8(run.Bpg_ver);
  f.fits = UpdateRun::IsCompatible(run.Ta_id, run.Ta_ver, run.Bpg_id, run.Bpg_ver);
  fits_ = f.fits;
  reporter_.TaReport(f);
}

// The listing as the TA sent it, before anything can leave the TA without
// it. Neither a folder nor a file that cannot be written stops the update.
void Session::SettingsCaptured(const TaFacts& ta, const Bytes& listing) {
  if (mode_ != Mode::Update) return;
  const std::string folder = backup_folder_ ? *backup_folder_ : SettingsBackupFolder();
  try {
    backup_path_ = WriteSettingsBackup(listing, ta.device_id, ta.version, folder);
    reporter_.SettingsKept(backup_path_, false);
  } catch (const std::exception& e) {
    reporter_.SettingsNotKept(folder, e.what(), false);
  }
  if (settings_out_.empty()) return;
  try {
    WriteSettingsFile(settings_out_, listing);
    reporter_.SettingsKept(settings_out_, true);
  } catch (const std::exception& e) {
    reporter_.SettingsNotKept(settings_out_, e.what(), true);
  }
}

void Session::Aborted() {
  reporter_.Notice(kAbortedNotice);
  // The abort has no box to say it in.
  if (prompt_declined_) reporter_.Notice(texts::kSwitchOffIfSilent);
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
    if (mode_ == Mode::RestoreSettings)
      windows_->Run().StartRestore(main.ChosenPort(), main.ChosenBaud(), listing_);
    else
      main.PressStart();
  });
  while (!stopped_ && !(started_ && RunEnded())) app_.WaitMessage();
  app_.ProcessMessages();  // what the status dialog showed last
  return Finish();
}

int Session::Finish() {
  int status = outcome_.ExitStatus();
  // --check: whether the image fits, once the TA has told who it is.
  if (mode_ == Mode::Check && fits_) status = *fits_ ? kExitSuccess : kExitFailure;
  if (status == kExitFailure && !outcome_.ErrorShown()) reporter_.Warning(kNotCompleted);
  reporter_.Result(outcome_.Result(), status);
  return status;
}

bool Session::UnderWay() const {
  return started_ && windows_ != nullptr && !app_.Terminated() && !windows_->Main().Enabled();
}

bool Session::AbortRefused() const {
  if (!UnderWay() || !mirror_) return false;
  const TStatusDlg& status = windows_->Status();
  // Before the status dialog first shows, Ctrl-C ends the run at once.
  if (!mirror_->EverShown() && !status.Visible()) return false;
  return !status.CanAbort();
}

void Session::Interrupt() {
  if (ui_.CancelQuestion()) return;  // the open question is answered No
  // A run that goes on was started, by Run or by whoever pressed Start.
  if (!windows_ || (!started_ && !windows_->Run().Running())) {
    if (!stopped_) {
      stopped_ = true;
      outcome_.NoteAborted();
      reporter_.Notice(kAbortedNotice);
    }
    return;
  }
  UpdateRun& run = windows_->Run();
  // An ending under way (its last word to the TA going out) is not stopped again.
  if (RunEnded() || run.Ending()) return;
  TStatusDlg& status = windows_->Status();
  if (!mirror_->EverShown()) {
    outcome_.NoteAborted();
    run.Abort();
    Aborted();
    return;
  }
  if (status.CanAbort()) {
    outcome_.NoteAborted();
    status.Bt_yesClick();  // the abort question answered "はい"
    Aborted();  // below the progress bar it ended
    return;
  }
  // Phases 13 to 15: the load is done, the restart, the version check and
  // the restore must follow.
  reporter_.Warning(run.Comm_phase >= Phase::LoadRestart ? kMustFinish : kCannotAbortNow);
}

}  // namespace tav::cli
