// The main window: its controls, the update state it owns, its timers and
// its port, and every step of the update procedure as its methods. The
// methods are defined where their subsystem lives:
//   shell/main_form.cpp          controls, FormCreate, Browse, the front of Start
//   link/serial_link.cpp         the link: open, close, send, clear, receive
//   link/engine.cpp              dispatcher, waits, time-outs, Comm_Terminate
//   procedure/identification.cpp start of the run, phases 1 to 3
//   procedure/settings_capture.cpp  first half of phase 4
//   procedure/update_mode.cpp    second half of phase 4, phases 5 to 8
//   procedure/transfer.cpp       phases 9 and 11, SendNextBlock
//   procedure/completion.cpp     phases 13 and 14, Verup_complete
//   restore/restore.cpp          phase 15, ConfRestor, ConfRestor_retry
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/event_loop.h"
#include "platform/serial.h"
#include "shell/update_state.h"

namespace tav {

class TStatusDlg;
class TVerCheckDlg;

// Texts the window shows.
inline constexpr const char* kAppTitle = "ISDN TA バージョンアップ ユーティリティ";
inline constexpr const char* kMainCaption = "バージョンアップユーティリティ";
inline constexpr const char* kUtilityVersion = "3.01";
inline constexpr const char* kInstanceName = "quorvel_utility";
inline constexpr const char* kFileFilter = "ﾌｧｰﾑｳｪｱﾌｧｲﾙ(RM*.*)|RM*.???";

class TMain_Form : public TForm, public UpdateState {
 public:
  TMain_Form(Application& app, TComPort& port);
  ~TMain_Form() override;

  Application& App;
  // The two dialogs, created after the main window (set by the program start).
  TStatusDlg* StatusDlg = nullptr;
  TVerCheckDlg* VerCheckDlg = nullptr;
  // The first command-line argument, if any (read by FormCreate).
  std::string CommandLineArg;

  // ---- controls (design-time places and texts in main_form.cpp)
  TImage Image2;
  TLabel Label10, Label5, Label13;
  TPanel Panel1;
  TLabel Label3;
  TEdit Ed_filename;
  TButton Bt_ref;
  TLabel Label4;
  TComboBox CBox_com;
  TLabel Label1;
  TComboBox CBox_bps;
  TPanel Panel2;
  TLabel Label2, Label6;
  TImage Image3;
  TLabel Label7, Label8, Label9;
  TButton Bt_jikkou, Bt_end;

  // ---- non-visual parts
  TTimer Tm_timeout;  // reply time-out of the transfer and the restore
  TTimer Timer1;      // silence countdown of the waits and loops
  TTimer Timer2;      // the phase tick
  TComPort& Comm1;

  // ---- program start-up and main window
  void FormCreate();
  void FormShow();
  void Bt_refClick();
  void Bt_jikkouClick();
  void Bt_endClick();

  // ---- the serial link
  void Comm1Open();
  void Comm1Close();  // never throws; always leaves Comm1_Open_flag false
  void SendString(const Bytes& str);
  void CommRbufClear();
  // Appends what is waiting to the active buffer at Recv_cnt (bytes that do
  // not fit are read and dropped). Returns false when nothing was read.
  bool ReceiveStep();
  // Whether the bytes received since the last clear hold `pattern`.
  bool ReplyContains(std::string_view pattern) const;

  // ---- the engine
  void Timer2Timer();
  void Timer1Timer();
  void Tm_timeoutTimer();
  void Tm_timeoutError();
  void Comm_Terminate();
  bool WaitResponse(int n);
  bool WaitVerupPrompt(int n);
  // How long one exchange under a wait or a loop with the silence limit
  // `silence_ms` may last as a whole: ten silence limits, or the time a
  // reply of `reply_bytes` takes on the line at `baud`, whichever is longer.
  static Micros OverallLimit(int silence_ms, int reply_bytes, int baud);
  // The same for a reply that fills the active receive buffer at the port's speed.
  Micros OverallLimit(int silence_ms) const;
  void RearmTimer2(int ms);  // interval 0, then ms: the next tick comes ms from now
  // A run ended under a running wait (time-out handling or cancel): the
  // number changes with every Comm_Terminate.
  std::uint32_t RunSerial() const { return run_serial_; }
  // The last wait returned false because the run was ended under it.
  bool RunEndedInWait() const { return run_ended_in_wait_; }
  // A send-and-wait step whose wait gave false: the time-out handling,
  // unless the run was already ended during the wait (then nothing more).
  void WaitFailed() {
    if (!run_ended_in_wait_) Tm_timeoutError();
  }
  // Ends the run after an error of the port layer inside a step: port
  // closed, status dialog hidden, window enabled, one "エラー" box.
  void EndRunOnPortError(const std::exception& e);

  // ---- start of the update run and device identification
  void StartUpdateRun();
  void Comm1Rx_phase1();
  void Comm1Rx_phase2();
  void Comm1Rx_phase3();
  // The device ID of an identification reply of `n` bytes; false: rejected.
  static bool ParseDeviceId(const std::uint8_t* reply, int n, Bytes& id);
  // Whether an image (bpg_id, bpg_ver) fits a TA (ta_id, ta_ver).
  static bool IsCompatible(const Bytes& ta_id, const Bytes& ta_ver, const Bytes& bpg_id, const Bytes& bpg_ver);

  // ---- settings capture, update-mode entry
  Bytes UpdateModeRequest() const;  // "AT&Vlup\r", or with a CR in front
  void Comm1Rx_phase4();
  void CaptureSettings();     // first half of phase 4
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
  void EraseDone();
  void Loaded();
  // Ends the run with Msg_timeout when the transfer cannot go on.
  void TransferFailed();
  // Reads what is waiting (at most the buffer's capacity) into the start of
  // Rbuf, NUL-terminated; the rest stays in the port. Returns the count.
  int ReadPiece(int waiting);

  // ---- restart, verification, completion
  void Comm1Rx_phase13();
  void Comm1Rx_phase14();
  void Verup_complete();

  // ---- settings restore
  void Comm1Rx_phase15();
  void ConfRestor();
  void ConfRestor_retry();

 private:
  // Comm_Terminate; the Start button's call before its run keeps the image
  // its header read has just checked and left open.
  void EndRun(bool close_image);
  // Ends the run with Msg_timeout and the reason that the image is no
  // longer the one checked at Start.
  void ImageChanged();
  // Pumps the event loop once in the blocking form (sleeps until something happens).
  void PumpWait() { App.WaitMessage(); }
  // The same, but waking by `deadline` at the latest.
  void PumpUntil(Micros deadline);
  bool Wait(int n, bool verup_prompt);

  // Phases 7 and 8 act only on what their wait left; when that is not
  // usable they end the run once the wait limit has passed without progress.
  void MarkProgress() { progress_at_ = App.Loop().Now(); }
  bool StalledFor(int ms) const { return App.Loop().Now() - progress_at_ >= Ms(ms); }
  Micros progress_at_{0};

  std::uint32_t run_serial_ = 0;
  // Changes with every CommRbufClear: a new command's exchange begins.
  std::uint32_t exchange_serial_ = 0;
  bool run_ended_in_wait_ = false;

  // ---- transfer: bytes of a block the port has not taken yet, and the
  // tail of earlier reads of the receiving stage.
  int pending_from_ = 0;
  int pending_len_ = 0;
  // When the sending stage looks at the port again.
  Micros next_look_{0};
  Bytes verdict_tail_;
  Bytes erase_tail_;
};

}  // namespace tav
