// The status dialog: shown without blocking while the TA is restarted,
// erased, programmed and given back its settings. Its abort button raises a
// yes/no question; "はい" ends the update run.
#pragma once

#include <string>

#include "forms/controls.h"
#include "shell/texts.h"

namespace tav {

class UpdateRun;

class TStatusDlg : public TForm {
 public:
  TStatusDlg(UiHost& host, UpdateRun& run);

  TBevel Bevel1;
  TLabel Lb_msg;
  TGauge Gauge1;
  TLabel Lb_msg_2;
  TButton Bt_yes;
  TButton CancelBtn;
  TButton Bt_no;

  std::string Msg_str;  // the status line saved while the question is on screen

  void FormCreate();
  void CancelBtnClick();
  // A close request: the abort question, but only while CancelBtn is enabled.
  bool FormClose();
  void Bt_yesClick();
  void Bt_noClick();

  // Operations of the procedure steps.
  void SetStatus(const std::string& text) { Lb_msg.SetCaption(text); }
  void SetProgress(long long value) { Gauge1.SetProgress(value); }
  // Disabling also withdraws an open abort question: it must not outlive
  // the state it was asked in.
  void SetCancelEnabled(bool enabled);
  // CancelBtn visible, Bt_yes and Bt_no hidden.
  void RestoreButtons();
  bool QuestionOpen() const { return Bt_yes.Visible(); }
  // Hiding withdraws an open question too, so none comes back in the next run.
  void HideDialog();

  // The abort button can be pressed (the dialog on screen, the run at a
  // point where it may stop).
  bool CanAbort() const { return Visible() && CancelBtn.Enabled(); }

 private:
  void WithdrawQuestion();
  UpdateRun& run_;
};

}  // namespace tav
