// Settings restore: phase 15 plays the recorded lines back one by one.
#include <stdexcept>

#include "link/dialogue.h"
#include "procedure/update_run.h"

namespace tav {
namespace {
using namespace dialogue;

// After a failed line the next one goes out unawaited, so from then on a
// step's wait can end on the answer to the line before its own. The last
// line may then still be leaving the port when the restore finishes, and
// closing the port throws unsent output away: give it the time a write has
// to leave first.
void LetLastLineLeave(UpdateRun& run) {
  EventLoop& loop = run.App.Loop();
  const Micros deadline = loop.Now() + Ms(1000 + 100 * static_cast<long long>(run.Send_cmd.size()));
  try {
    while (run.Link.Comm1.OutputCount() > 0 && loop.Now() < deadline) run.App.WaitMessage(Ms(1));
  } catch (const std::runtime_error&) {
    // The port went away: nothing more can leave, and the run ends anyway.
  }
}
}  // namespace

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
  View.SetProgress(progress);
  if (Val_sendcnt < Val_recvcnt) {
    // After a failed line the next one goes out at once, unawaited.
    if (!ok) ConfRestor();
    Timer2.SetInterval(kRestoreTick);
    return;
  }
  LetLastLineLeave(*this);
  if (Comm_phase != Phase::Restore) return;  // ended meanwhile
  View.HideStatus();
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
