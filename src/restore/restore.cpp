// Settings restore: phase 15 plays the recorded lines back one by one.
#include <stdexcept>

#include "shell/main_form.h"
#include "shell/status.h"

namespace tav {
namespace {
constexpr int kLineTimeoutMs = 20000;

// After a failed line the next one goes out unawaited, so from then on a
// step's wait can end on the answer to the line before its own. The last
// line may then still be leaving the port when the restore finishes, and
// closing the port throws unsent output away: give it the time a write has
// to leave first.
void LetLastLineLeave(TMain_Form& f) {
  EventLoop& loop = f.App.Loop();
  const Micros deadline = loop.Now() + Ms(1000 + 100 * static_cast<long long>(f.Send_cmd.size()));
  try {
    while (f.Comm1.OutputCount() > 0 && loop.Now() < deadline) f.App.WaitMessage(Ms(1));
  } catch (const std::runtime_error&) {
    // The port went away: nothing more can leave, and the run ends anyway.
  }
}
}  // namespace

void TMain_Form::ConfRestor() {
  CommRbufClear();
  Tm_timeout.SetInterval(0);
  Send_retrycnt = 0;
  int c = Val_sendcnt;
  while (c < Val_recvcnt && Valbuf[c] != '\r') ++c;
  if (c < Val_recvcnt) {
    Send_cmd.assign(reinterpret_cast<const char*>(Valbuf) + Val_sendcnt, static_cast<std::size_t>(c - Val_sendcnt + 1));
    SendString(Send_cmd);
    Val_sendcnt = c + 1;
  } else {
    Send_cmd.clear();
  }
  Tm_timeout.SetInterval(kLineTimeoutMs);
}

void TMain_Form::Comm1Rx_phase15() {
  ConfRestor();
  const bool ok = WaitResponse(3000);
  if (RunEndedInWait()) return;
  const long long progress = static_cast<long long>(Val_sendcnt) * 100 / Val_recvcnt;
  if (!ok) ConfRestor_flag = kFalse;
  StatusDlg->SetProgress(progress);
  if (Val_sendcnt < Val_recvcnt) {
    // After a failed line the next one goes out at once, unawaited.
    if (!ok) ConfRestor();
    Timer2.SetInterval(500);
    return;
  }
  LetLastLineLeave(*this);
  if (Comm_phase != 15) return;  // ended meanwhile
  Comm_Terminate();
  StatusDlg->HideDialog();
  Verup_complete();
}

void TMain_Form::ConfRestor_retry() {
  CommRbufClear();
  Tm_timeout.SetInterval(0);
  ++Send_retrycnt;
  SendString(Send_cmd);
  Tm_timeout.SetInterval(kLineTimeoutMs);
}

}  // namespace tav
