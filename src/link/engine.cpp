// The engine every step runs on: the phase dispatcher, the two waits, the
// time-out handling and the one routine that ends an update run.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "shell/main_form.h"
#include "shell/status.h"

namespace tav {
namespace {

// A read that failed leaves its bytes in the port; they are tried again
// after this pause rather than at once, so the wait never spins.
constexpr Micros kReadRetryPause = Ms(10);

// A wait's whole exchange may last this many silence limits at most.
constexpr std::int64_t kOverallSilences = 10;

bool Contains(const std::uint8_t* text, const char* pattern) {
  return std::strstr(reinterpret_cast<const char*>(text), pattern) != nullptr;
}

}  // namespace

void TMain_Form::Timer2Timer() {
  if (Task_flag) return;  // a step is running: the tick is dropped
  Task_flag = kTrue;
  try {
    switch (Comm_phase) {
      case 1: Comm1Rx_phase1(); break;
      case 2: Comm1Rx_phase2(); break;
      case 3: Comm1Rx_phase3(); break;
      case 4: Comm1Rx_phase4(); break;
      case 5: Comm1Rx_phase5(); break;
      case 6: Comm1Rx_phase6(); break;
      case 7: Comm1Rx_phase7(); break;
      case 8: Comm1Rx_phase8(); break;
      case 9: Comm1Rx_phase9(); break;
      case 11: Comm1Rx_phase11(); break;
      case 13: Comm1Rx_phase13(); break;
      case 14: Comm1Rx_phase14(); break;
      case 15: Comm1Rx_phase15(); break;
      default: break;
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

void TMain_Form::Timer1Timer() { Timer1.SetEnabled(false); }

void TMain_Form::RearmTimer2(int ms) {
  Timer2.SetInterval(0);
  Timer2.SetInterval(ms);
}

bool TMain_Form::WaitResponse(int n) { return Wait(n, false); }

bool TMain_Form::WaitVerupPrompt(int n) { return Wait(n, true); }

Micros TMain_Form::OverallLimit(int silence_ms, int reply_bytes, int baud) {
  const Micros silences = Ms(kOverallSilences * silence_ms);
  // Ten bits a byte on the line: 8N1 with its start and stop bits.
  const Micros longest_reply(baud > 0 ? static_cast<std::int64_t>(reply_bytes) * 10 * 1'000'000 / baud : 0);
  return std::max(silences, longest_reply);
}

Micros TMain_Form::OverallLimit(int silence_ms) const {
  return OverallLimit(silence_ms, Rbuf_maxlen, static_cast<int>(Comm1.Baud));
}

void TMain_Form::PumpUntil(Micros deadline) {
  const Micros left = deadline - App.Loop().Now();
  App.WaitMessage(left > Micros(0) ? left : Micros(0));
}

bool TMain_Form::Wait(int n, bool verup_prompt) {
  const std::uint32_t serial = run_serial_;
  run_ended_in_wait_ = false;
  Timer1.SetEnabled(false);
  Timer1.SetInterval(n);
  Timer1.SetEnabled(true);
  // Every byte restarts the silence countdown, so the exchange as a whole
  // has a limit of its own: a TA that never falls silent must not hold the
  // run for ever. A resend under the wait (the restore's retry empties the
  // buffer) begins a new exchange with a limit of its own.
  const Micros limit = OverallLimit(n);
  Micros deadline = App.Loop().Now() + limit;
  std::uint32_t exchange = exchange_serial_;
  bool result = false;
  while (Timer1.Enabled()) {
    bool read_failed = false;
    if (Comm1.InputCount() > 0) {
      if (ReceiveStep()) {
        // Another n ms of silence from now. Only bytes actually taken count:
        // a port whose reads keep failing must not hold the wait forever.
        Timer1.SetEnabled(false);
        Timer1.SetEnabled(true);
        if (verup_prompt) {
          if (Contains(Rbuf, "Version up? Y/N") || Contains(Rbuf, "RM620\r")) {
            Timer1.SetEnabled(false);
            result = true;
          }
        } else if (Contains(Rbuf, "\r\nOK\r\n")) {
          Timer1.SetEnabled(false);
          result = true;
        } else if (Contains(Rbuf, "\r\nERROR\r\n")) {
          Rbuf[0] = 0;  // the text becomes empty, Recv_cnt keeps its value
          Timer1.SetEnabled(false);
          result = false;
        }
      } else {
        read_failed = true;
      }
    }
    // Sleep until bytes arrive, a timer is due, the user acts or the
    // exchange's limit comes; once the wait has its answer only what is
    // already pending is dispatched. Bytes left behind by a failed read
    // wake nobody, so they are tried again after a short pause instead.
    if (!Timer1.Enabled())
      App.ProcessMessages();
    else if (read_failed)
      App.WaitMessage(kReadRetryPause);
    else
      PumpUntil(deadline);
    // The run was ended under this wait: the link is closed, touch nothing.
    if (run_serial_ != serial) {
      Timer1.SetEnabled(false);
      run_ended_in_wait_ = true;
      return false;
    }
    if (exchange_serial_ != exchange) {
      exchange = exchange_serial_;
      deadline = App.Loop().Now() + limit;
    }
    // The exchange has lasted too long: it ends as a silence does, and the
    // caller's time-out handling picks its text by what was received.
    if (Timer1.Enabled() && App.Loop().Now() >= deadline) {
      Timer1.SetEnabled(false);
      result = false;
    }
  }
  return result;
}

void TMain_Form::Tm_timeoutTimer() {
  try {
    Tm_timeoutError();
  } catch (const std::runtime_error& e) {
    EndRunOnPortError(e);
  }
}

void TMain_Form::Tm_timeoutError() {
  if (Comm_phase == 15 && Send_retrycnt < 4) {
    ConfRestor_retry();
    return;
  }
  const bool received = Recv_cnt > 0;  // closing the link clears it
  if (StatusDlg) StatusDlg->HideDialog();
  Comm_Terminate();
  App.MessageBox(received ? Msg_timeout2 : Msg_timeout, "エラー", MsgIcon::Error);
}

void TMain_Form::Comm_Terminate() { EndRun(true); }

void TMain_Form::EndRun(bool close_image) {
  // First, so that a wait running under this call sees the run has ended.
  ++run_serial_;
  Tm_timeout.SetInterval(0);
  Timer2.SetInterval(0);
  Comm1Close();
  SetEnabled(true);
  Comm_phase = 0;
  // The image is closed on every ending, cancel and time-outs included.
  if (close_image) Bpg_file.Close();
  pending_len_ = 0;
}

void TMain_Form::EndRunOnPortError(const std::exception& e) {
  if (StatusDlg) StatusDlg->HideDialog();
  Comm_Terminate();
  App.MessageBox(e.what(), "エラー", MsgIcon::Error);
}

}  // namespace tav
