#include "os/win32/win32_power.h"

#include <timeapi.h>

namespace tav {

RunPowerRequest::Calls RunPowerRequest::Calls::System() {
  return Calls{[](EXECUTION_STATE s) { return SetThreadExecutionState(s); },
               [](UINT ms) { return static_cast<UINT>(timeBeginPeriod(ms)); },
               [](UINT ms) { return static_cast<UINT>(timeEndPeriod(ms)); }};
}

RunPowerRequest::RunPowerRequest(bool fine_timer, Calls calls) : fine_timer_(fine_timer), calls_(std::move(calls)) {}

RunPowerRequest::~RunPowerRequest() { SetUnderWay(false); }

void RunPowerRequest::SetUnderWay(bool under_way) {
  if (under_way == under_way_) return;
  under_way_ = under_way;
  if (under_way) {
    // The display may go dark; the system must stay up.
    calls_.set_execution_state(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    if (fine_timer_) period_set_ = calls_.begin_period(1) == TIMERR_NOERROR;
    return;
  }
  calls_.set_execution_state(ES_CONTINUOUS);
  if (period_set_) calls_.end_period(1);
  period_set_ = false;
}

std::optional<LRESULT> AnswerSessionMessage(UINT msg, WPARAM wp, const RunSessionEnds& ends) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      return ends.must_wait && ends.must_wait() ? FALSE : TRUE;
    case WM_ENDSESSION:
      if (wp != FALSE && ends.session_ends) ends.session_ends();
      return 0;
    case WM_POWERBROADCAST:
      if (wp != PBT_APMSUSPEND) return std::nullopt;
      // The system goes on with its sleep whatever is answered; let it go
      // now rather than after the box the ending may show.
      if (InSendMessage()) ReplyMessage(TRUE);
      if (ends.sleeps) ends.sleeps();
      return TRUE;
    default:
      return std::nullopt;
  }
}

}  // namespace tav
