// Restart, verification and completion: phase 13 waits for the TA running
// its new program, phase 14 checks that it reports the image's version.
#include <algorithm>

#include "link/dialogue.h"
#include "procedure/texts.h"
#include "procedure/update_run.h"

namespace tav {
namespace {

using namespace dialogue;
using namespace texts;

}  // namespace

void UpdateRun::Comm1Rx_phase13() {
  if (!RestartAttemptDue(kLoadRestartAttempts)) return;
  switch (ReconnectAttempt()) {
    case Reconnect::RunEnded:
      return;
    case Reconnect::Answered:
      View.ProgressCounted(true);
      Val_sendcnt = 0;
      Comm_phase = Phase::Verify;
      Timer2.SetInterval(kLoadRestartAnswered);
      return;
    case Reconnect::NoPort:
    case Reconnect::NotAnswered:
      // The new program may open its port before it answers: silence only
      // costs an attempt here.
      Setuploop_cnt = 0;
      ++Setupwait_cnt;
      Timer2.SetInterval(kRestartTick);
      return;
  }
}

void UpdateRun::Comm1Rx_phase14() {
  Link.CommRbufClear();
  Link.SendString(kAskVersion);
  const bool ok = Link.WaitResponse(kSilenceVersion);
  if (Link.RunEndedInWait()) return;
  // Characters 3 to 6 of the reply, fewer if it is shorter.
  const int len = std::clamp(Link.Recv_cnt - kVersionOffset, 0, kVersionLength);
  const Bytes reported(reinterpret_cast<const char*>(Link.Rbuf) + kVersionOffset, static_cast<std::size_t>(len));
  if (!ok || reported != Bpg_ver) {
    EndWith({RunResult::Failed, kVerupFailedRestart});
    return;
  }
  Val_sendcnt = 0;
  Comm_phase = Phase::Restore;
  ConfRestor_flag = kTrue;
  if (Val_recvcnt < kRestoreListingMin) {
    View.StageShown(false);
    Comm_Terminate();
    Verup_complete();
    return;
  }
  View.Progress(RunProgress{0});
  View.StageBegins(RunStage{Phase::Restore, kSettingCaption, kRestoringAfterUpdate});
  Msg_timeout = kRestoreFailed;
  Msg_timeout2 = kRestoreFailed;
  Link.CommRbufClear();
  Tm_timeout.SetInterval(0);
  Tm_timeout.SetInterval(kRestoreLineTimeout);
}

void UpdateRun::Verup_complete() {
  // The program ends with a completed run.
  if (ConfRestor_flag)
    Report({RunResult::Updated, kComplete, BoxCause::None, 0, true});
  else
    Report({RunResult::UpdatedRestoreFailed, Msg_timeout2, BoxCause::None, 0, true});
}

}  // namespace tav
