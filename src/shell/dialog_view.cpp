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
}

void DialogView::ImageChecked(const ImageHeader& image) {
  if (ver_check_) ver_check_->Lb_upver.SetCaption(AnsiToUtf8(image.version));
}

void DialogView::StageShown(bool shown) {
  if (!status_) return;
  if (shown)
    status_->Show();
  else
    status_->HideDialog();  // withdraws an open abort question too
}

void DialogView::StageBegins(const RunStage& stage) {
  if (!status_) return;
  status_->SetCaption(stage.caption);
  status_->SetStatus(stage.message);
}

void DialogView::ProgressCounted(bool counted) {
  if (!status_) return;
  // The one going away first: never both on screen.
  if (counted) {
    status_->Lb_msg_2.SetVisible(false);
    status_->Gauge1.SetVisible(true);
  } else {
    status_->Gauge1.SetVisible(false);
    status_->Lb_msg_2.SetVisible(true);
  }
}

void DialogView::Progress(const RunProgress& progress) {
  if (status_) status_->SetProgress(progress.percent);
}

void DialogView::AbortPossible(bool possible) {
  if (!status_) return;
  // Disabling withdraws an open abort question: it must not outlive the
  // state it was asked in.
  if (possible) status_->RestoreButtons();
  status_->SetCancelEnabled(possible);
}

bool DialogView::ConfirmVersions(const VersionPair& versions) {
  if (!ver_check_) return false;
  ver_check_->Lb_ver.SetCaption(AnsiToUtf8(versions.ta));
  return ver_check_->ShowModal() == ModalResult::Ok;
}

void DialogView::TaIdentified(const TaFacts& ta) {
  if (OnIdentified) OnIdentified(ta);
}

void DialogView::SettingsCaptured(const TaFacts& ta, const Bytes& listing) {
  if (OnSettingsCaptured) OnSettingsCaptured(ta, listing);
  if (!keep_backups_) return;
  std::string path, error;
  try {
    path = WriteSettingsBackup(listing, ta.device_id, ta.version, backup_folder_);
  } catch (const EInOutError& e) {
    error = e.what();
  }
  if (backup_told_) backup_told_(path, error);
}

void DialogView::Ended(const RunEnding& ending) {
  reporting_ = &ending;
  if (ending.box)
    app_.MessageBox(ending.box->text, ending.box->caption,
                    ending.box->icon == BoxIcon::Error ? MsgIcon::Error : MsgIcon::Information);
  reporting_ = nullptr;
  if (OnEnded) OnEnded(ending);
  // The program ends with its run once the box has been answered.
  if (ending.program_ends) app_.Terminate();
}

}  // namespace tav
