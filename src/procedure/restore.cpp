// Settings restore: phase 15 plays the recorded lines back one by one.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "link/dialogue.h"
#include "procedure/texts.h"
#include "procedure/update_run.h"

namespace tav {
namespace {
using namespace dialogue;
using namespace texts;

// After a failed line the next one goes out unawaited, so from then on a
// step's wait can end on the answer to the line before its own. The last
// line may then still be leaving the port when the restore finishes, and
// closing the port throws unsent output away: give it the time a write has
// to leave first.
void LetLastLineLeave(UpdateRun& run) {
  EventLoop& loop = run.Loop;
  const Micros deadline = loop.Now() + Ms(1000 + 100 * static_cast<long long>(run.Send_cmd.size()));
  try {
    while (run.Link.Comm1.OutputCount() > 0 && loop.Now() < deadline) loop.WaitMessage(Ms(1));
  } catch (const std::runtime_error&) {
    // The port went away: nothing more can leave, and the run ends anyway.
  }
}
}  // namespace

void UpdateRun::StartRestore(const std::string& port, BaudRate baud, const Bytes& listing) {
  Link.Comm1.Port = port;
  Link.Comm1.Baud = baud;
  restore_only_ = true;
  try {
    StartSettingsRestore(listing);
  } catch (const std::runtime_error& e) {
    EndRunOnPortError(e);
  }
}

// The line set up as the update's first command does, then the listing
// turned into its playback as the capture does and played back by phase 15.
void UpdateRun::StartSettingsRestore(const Bytes& listing) {
  Comm_Terminate();
  const int received = static_cast<int>(std::min<std::size_t>(listing.size(), kCaptureMaxlen));
  if (!HoldPort()) return;
  Link.Comm1Open();
  if (!Link.Comm1_Open_flag) {
    EndWith({RunResult::Failed, texts::kPortUnusable, BoxCause::PortRefused});
    return;
  }
  View.UnderWay(true);
  Comm_phase = Phase::Identify;  // a failed set-up is an ordinary time-out, not a restore line's
  Link.CommRbufClear();
  Msg_timeout = texts::kNoResponse;
  Msg_timeout2 = texts::kBadResponse;
  Link.SendString(kSetUpLine);
  if (!Link.WaitResponse(kSilenceSetUp)) {
    WaitFailed();
    return;
  }
  std::memcpy(Link.Valbuf, listing.data(), static_cast<std::size_t>(received));
  Val_recvcnt = MakePlayback(Link.Valbuf, received);
  Link.CommRbufClear();
  if (Val_recvcnt < kRestoreListingMin) {
    EndWith({RunResult::SettingsRestored, kSettingsRestored});  // nothing to play back
    return;
  }
  Val_sendcnt = 0;
  Send_retrycnt = 0;
  ConfRestor_flag = kTrue;
  Comm_phase = Phase::Restore;
  Msg_timeout = kSettingsRestoreFailed;
  Msg_timeout2 = kSettingsRestoreFailed;
  View.StageShown(true);
  View.ProgressCounted(true);
  // Unlike after an update nothing must follow, so the user may stop it.
  View.AbortPossible(true);
  View.StageBegins(RunStage{Phase::Restore, texts::kSettingCaption, kSettingsRestoring});
  View.Progress(RunProgress{0});
  Tm_timeout.SetInterval(0);
  Tm_timeout.SetInterval(kRestoreLineTimeout);
  RearmTimer2(kNextStep);
}

void UpdateRun::ConfRestor() {
  Link.CommRbufClear();
  Tm_timeout.SetInterval(0);
  Send_retrycnt = 0;
  int c = Val_sendcnt;
  const std::uint8_t* const listing = Link.Valbuf;
  while (c < Val_recvcnt && listing[c] != '\r') ++c;
  if (c < Val_recvcnt) {
    Send_cmd.assign(reinterpret_cast<const char*>(listing) + Val_sendcnt, static_cast<std::size_t>(c - Val_sendcnt + 1));
    Link.SendString(Send_cmd);
    Val_sendcnt = c + 1;
  } else {
    Send_cmd.clear();
  }
  Tm_timeout.SetInterval(kRestoreLineTimeout);
}

void UpdateRun::Comm1Rx_phase15() {
  ConfRestor();
  const bool ok = Link.WaitResponse(kSilenceRestoreLine);
  if (Link.RunEndedInWait()) return;
  const long long progress = static_cast<long long>(Val_sendcnt) * 100 / Val_recvcnt;
  if (!ok) ConfRestor_flag = kFalse;
  View.Progress(RunProgress{progress});
  if (Val_sendcnt < Val_recvcnt) {
    // After a failed line the next one goes out at once, unawaited.
    if (!ok) ConfRestor();
    Timer2.SetInterval(kRestoreTick);
    return;
  }
  LetLastLineLeave(*this);
  if (Comm_phase != Phase::Restore) return;  // ended meanwhile
  if (restore_only_) {
    if (ConfRestor_flag)
      EndWith({RunResult::SettingsRestored, kSettingsRestored});
    else
      EndWith({RunResult::SettingsRestoreFailed, Msg_timeout2});
    return;
  }
  View.StageShown(false);
  Comm_Terminate();
  Verup_complete();
}

void UpdateRun::ConfRestor_retry() {
  Link.CommRbufClear();
  Tm_timeout.SetInterval(0);
  ++Send_retrycnt;
  Link.SendString(Send_cmd);
  Tm_timeout.SetInterval(kRestoreLineTimeout);
}

}  // namespace tav
