/*
 * Shows a run's progress and lets the user abort it after a question asked inside the same dialog.
 * CancelBtnClick swaps the abort button for yes and no and saves the message it covers. Yes aborts
 * the run and hides the dialog; no puts the message back. Disabling the abort or hiding the dialog
 * withdraws an open question first.
 */
#include "shell/status.h"

#include "procedure/texts.h"
#include "shell/texts.h"
#include "procedure/update_run.h"

namespace tav {

TStatusDlg::TStatusDlg(UiHost& host, UpdateRun& run)
    : TForm("StatusDlg", host, 362, 132),
      Bevel1("Bevel1", this, 6, 13, 350, 77),
      Lb_msg("Lb_msg", this, 16, 26, 329, 23),
      Gauge1("Gauge1", this, 44, 58, 280, 24),
      Lb_msg_2("Lb_msg_2", this, 16, 58, 329, 24),
      Bt_yes("Bt_yes", this, 40, 97, 76, 25),
      CancelBtn("CancelBtn", this, 144, 97, 76, 25),
      Bt_no("Bt_no", this, 247, 97, 76, 25),
      run_(run) {
  SetCaption(kStatusCaption);
  AlwaysOnTop = true;
  CenterOnScreen = true;
  DefaultFontName = kFormFont;
  DefaultFontPx = 12;

  Lb_msg.Alignment = TLabel::Align::Center;
  Lb_msg.AutoSize = false;
  Lb_msg.FontPx = 15;
  Lb_msg.SetCaption(texts::kErasing);

  Gauge1.FontName = "Terminal";
  Gauge1.FontPx = 19;

  Lb_msg_2.Alignment = TLabel::Align::Center;
  Lb_msg_2.AutoSize = false;
  Lb_msg_2.FontPx = 15;
  Lb_msg_2.SetCaption(texts::kPleaseWait);
  // Shares its place with Gauge1, so one of the two is hidden.
  Lb_msg_2.SetVisible(false);

  Bt_yes.SetCaption(texts::kYes);
  Bt_yes.SetVisible(false);
  Bt_yes.OnClick = [this] { Bt_yesClick(); };
  CancelBtn.SetCaption(kAbortButton);
  CancelBtn.Cancel = true;
  CancelBtn.OnClick = [this] { CancelBtnClick(); };
  Bt_no.SetCaption(texts::kNo);
  Bt_no.SetVisible(false);
  Bt_no.OnClick = [this] { Bt_noClick(); };

  TabOrder = {&CancelBtn, &Bt_yes, &Bt_no};
  OnCloseQuery = [this] { return FormClose(); };
}

void TStatusDlg::FormCreate() {
  CloseCommandEnabled = false;
  CancelBtn.SetEnabled(true);
}

void TStatusDlg::CancelBtnClick() {
  CancelBtn.SetVisible(false);
  Bt_yes.SetVisible(true);
  Bt_no.SetVisible(true);
  Msg_str = Lb_msg.Caption();
  Lb_msg.SetCaption(kAbortQuestion);
  // Focus goes to no, so a stray key press does not abort the run.
  SetFocus(&Bt_no);
}

bool TStatusDlg::FormClose() {
  // Asking again while the question is open would save the question itself as the message to bring
  // back.
  if (CancelBtn.Enabled() && !QuestionOpen()) CancelBtnClick();
  return false;  // the dialog stays open
}

void TStatusDlg::Bt_yesClick() {
  RestoreButtons();
  run_.Abort();
  HideDialog();
}

void TStatusDlg::Bt_noClick() {
  RestoreButtons();
  Lb_msg.SetCaption(Msg_str);
}

void TStatusDlg::RestoreButtons() {
  CancelBtn.SetVisible(true);
  Bt_yes.SetVisible(false);
  Bt_no.SetVisible(false);
  SetFocus(&CancelBtn);
}

void TStatusDlg::WithdrawQuestion() {
  // Without an open question, Msg_str may be an old message and must not replace the current one.
  if (QuestionOpen()) Bt_noClick();
}

void TStatusDlg::SetCancelEnabled(bool enabled) {
  // Bt_yesClick aborts without a check of its own, so its button must not stay up once aborting is
  // ruled out.
  if (!enabled) WithdrawQuestion();
  CancelBtn.SetEnabled(enabled);
}

void TStatusDlg::HideDialog() {
  WithdrawQuestion();
  Hide();
}

}  // namespace tav
