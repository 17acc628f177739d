// What Windows is asked while an update runs: the PC must not go to sleep
// (an update cut off by sleep leaves the TA erased), and where the loop's
// waitable timer has no high resolution (Windows before 10 1803), the
// system's timer runs at 1 ms, so that the sleeps between blocks do not
// round up to the 15.6 ms tick and slow the transfer to a third.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

namespace tav {

class RunPowerRequest {
 public:
  // The system's calls, or a test's.
  struct Calls {
    std::function<EXECUTION_STATE(EXECUTION_STATE)> set_execution_state;
    std::function<UINT(UINT)> begin_period;
    std::function<UINT(UINT)> end_period;
    static Calls System();
  };

  // `fine_timer`: the system's timer is set to 1 ms while a run goes on.
  explicit RunPowerRequest(bool fine_timer, Calls calls = Calls::System());
  ~RunPowerRequest();
  RunPowerRequest(const RunPowerRequest&) = delete;
  RunPowerRequest& operator=(const RunPowerRequest&) = delete;

  // A run began or ended; telling the same twice changes nothing.
  void SetUnderWay(bool under_way);
  bool UnderWay() const { return under_way_; }

 private:
  bool fine_timer_;
  Calls calls_;
  bool under_way_ = false;
  bool period_set_ = false;
};

// What a run under way makes of the system's messages about the session
// and the power, for a top-level window of the program (the window's own,
// or the console edition's hidden one): a log-off or shutdown is answered
// no while nothing but the run's end may end it; a session that ends
// anyway, and a sleep the user asked for (lid, power button: never to be
// refused), end the run at once, closing the port.
struct RunSessionEnds {
  std::function<bool()> must_wait;    // the run may not be cut off now
  std::function<void()> session_ends;  // the session ends now, whatever was answered
  std::function<void()> sleeps;        // the PC goes to sleep now
};

// The answer to `msg` for a run told by `ends`; none when the message is
// not one of those.
std::optional<LRESULT> AnswerSessionMessage(UINT msg, WPARAM wp, const RunSessionEnds& ends);

}  // namespace tav
