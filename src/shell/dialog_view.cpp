#include "shell/dialog_view.h"

#include "os/file.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "shell/ver_check.h"

namespace tav {

void DialogView::Attach(TMain_Form& main, TStatusDlg& status, TVerCheckDlg& ver_check) {
  main_ = &main;
  status_ = &status;
  ver_check_ = &ver_check;
}

void DialogView::KeepSettingsBackups(BackupNote told, std::string folder) {
  keep_backups_ = true;
  backup_told_ = std::move(told);
  backup_folder_ = std::move(folder);
}

void DialogView::KeepRunRecords(std::string folder, std::string program, RecordWarning warn) {
  keep_records_ = true;
  record_folder_ = std::move(folder);
  record_program_ = std::move(program);
  record_warning_ = std::move(warn);
}

void DialogView::Trace(const std::string& line) {
  if (record_) record_->Trace(line);
}

void DialogView::EndRecord() {
  recorded_.reset();
  record_.reset();
}

void DialogView::UnderWay(bool under_way) {
  if (main_) main_->SetEnabled(!under_way);
}

void DialogView::ImageChecked(const ImageHeader& image) {
  // Start has checked the image: a run begins.
  backup_path_.clear();
  EndRecord();
  if (keep_records_ && main_) {
    const std::string port = main_->ChosenPort();
    try {
      record_ = std::make_unique<RunRecord>(record_folder_, record_program_, port);
      recorded_ = std::make_unique<RecordView>(*record_, main_->Ed_filename.Text());
      recorded_->TraceFrom(tracer_);
      recorded_->Head(RecordView::Action::Update, port, main_->ChosenBaud(), main_->Ed_filename.Text());
      recorded_->ImageChecked(image);
      // A write that fails later (a full disk) stops the record, not the run.
      const std::string path = record_->Path();
      record_->WarnWhenBroken([this, path](const std::string& error) {
        if (record_warning_) record_warning_(path + ": " + error);
      });
    } catch (const std::exception& e) {
      EndRecord();
      if (record_warning_) record_warning_(e.what());
    }
  }
  if (ver_check_) ver_check_->Lb_upver.SetCaption(AnsiToUtf8(image.version));
}

void DialogView::StageShown(bool shown) {
  if (status_) {
    if (shown)
      status_->Show();
    else
      status_->HideDialog();  // withdraws an open abort question too
  }
}

void DialogView::StageBegins(const RunStage& stage) {
  if (status_) {
    status_->SetCaption(stage.caption);
    status_->SetStatus(stage.message);
  }
  if (recorded_) recorded_->StageBegins(stage);
}

void DialogView::ProgressCounted(bool counted) {
  // The one going away first: never both on screen.
  if (status_ && counted) {
    status_->Lb_msg_2.SetVisible(false);
    status_->Gauge1.SetVisible(true);
  } else if (status_) {
    status_->Gauge1.SetVisible(false);
    status_->Lb_msg_2.SetVisible(true);
  }
}

void DialogView::Progress(const RunProgress& progress) {
  if (status_) status_->SetProgress(progress.percent);
  if (recorded_) recorded_->Progress(progress);
}

void DialogView::AbortPossible(bool possible) {
  if (status_) {
    // Disabling withdraws an open abort question: it must not outlive the
    // state it was asked in.
    if (possible) status_->RestoreButtons();
    status_->SetCancelEnabled(possible);
  }
}

bool DialogView::ConfirmVersions(const VersionPair& versions) {
  if (!ver_check_) return false;
  ver_check_->Lb_ver.SetCaption(AnsiToUtf8(versions.ta));
  // On record before the dialog waits for its answer.
  if (recorded_) recorded_->ConfirmVersions(versions);
  const bool yes = ver_check_->ShowModal() == ModalResult::Ok;
  if (recorded_) recorded_->Answered(yes);
  return yes;
}

void DialogView::TaIdentified(const TaFacts& ta) {
  if (recorded_) recorded_->TaIdentified(ta);
}

void DialogView::SettingsCaptured(const TaFacts& ta, const Bytes& listing) {
  if (keep_backups_) {
    std::string path, error;
    try {
      path = WriteSettingsBackup(listing, ta.device_id, ta.version, backup_folder_);
    } catch (const EInOutError& e) {
      error = e.what();
    }
    backup_path_ = path;
    if (recorded_ && path.empty())
      recorded_->Warning(Format(kBackupNotWritten, {{"error", error}}));
    else if (recorded_)
      recorded_->SettingsKept(path);
    if (backup_told_) backup_told_(path, error);
  }
}

void DialogView::Ended(const RunEnding& ending) {
  if (on_ending_) on_ending_(ending);
  if (ending.box) {
    // A run that did not end well once the settings were captured: after
    // the box's own text, where the backup is and how to play it back.
    std::string text = ending.box->text;
    // A hold the system has no place for refuses the run: the box says why,
    // as no other window could tell it.
    if (const auto& error = ending.box->port_error; error && error->kind() == PortErrorKind::NoHold)
      text += "\n\n" + std::string(error->what()) + "\n" + error->detail();
    if (!backup_path_.empty() && ending.result != RunResult::Updated) text += "\n\n" + SettingsBackupNote(backup_path_);
    if (recorded_) recorded_->Box(ending.box->caption, text, ending.box->icon);
    app_.MessageBox(text, ending.box->caption, ending.box->icon == BoxIcon::Error ? MsgIcon::Error : MsgIcon::Information);
  }
  if (recorded_) recorded_->Ended(ending);
  EndRecord();
  backup_path_.clear();
  // The program ends with its run once the box has been answered.
  if (ending.program_ends) app_.Terminate();
}

}  // namespace tav
