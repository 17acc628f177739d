// The engine every step runs on: the phase dispatcher, the time-out
// handling and the endings of an update run.
#include "procedure/update_run.h"

#include <stdexcept>
#include <utility>

#include "link/dialogue.h"
#include "os/file.h"
#include "procedure/texts.h"

namespace tav {
namespace {

RunBox ErrorBox(const std::string& caption, const std::string& text) {
  RunBox box;
  box.caption = caption;
  box.text = text;
  box.icon = BoxIcon::Error;
  return box;
}

}  // namespace

UpdateRun::UpdateRun(EventLoop& loop, TComPort& port, RunView& view)
    : Loop(loop),
      View(view),
      Tm_timeout(loop, 0, true),
      Link(loop, port, Tm_timeout),
      Timer2(loop, 1000, true) {
  Tm_timeout.SetOnTimer([this] { Tm_timeoutTimer(); });
  Timer2.SetOnTimer([this] { Timer2Timer(); });
  Link.UseBuf();
}

std::optional<StartRefusal> UpdateRun::Start(const RunRequest& request) {
  if (request.image.empty()) return StartRefusal{ErrorBox(texts::kSelectionCheck, texts::kChooseFile), nullptr};
  Bpg_filename = request.image;
  if (!FileExists(Bpg_filename)) {
    RunBox box = ErrorBox(texts::kSelectionCheck, texts::kFileNotFound);
    box.cause = BoxCause::NotAFile;
    box.path = Bpg_filename;
    return StartRefusal{box, nullptr};
  }
  // An unreadable or short image: the general error report's box.
  try {
    ReadImageHeader(*this);
  } catch (const std::exception& e) {
    return StartRefusal{ErrorBox(texts::kAppTitle, e.what()), std::current_exception()};
  }
  View.ImageChecked(Bpg_checked);
  Link.Comm1.Port = request.port;
  Link.Comm1.Baud = request.speed;
  restore_only_ = false;
  try {
    StartUpdateRun();
  } catch (const std::runtime_error& e) {
    EndRunOnPortError(e);  // the port failed under the first command
  }
  return std::nullopt;
}

void UpdateRun::Abort() {
  if (abort_refused_) return;  // the TA's verdict decides now
  Stop("", texts::kAbortedErased);
}

void UpdateRun::EndWithTheSession() { Stop("", texts::kAbortedErased); }

void UpdateRun::EndForSleep() { Stop(texts::kSleepEnded, texts::kSleepEndedErased); }

void UpdateRun::Stop(const std::string& why, const std::string& why_erased) {
  if (Ending()) return;  // already ending, under the last word of its ending
  // Once the "Y" that starts the erase has gone out, the TA is left without
  // its program: the user must hear that, and what to do.
  const bool erased = (Comm_phase == Phase::Erase && !ta_at_prompt_) || Comm_phase == Phase::Transfer;
  Comm_Terminate();
  // The stage goes once the run has ended; an abort before the erase shows
  // no box.
  View.StageShown(false);
  Report({RunResult::Aborted, erased ? why_erased : why});
}

void UpdateRun::Timer2Timer() {
  if (Task_flag) return;  // a step is running: the tick is dropped
  Task_flag = kTrue;
  try {
    switch (Comm_phase) {
      case Phase::Identify: Comm1Rx_phase1(); break;
      case Phase::ReadId: Comm1Rx_phase2(); break;
      case Phase::ReadVersion: Comm1Rx_phase3(); break;
      case Phase::CaptureSettings: Comm1Rx_phase4(); break;
      case Phase::SwitchArea: Comm1Rx_phase5(); break;
      case Phase::AreaRestart: Comm1Rx_phase6(); break;
      case Phase::UpdatePrompt: Comm1Rx_phase7(); break;
      case Phase::LoaderId: Comm1Rx_phase8(); break;
      case Phase::Erase: Comm1Rx_phase9(); break;
      case Phase::Transfer: Comm1Rx_phase11(); break;
      case Phase::LoadRestart: Comm1Rx_phase13(); break;
      case Phase::Verify: Comm1Rx_phase14(); break;
      case Phase::Restore: Comm1Rx_phase15(); break;
      case Phase::Idle: break;
    }
  } catch (const std::runtime_error& e) {
    // The device vanished or a write failed inside a step.
    Task_flag = kFalse;
    EndRunOnPortError(e);
    return;
  } catch (...) {
    Task_flag = kFalse;
    throw;
  }
  Task_flag = kFalse;
}

void UpdateRun::RearmTimer2(std::chrono::milliseconds ms) {
  Timer2.SetInterval(0);
  Timer2.SetInterval(ms);
}

void UpdateRun::Tm_timeoutTimer() {
  // Armed again by a step whose run was ended under its write: stale.
  if (Comm_phase == Phase::Idle) {
    Tm_timeout.SetInterval(0);
    return;
  }
  // A resend's write may let the loop run: a phase tick meanwhile is
  // dropped, as during any step.
  const Bool32 running = Task_flag;
  Task_flag = kTrue;
  try {
    Tm_timeoutError();
  } catch (const std::runtime_error& e) {
    Task_flag = running;
    EndRunOnPortError(e);
    return;
  }
  Task_flag = running;
}

void UpdateRun::Tm_timeoutError() {
  if (Comm_phase == Phase::Restore && Send_retrycnt < dialogue::kRestoreLineResends) {
    ConfRestor_retry();
    return;
  }
  // The restore's failure texts say the firmware itself was updated.
  const RunResult result = Comm_phase != Phase::Restore ? RunResult::Failed
                           : restore_only_            ? RunResult::SettingsRestoreFailed
                                                      : RunResult::UpdatedRestoreFailed;
  const bool received = Link.Recv_cnt > 0;  // closing the link clears it
  EndWith({result, received ? Msg_timeout2 : Msg_timeout});
}

void UpdateRun::Comm_Terminate() { EndRun(true); }

void UpdateRun::EndRun(bool close_image) {
  if (Ending()) return;  // asked again under the last word: the ending under way finishes
  // Nothing of the run may tick while the last word goes out.
  Tm_timeout.SetInterval(0);
  Timer2.SetInterval(0);
  const bool at_prompt = ta_at_prompt_;
  ta_at_prompt_ = false;
  // The link first, so that a wait running under this call sees the run has
  // ended. A TA left at one of its prompts would wait there for the next
  // run, and take any "Y" that comes: it is answered "N".
  if (Link.EndRun(at_prompt ? dialogue::kDeclineUpdate : std::string_view{})) prompt_declined_ = true;
  View.UnderWay(false);
  Comm_phase = Phase::Idle;
  abort_refused_ = false;
  // The image is closed on every ending, cancel and time-outs included.
  if (close_image) Bpg_file.Close();
  pending_len_ = 0;
}

void UpdateRun::EndWith(const End& end) {
  if (Ending()) return;
  View.StageShown(false);
  Comm_Terminate();
  Report(end);
}

void UpdateRun::Report(const End& end) {
  RunEnding told;
  told.result = end.result;
  told.prompt_declined = std::exchange(prompt_declined_, false);
  told.program_ends = end.program_ends;
  // An abort has a box only when something other than the user stopped it.
  if (end.result != RunResult::Declined && (end.result != RunResult::Aborted || !end.text.empty())) {
    const bool done = end.result == RunResult::Updated || end.result == RunResult::SettingsRestored;
    RunBox box;
    box.caption = done ? texts::kDone : texts::kError;
    box.icon = done ? BoxIcon::Information : BoxIcon::Error;
    // A failure's box adds that the TA may need switching off and on.
    box.text = end.text;
    if (told.prompt_declined && !end.text.empty()) box.text += std::string("\r\n") + texts::kSwitchOffIfSilent;
    box.cause = end.cause;
    box.lines = end.lines;
    // As the port last told it: the run's end may have met the error again.
    if (end.cause == BoxCause::PortRefused || end.cause == BoxCause::PortFailed)
      box.port_error = Link.Comm1.LastError();
    told.box = std::move(box);
  }
  View.Ended(told);
}

void UpdateRun::EndRunOnPortError(const std::exception& e) {
  const bool port = dynamic_cast<const PortError*>(&e) != nullptr;
  EndWith({RunResult::Failed, e.what(), port ? BoxCause::PortFailed : BoxCause::None});
}

TaFacts UpdateRun::Ta() const {
  TaFacts ta;
  ta.product = Ta_product;
  ta.device_id = Ta_id;
  ta.version = Ta_ver;
  ta.areas = DoubleFW_flag ? 2 : 1;
  return ta;
}

bool UpdateRun::HoldPort() {
  if (Link.HoldPort()) return true;
  EndWith({RunResult::Failed, texts::kPortUnusable, BoxCause::PortRefused});
  return false;
}

void UpdateRun::LastBlockHandedOver() {
  if (abort_refused_) return;
  abort_refused_ = true;
  View.AbortPossible(false);
}

void UpdateRun::TransferStalled(bool sending) {
  // The sending stage waits for exactly CTS and DSR: which line kept it
  // waiting is the cause (a DSR lost for good: a cable pulled, a TA that
  // went off).
  unsigned lines = csCTS | csDSR;
  if (sending) {
    try {
      lines = Link.Comm1.Signals();
    } catch (const std::runtime_error&) {
      // The port itself failed: the time-out's text alone.
    }
  }
  if ((lines & (csCTS | csDSR | csRing | csRLSD)) != (csCTS | csDSR)) {
    EndWith({RunResult::Failed, Msg_timeout, BoxCause::TransferLines, lines});
    return;
  }
  Tm_timeoutError();
}

bool UpdateRun::RestartAttemptDue(int attempts) {
  if (Setupwait_cnt >= attempts) {
    EndWith({RunResult::Failed, texts::kNoRestart, BoxCause::None, 0, true});
    return false;
  }
  if (Setuploop_cnt < dialogue::kRestartTicksPerAttempt - 1) {
    ++Setuploop_cnt;
    return false;
  }
  return true;
}

}  // namespace tav
