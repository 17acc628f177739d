// Restart, verification and completion: phase 13 waits for the TA running
// its new program, phase 14 checks that it reports the image's version.
#include <algorithm>

#include "procedure/texts.h"
#include "shell/main_form.h"
#include "shell/status.h"

namespace tav {
namespace {

constexpr const char* kVerupFailedRestart =
    "バージョンアップに失敗しました\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
constexpr const char* kRestoreFailed =
    "本機のバージョンアップは完了しましたが、\r\nバージョンアップ前の設定値に戻すのに失敗しました。\r\n\r\n設定値を確認し、必要であれば再度設定して下さい。";
constexpr const char* kComplete =
    "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";

constexpr int kMaxAttempts = 10;

}  // namespace

void TMain_Form::Comm1Rx_phase13() {
  if (Setupwait_cnt >= kMaxAttempts) {
    Comm_Terminate();
    StatusDlg->HideDialog();
    App.MessageBox(texts::kNoRestart, texts::kError, MsgIcon::Error);
    App.Terminate();
    return;
  }
  if (Setuploop_cnt < 9) {
    ++Setuploop_cnt;
    Timer2.SetInterval(500);
    return;
  }
  switch (ReconnectAttempt()) {
    case Reconnect::RunEnded:
      return;
    case Reconnect::Answered:
      StatusDlg->Lb_msg_2.SetVisible(false);
      StatusDlg->Gauge1.SetVisible(true);
      Val_sendcnt = 0;
      Comm_phase = 14;
      Timer2.SetInterval(100);
      return;
    case Reconnect::NoPort:
    case Reconnect::NotAnswered:
      Setuploop_cnt = 0;
      ++Setupwait_cnt;
      Timer2.SetInterval(500);
      return;
  }
}

void TMain_Form::Comm1Rx_phase14() {
  CommRbufClear();
  SendString("AT\\I\r");
  const bool ok = WaitResponse(3000);
  if (RunEndedInWait()) return;
  // Characters 3 to 6 of the reply, fewer if it is shorter.
  const int len = std::clamp(Recv_cnt - 2, 0, 4);
  const Bytes reported(reinterpret_cast<const char*>(Rbuf) + 2, static_cast<std::size_t>(len));
  if (!ok || reported != Bpg_ver) {
    Comm_Terminate();
    StatusDlg->HideDialog();
    App.MessageBox(kVerupFailedRestart, texts::kError, MsgIcon::Error);
    return;
  }
  Val_sendcnt = 0;
  Comm_phase = 15;
  ConfRestor_flag = kTrue;
  if (Val_recvcnt < 3) {
    Comm_Terminate();
    StatusDlg->HideDialog();
    Verup_complete();
    return;
  }
  StatusDlg->SetProgress(0);
  StatusDlg->SetCaption("設定中");
  StatusDlg->SetStatus("設定値をバージョンアップ前の値に戻しています。");
  Msg_timeout = kRestoreFailed;
  Msg_timeout2 = kRestoreFailed;
  CommRbufClear();
  Tm_timeout.SetInterval(0);
  Tm_timeout.SetInterval(20000);
}

void TMain_Form::Verup_complete() {
  if (ConfRestor_flag)
    App.MessageBox(kComplete, "完了", MsgIcon::Information);
  else
    App.MessageBox(Msg_timeout2, texts::kError, MsgIcon::Error);
  App.Terminate();
}

}  // namespace tav
