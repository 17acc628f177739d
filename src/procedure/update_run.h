// One update run: the update state, the phase tick and the reply timer, the
// dispatcher, the steps of every phase and the one routine that ends a run.
// It talks to the TA through its link and to the face that shows it through
// a RunView.
// The steps are defined where their subsystem lives:
//   procedure/update_run.cpp       dispatcher, time-outs, endings
//   procedure/identification.cpp   start of the run, phases 1 to 3
//   procedure/settings_capture.cpp first half of phase 4
//   procedure/update_mode.cpp      second half of phase 4, phases 5 to 8
//   procedure/transfer.cpp         phases 9 and 11, SendNextBlock
//   procedure/completion.cpp       phases 13 and 14, Verup_complete
//   procedure/restore.cpp          phase 15, ConfRestor, ConfRestor_retry
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string>

#include "link/ta_link.h"
#include "os/event_loop.h"
#include "os/serial.h"
#include "procedure/run_request.h"
#include "procedure/run_view.h"
#include "procedure/update_state.h"

namespace tav {

class UpdateRun : public UpdateState {
 public:
  UpdateRun(EventLoop& loop, TComPort& port, RunView& view);
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  EventLoop& Loop;
  RunView& View;

  // Declared in this order so that timers due at the same moment fire as
  // they always have: reply time-out, silence countdown, phase tick.
  TTimer Tm_timeout;  // reply time-out of the transfer and the restore
  TaLink Link;        // the port, the receive buffers, the silence countdown
  TTimer Timer2;      // the phase tick

  // ---- the run as the faces see it
  // Start: the image named and present, its header read (the image stays
  // open for the run), then the run on the request's port. A refusal comes
  // back before anything is opened; a run that starts ends with a result.
  std::optional<StartRefusal> Start(const RunRequest& request);
  // The user stopped the run: it ends, its stage goes away. No box, unless
  // the TA's program was already being erased: then one that says so.
  // Nothing happens from the last block's hand-over on, while the TA's
  // verdict decides (as after the load).
  void Abort();
  // The user's session ends regardless (a log-off or shutdown the system
  // did not wait for): the run ends as an abort does, wherever it is.
  void EndWithTheSession();
  // The PC goes to sleep: the run ends as an abort does, wherever it is,
  // with a box that says why (and that the TA is erased, once it is).
  void EndForSleep();
  // Plays a saved settings listing (as captured, its final "\r\nOK\r\n"
  // included, at most kCaptureMaxlen bytes) back to a TA in its normal mode
  // on `port` at `baud`, as the restore after an update does; ends with
  // SettingsRestored or SettingsRestoreFailed (Failed when the port or
  // the TA does not answer).
  void StartRestore(const std::string& port, BaudRate baud, const Bytes& listing);
  bool Running() const { return Comm_phase != Phase::Idle; }
  // The run is ending: its last word to the TA is on its way, and nothing
  // else may happen to it.
  bool Ending() const { return Link.Ending(); }

  // ---- the engine
  void Timer2Timer();
  void Tm_timeoutTimer();
  void Tm_timeoutError();
  void Comm_Terminate();
  void RearmTimer2(std::chrono::milliseconds ms);  // interval 0, then ms: the next tick comes ms from now
  // A send-and-wait step whose wait gave false: the time-out handling,
  // unless the run was already ended during the wait (then nothing more).
  void WaitFailed() {
    if (!Link.RunEndedInWait()) Tm_timeoutError();
  }
  // Ends the run after an error of the port layer inside a step: one
  // "エラー" box with the error's text.
  void EndRunOnPortError(const std::exception& e);
  // What the TA told of itself, as the faces are told it.
  TaFacts Ta() const;

  // ---- start of the update run and device identification
  void StartUpdateRun();
  void Comm1Rx_phase1();
  void Comm1Rx_phase2();
  void Comm1Rx_phase3();
  // Whether an image (bpg_id, bpg_ver) fits a TA (ta_id, ta_ver).
  static bool IsCompatible(const Bytes& ta_id, const Bytes& ta_ver, const Bytes& bpg_id, const Bytes& bpg_ver);

  // ---- settings capture, update-mode entry
  Bytes UpdateModeRequest() const;  // "AT&Vlup\r", or with a CR in front
  void Comm1Rx_phase4();
  void CaptureSettings();     // first half of phase 4
  // Turns a settings listing of `received` bytes (its final "\r\nOK\r\n"
  // included) in `listing` into the lines the restore plays back, in place;
  // returns their length (0: nothing to play back). `listing` must have
  // room for kSettingsTrailer behind the listing less its final OK.
  static int MakePlayback(std::uint8_t* listing, int received);
  void EnterUpdateMode();     // second half of phase 4
  void Comm1Rx_phase5();
  // One reconnect attempt of the restart waits: reopen, purge, "ATE0Q0V1\r".
  // A port that vanishes during the attempt counts as one that did not open.
  enum class Reconnect { NoPort, Answered, NotAnswered, RunEnded };
  Reconnect ReconnectAttempt();
  void Comm1Rx_phase6();
  void Comm1Rx_phase7();
  void Comm1Rx_phase8();

  // ---- erase and transfer
  void Comm1Rx_phase9();
  void Comm1Rx_phase11();
  bool SendNextBlock();
  // When the sending stage next looks at the port, by the line's account.
  Micros LookFor() const;
  // The line's account: it has had `bytes` to carry since `since`.
  void LineOwes(Micros since, std::int64_t bytes);
  // The line's account of `bytes` just handed over.
  void NoteHandedOver(int bytes);
  // What the port's output queue holds beyond the blocks that have just
  // gone out by the line's account.
  int QueuedBeyondTheLine();
  void EraseDone();
  void Loaded();
  // The last block has been handed to the port: from now on the TA decides,
  // and the run may not be stopped.
  void LastBlockHandedOver();
  // The transfer made no progress within its limit: a failure, with the
  // modem lines as its cause where they held the blocks back.
  void TransferStalled(bool sending);

  // ---- restart, verification, completion
  void Comm1Rx_phase13();
  void Comm1Rx_phase14();
  void Verup_complete();

  // ---- settings restore
  void Comm1Rx_phase15();
  void ConfRestor();
  void ConfRestor_retry();
  void StartSettingsRestore(const Bytes& listing);

  bool GuardsIntact() const { return UpdateState::GuardsIntact() && Link.GuardsIntact(); }

 private:
  // How a run ends: its result, the text of its box (none when declined
  // or aborted), what lies behind the box, whether the program ends too.
  struct End {
    RunResult result;
    std::string text;
    BoxCause cause = BoxCause::None;
    unsigned lines = 0;
    bool program_ends = false;
  };
  // The one ending of a run that has a result: its stage hidden, the run
  // ended (port closed, the faces free again), then the ending told.
  void EndWith(const End& end);
  // Tells the ending of a run that has already been ended.
  // Ends the run where it is, as the user or the system stopped it; the
  // box says `why`, or `why_erased` once the TA's program is being erased.
  void Stop(const std::string& why, const std::string& why_erased);
  void Report(const End& end);
  // Comm_Terminate; the Start button's call before its run keeps the image
  // its header read has just checked and left open.
  void EndRun(bool close_image);
  // Both restart waits: on every tick but each tenth only count; give up
  // after `attempts` reconnect attempts (the application ends). True when
  // this tick is an attempt's.
  bool RestartAttemptDue(int attempts);

  // Phases 7 and 8 act only on what their wait left; when that is not
  // usable they end the run once the wait limit has passed without progress.
  void MarkProgress() { progress_at_ = Loop.Now(); }
  bool StalledFor(std::chrono::milliseconds limit) const { return Loop.Now() - progress_at_ >= limit; }
  Micros progress_at_{0};

  // The run is a settings restore on its own, not an update.
  bool restore_only_ = false;
  // The TA waits at its update prompt or for the "Y" that starts the erase
  // (from the prompt seen until that "Y" goes out): an ending answers "N".
  bool ta_at_prompt_ = false;
  // The TA was answered "N" at a prompt as the run ended; told with the
  // ending that follows.
  bool prompt_declined_ = false;
  // From the last block's hand-over to the end of the run: no abort.
  bool abort_refused_ = false;
  // After the update-mode request's wait: the TA showed its prompt.
  void NoteUpdatePrompt();
  // Takes the run's hold on its port; false (the run ended with the port
  // message) when another run holds it.
  bool HoldPort();

  // ---- transfer: bytes of a block the port has not taken yet, when to look
  // at the port again, and the tails of earlier reads.
  int pending_from_ = 0;
  int pending_len_ = 0;
  Micros next_look_{0};
  // When, by the line's own speed, every byte written so far has gone out.
  Micros line_free_at_{0};
  Micros line_since_{0};
  std::int64_t line_bytes_ = 0;
  // The blocks handed over lately and when, by the line's account, each
  // has gone out.
  struct SentBlock {
    Micros gone_at;
    int bytes;
  };
  std::deque<SentBlock> sent_blocks_;
  // CTS was off at the last look, and what the line owed when the hold was
  // first seen.
  bool line_held_ = false;
  Micros held_owed_{0};
  Bytes verdict_tail_;
  Bytes erase_tail_;
};

}  // namespace tav
