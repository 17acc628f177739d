// Update-mode entry and restart wait: the second half of phase 4 and phases
// 5 to 8, from the settings capture to the TA's update prompt answered.
#include "procedure/texts.h"
#include "shell/main_form.h"
#include "shell/status.h"

namespace tav {

Bytes TMain_Form::UpdateModeRequest() const {
  return Ta_ver.find("0.0") != Bytes::npos ? "AT&Vlup\r" : "\rAT&Vlup\r";
}

void TMain_Form::EnterUpdateMode() {
  if (DoubleFW_flag) {
    Comm_phase = 5;
    SendString("AT%MLR\r");
    if (!WaitResponse(3000)) {
      WaitFailed();
      return;
    }
  } else {
    Comm_phase = 7;
    SendString(UpdateModeRequest());
    if (!WaitVerupPrompt(3000)) {
      WaitFailed();
      return;
    }
    MarkProgress();
  }
  RearmTimer2(50);
  StatusDlg->Lb_msg_2.SetVisible(false);
  StatusDlg->Gauge1.SetVisible(true);
  Tm_timeout.SetInterval(0);
}

void TMain_Form::Comm1Rx_phase5() {
  if (Recv_cnt < 6 || !ReplyContains("OK\r\n")) return;
  Tm_timeout.SetInterval(0);
  StatusDlg->Show();
  StatusDlg->Gauge1.SetVisible(false);
  StatusDlg->SetCancelEnabled(false);
  StatusDlg->SetCaption(texts::kRestarting);
  StatusDlg->SetStatus(texts::kRestartingMsg);
  StatusDlg->Lb_msg_2.SetVisible(true);
  Comm_phase = 6;
  Comm1Close();
  UseBuf();
  CommRbufClear();
  RearmTimer2(8000);
  Setuploop_cnt = 10;
  Setupwait_cnt = 0;
}

void TMain_Form::Comm1Rx_phase6() {
  if (Recv_cnt >= 6 && ReplyContains("OK\r\n")) {
    // The restarted TA has answered: ask for its update prompt.
    StatusDlg->Lb_msg_2.SetVisible(false);
    StatusDlg->Gauge1.SetVisible(true);
    Comm_phase = 7;
    UseBuf();
    CommRbufClear();
    Tm_timeout.SetInterval(0);
    SendString(UpdateModeRequest());
    if (WaitResponse(3000)) {
      MarkProgress();
      RearmTimer2(50);
    } else {
      WaitFailed();
    }
    return;
  }
  if (Setupwait_cnt >= 35) {
    Comm_Terminate();
    StatusDlg->HideDialog();
    App.MessageBox(texts::kNoRestart, texts::kError, MsgIcon::Error);
    App.Terminate();
    return;
  }
  if (Setuploop_cnt < 9) {
    ++Setuploop_cnt;
    return;
  }
  switch (ReconnectAttempt()) {
    case Reconnect::NotAnswered:
      Tm_timeoutError();
      return;
    case Reconnect::RunEnded:
      return;
    case Reconnect::NoPort:
    case Reconnect::Answered:
      break;
  }
  Setuploop_cnt = 0;
  RearmTimer2(500);
  ++Setupwait_cnt;
}

TMain_Form::Reconnect TMain_Form::ReconnectAttempt() {
  Comm1Close();
  Comm1Open();
  if (!Comm1_Open_flag) return Reconnect::NoPort;
  try {
    Comm1.ClearBuffer(true, true);
    SendString("ATE0Q0V1\r");
    if (WaitResponse(3000)) return Reconnect::Answered;
    return RunEndedInWait() ? Reconnect::RunEnded : Reconnect::NotAnswered;
  } catch (const std::runtime_error&) {
    // A TA restarting on USB takes its port away.
    Comm1Close();
    return Reconnect::NoPort;
  }
}

void TMain_Form::Comm1Rx_phase7() {
  if (Recv_cnt >= 15 && ReplyContains("Version up? Y/N")) {
    Comm_phase = 8;
    CommRbufClear();
    Tm_timeout.SetInterval(0);
    SendString("Y");
    if (WaitVerupPrompt(3000)) {
      MarkProgress();
      RearmTimer2(50);
    } else {
      WaitFailed();
    }
    return;
  }
  // Nothing more is read while no wait runs: without a usable prompt the
  // run would stay here with the window disabled.
  if (StalledFor(3000)) Tm_timeoutError();
}

void TMain_Form::Comm1Rx_phase8() {
  if (Recv_cnt >= 11 && !Ta_id.empty() && ReplyContains(Ta_id)) {
    StatusDlg->RestoreButtons();
    StatusDlg->SetCancelEnabled(true);
    StatusDlg->SetProgress(0);
    StatusDlg->SetCaption("消去中");
    StatusDlg->SetStatus("機器のプログラムを消去中です。");
    Msg_timeout = texts::kVerupFailed;
    Msg_timeout2 = texts::kVerupFailed;
    StatusDlg->Show();
    Erase_cnt = 0;
    Comm_phase = 9;
    RearmTimer2(50);
    return;
  }
  if (StalledFor(3000)) Tm_timeoutError();
}

}  // namespace tav
