// Update-mode entry and restart wait: the second half of phase 4 and phases
// 5 to 8, from the settings capture to the TA's update prompt answered.
#include <stdexcept>

#include "link/dialogue.h"
#include "procedure/texts.h"
#include "procedure/update_run.h"

namespace tav {

using namespace dialogue;

namespace {

// A UART hands a reply over as it comes off the line (a 16550 at its
// trigger level, or byte by byte), so the wait may have ended on the
// loader's name before the rest of that reply was in: what has come since
// belongs to the same reply.
void TakeRestOfReply(TaLink& link) {
  if (link.Comm1.InputCount() > 0) link.ReceiveStep();
}

}  // namespace

Bytes UpdateRun::UpdateModeRequest() const {
  return Bytes(Ta_ver.find(kOldVersionMark) != Bytes::npos ? kUpdateMode : kUpdateModeAfterCr);
}

void UpdateRun::NoteUpdatePrompt() {
  // From here until the "Y" that starts the erase goes out, the TA waits at
  // one of its two prompts (the "Y" to the first may be lost on the way).
  if (Link.RunEndedInWait()) return;
  if (Link.ReplyContains(kUpdatePrompt) || Link.ReplyContains(kLoaderName)) ta_at_prompt_ = true;
}

void UpdateRun::EnterUpdateMode() {
  if (DoubleFW_flag) {
    Comm_phase = Phase::SwitchArea;
    Link.SendString(kRestartToLoader);
    if (!Link.WaitResponse(kSilenceRestartToLoader)) {
      WaitFailed();
      return;
    }
  } else {
    Comm_phase = Phase::UpdatePrompt;
    Link.SendString(UpdateModeRequest());
    const bool prompted = Link.WaitVerupPrompt(kSilenceUpdateMode);
    NoteUpdatePrompt();
    if (!prompted) {
      WaitFailed();
      return;
    }
    MarkProgress();
  }
  RearmTimer2(kNextStep);
  View.ProgressCounted(true);
  Tm_timeout.SetInterval(0);
}

void UpdateRun::Comm1Rx_phase5() {
  if (Link.Recv_cnt < kOkReplyMin || !Link.ReplyContains(kOkTail)) return;
  Tm_timeout.SetInterval(0);
  View.StageShown(true);
  View.ProgressCounted(false);
  View.AbortPossible(false);
  View.StageBegins(RunStage{Phase::AreaRestart, texts::kRestarting, texts::kRestartingMsg});
  Comm_phase = Phase::AreaRestart;
  Link.Comm1Close();
  Link.UseBuf();
  Link.CommRbufClear();
  RearmTimer2(kAreaRestartFirstLook);
  Setuploop_cnt = kRestartTicksPerAttempt;
  Setupwait_cnt = 0;
}

void UpdateRun::Comm1Rx_phase6() {
  if (Link.Recv_cnt >= kOkReplyMin && Link.ReplyContains(kOkTail)) {
    // The restarted TA has answered: ask for its update prompt.
    View.ProgressCounted(true);
    Comm_phase = Phase::UpdatePrompt;
    Link.UseBuf();
    Link.CommRbufClear();
    Tm_timeout.SetInterval(0);
    Link.SendString(UpdateModeRequest());
    const bool answered = Link.WaitResponse(kSilenceUpdateMode);
    NoteUpdatePrompt();
    if (answered) {
      MarkProgress();
      RearmTimer2(kNextStep);
    } else {
      WaitFailed();
    }
    return;
  }
  if (!RestartAttemptDue(kAreaRestartAttempts)) return;
  switch (ReconnectAttempt()) {
    case Reconnect::NotAnswered:
      // Unlike after the load, a port that opens but stays silent ends the
      // run at once: the program that took "AT%MLR" answers as soon as its
      // port is there, so silence means the TA is not coming back this way.
      Tm_timeoutError();
      return;
    case Reconnect::RunEnded:
      return;
    case Reconnect::NoPort:
    case Reconnect::Answered:
      // An answer is read on the next tick, as the OK above.
      break;
  }
  Setuploop_cnt = 0;
  RearmTimer2(kRestartTick);
  ++Setupwait_cnt;
}

UpdateRun::Reconnect UpdateRun::ReconnectAttempt() {
  Link.Comm1Close();
  Link.Comm1Open();
  if (!Link.Comm1_Open_flag) return Reconnect::NoPort;
  try {
    Link.Comm1.ClearBuffer(true, true);
    Link.SendString(kReconnect);
    if (Link.WaitResponse(kSilenceReconnect)) return Reconnect::Answered;
    return Link.RunEndedInWait() ? Reconnect::RunEnded : Reconnect::NotAnswered;
  } catch (const std::runtime_error&) {
    // A TA restarting on USB takes its port away.
    Link.Comm1Close();
    return Reconnect::NoPort;
  }
}

void UpdateRun::Comm1Rx_phase7() {
  TakeRestOfReply(Link);
  if (Link.Recv_cnt >= kUpdatePromptReplyMin && Link.ReplyContains(kUpdatePrompt)) {
    Comm_phase = Phase::LoaderId;
    Link.CommRbufClear();
    Tm_timeout.SetInterval(0);
    Link.SendString(kConfirmUpdate);
    if (Link.WaitVerupPrompt(kSilenceConfirmUpdate)) {
      MarkProgress();
      RearmTimer2(kNextStep);
    } else {
      WaitFailed();
    }
    return;
  }
  // Without a usable prompt the run would stay here with the window
  // disabled: the reply has had its wait's time to come whole.
  if (StalledFor(kStallLimit)) Tm_timeoutError();
}

void UpdateRun::Comm1Rx_phase8() {
  TakeRestOfReply(Link);
  if (Link.Recv_cnt >= kLoaderIdReplyMin && !Ta_id.empty() && Link.ReplyContains(Ta_id)) {
    View.AbortPossible(true);
    View.Progress(RunProgress{0});
    View.StageBegins(RunStage{Phase::Erase, texts::kEraseCaption, texts::kErasing});
    Msg_timeout = texts::kVerupFailed;
    Msg_timeout2 = texts::kVerupFailed;
    View.StageShown(true);
    Erase_cnt = 0;
    Comm_phase = Phase::Erase;
    RearmTimer2(kNextStep);
    return;
  }
  if (StalledFor(kStallLimit)) Tm_timeoutError();
}

}  // namespace tav
