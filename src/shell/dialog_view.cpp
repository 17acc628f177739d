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

void DialogView::UnderWay(bool under_way) {
  if (main_) main_->SetEnabled(!under_way);
  if (also_) also_->UnderWay(under_way);
}

void DialogView::ImageChecked(const ImageHeader& image) {
  if (ver_check_) ver_check_->Lb_upver.SetCaption(AnsiToUtf8(image.version));
  if (also_) also_->ImageChecked(image);
}

void DialogView::StageShown(bool shown) {
  if (status_) {
    if (shown)
      status_->Show();
    else
      status_->HideDialog();  // withdraws an open abort question too
  }
  if (also_) also_->StageShown(shown);
}

void DialogView::StageBegins(const RunStage& stage) {
  if (status_) {
    status_->SetCaption(stage.caption);
    status_->SetStatus(stage.message);
  }
  if (also_) also_->StageBegins(stage);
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
  if (also_) also_->ProgressCounted(counted);
}

void DialogView::Progress(const RunProgress& progress) {
  if (status_) status_->SetProgress(progress.percent);
  if (also_) also_->Progress(progress);
}

void DialogView::AbortPossible(bool possible) {
  if (status_) {
    // Disabling withdraws an open abort question: it must not outlive the
    // state it was asked in.
    if (possible) status_->RestoreButtons();
    status_->SetCancelEnabled(possible);
  }
  if (also_) also_->AbortPossible(possible);
}

bool DialogView::ConfirmVersions(const VersionPair& versions) {
  if (!ver_check_) return false;
  ver_check_->Lb_ver.SetCaption(AnsiToUtf8(versions.ta));
  return ver_check_->ShowModal() == ModalResult::Ok;
}

void DialogView::TaIdentified(const TaFacts& ta) {
  if (also_) also_->TaIdentified(ta);
}

void DialogView::SettingsCaptured(const TaFacts& ta, const Bytes& listing) {
  if (keep_backups_) {
    std::string path, error;
    try {
      path = WriteSettingsBackup(listing, ta.device_id, ta.version, backup_folder_);
    } catch (const EInOutError& e) {
      error = e.what();
    }
    if (backup_told_) backup_told_(path, error);
  }
  if (also_) also_->SettingsCaptured(ta, listing);
}

void DialogView::Ended(const RunEnding& ending) {
  if (ending.box)
    app_.MessageBox(ending.box->text, ending.box->caption,
                    ending.box->icon == BoxIcon::Error ? MsgIcon::Error : MsgIcon::Information);
  if (also_) also_->Ended(ending);
  // The program ends with its run once the box has been answered.
  if (ending.program_ends) app_.Terminate();
}

}  // namespace tav
