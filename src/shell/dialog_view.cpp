#include "shell/dialog_view.h"

#include "os/file.h"
#include "procedure/texts.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "shell/ver_check.h"

namespace tav {

void DialogView::Attach(TMain_Form& main, TStatusDlg& status, TVerCheckDlg& ver_check) {
  main_ = &main;
  status_ = &status;
  ver_check_ = &ver_check;
}

void DialogView::ShowStatus() {
  if (status_) status_->Show();
}

void DialogView::HideStatus() {
  if (status_) status_->HideDialog();
}

void DialogView::SetStatusCaption(const std::string& text) {
  if (status_) status_->SetCaption(text);
}

void DialogView::SetStatusMessage(const std::string& text) {
  if (status_) status_->SetStatus(text);
}

void DialogView::ShowGauge(bool gauge) {
  if (!status_) return;
  // The one going away first: never both on screen.
  if (gauge) {
    status_->Lb_msg_2.SetVisible(false);
    status_->Gauge1.SetVisible(true);
  } else {
    status_->Gauge1.SetVisible(false);
    status_->Lb_msg_2.SetVisible(true);
  }
}

void DialogView::SetProgress(long long percent) {
  if (status_) status_->SetProgress(percent);
}

void DialogView::EnableCancel(bool enabled) {
  if (!status_) return;
  if (enabled) status_->RestoreButtons();
  status_->SetCancelEnabled(enabled);
}

void DialogView::EnableWindow(bool enabled) {
  if (main_) main_->SetEnabled(enabled);
}

void DialogView::ImageChecked(const ImageHeader& image) {
  if (ver_check_) ver_check_->Lb_upver.SetCaption(AnsiToUtf8(image.version));
}

bool DialogView::ConfirmVersions(const Bytes& ta_version) {
  if (!ver_check_) return false;
  ver_check_->Lb_ver.SetCaption(AnsiToUtf8(ta_version));
  return ver_check_->ShowModal() == ModalResult::Ok;
}

void DialogView::TaIdentified() {
  if (OnIdentified) OnIdentified();
}

void DialogView::SettingsCaptured(const Bytes& listing) {
  if (OnSettingsCaptured) OnSettingsCaptured(listing);
}

void DialogView::ModemLinesRefused(unsigned lines) {
  if (OnLinesRefused) OnLinesRefused(lines);
}

void DialogView::PromptDeclined() {
  prompt_declined_ = true;
  if (OnPromptDeclined) OnPromptDeclined();
}

void DialogView::ReportResult(RunResult result, const std::string& text_of_run) {
  // A failure's box adds that the TA may need switching off and on; an
  // abort has no box (the face that printed the abort adds it there).
  const std::string text =
      prompt_declined_ && !text_of_run.empty() ? text_of_run + "\r\n" + texts::kSwitchOffIfSilent : text_of_run;
  prompt_declined_ = false;
  reporting_ = result;
  switch (result) {
    case RunResult::Updated:
    case RunResult::SettingsRestored:
      app_.MessageBox(text, texts::kDone, MsgIcon::Information);
      break;
    case RunResult::UpdatedRestoreFailed:
    case RunResult::SettingsRestoreFailed:
    case RunResult::Failed:
      app_.MessageBox(text, texts::kError, MsgIcon::Error);
      break;
    case RunResult::Declined:
    case RunResult::Aborted:
      break;
  }
  reporting_.reset();
  if (OnResult) OnResult(result);
}

}  // namespace tav
