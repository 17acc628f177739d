// One run of the terminal face: the update run it drives, shown on the
// terminal as the run tells it; the start-up question, Start pressed from
// the loop like a click, the loop run until the run has ended, and Ctrl-C
// turned into the run's abort where the user may stop it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/outcome.h"
#include "app/cli/reporter.h"
#include "app/cli/stage_printer.h"
#include "app/cli/terminal_ui.h"
#include "os/event_loop.h"
#include "os/serial.h"
#include "procedure/update_run.h"
#include "record/record_view.h"

namespace tav::cli {

class Session : public RunView {
 public:
  // Made before the run, so that Ctrl-C during the start-up question
  // already has somewhere to go.
  Session(EventLoop& loop, Reporter& reporter, Outcome& outcome, TerminalUi& ui);
  ~Session() override;

  // The run this session drives, on `port`.
  void Open(TComPort& port);
  // Or a run that another face drives and that tells this session too (the
  // terminal's Ctrl-C beside the windows, in tests).
  void Watch(UpdateRun& run);
  UpdateRun& TheRun() { return *run_; }

  // The start-up question, about an update (a restore of the settings
  // alone asks none). False when it was not answered OK: Run then starts
  // nothing.
  bool AskToStart();
  // What Start asks for: the image, the port ("COM1".."COM9" or a device
  // path) and the line's speed.
  void Request(const std::string& image, const std::string& port, BaudRate speed);
  // Presses Start and runs the message loop until the run has ended.
  // Returns the exit status.
  int Run();
  // Run in two halves, for a loop that carries several runs: Start pressed
  // from the loop (nothing when it was declined or stopped before), then,
  // once Done, the result told and the exit status.
  void Press();
  bool Done() const { return declined_ || stopped_ || (started_ && RunEnded()); }
  int Finish();

  // What the run found and left, for a summary: the TA as identified, the
  // image's header once read, the settings' backup this run wrote.
  const std::optional<TaFacts>& Identified() const { return ta_; }
  const std::optional<ImageHeader>& Image() const { return image_; }
  const std::string& BackupPath() const { return backup_path_; }
  // The text of the box the run ended with (empty: none).
  const std::string& EndText() const { return end_text_; }

  // Where the versions are confirmed instead of the terminal (several runs
  // answered at once); none: asked here.
  std::function<bool(const VersionPair&)> confirm_versions;

  // What Start does: the run started as requested (tests put a run in a
  // given state instead).
  std::function<void()> Start;

  // --check: the TA is identified and reported beside the image, the
  // versions are declined without asking; exit 0 when the image fits.
  void CheckOnly();
  // --restore-settings: instead of Start, `listing` is played back to the
  // TA on the chosen port.
  void RestoreOnly(const Bytes& listing);
  // Where the captured settings are kept before the update mode is asked
  // for (default: the user's state folder); `also`: --settings-out.
  void KeepSettingsIn(const std::string& folder) { backup_folder_ = folder; }
  void KeepSettingsAlsoIn(const std::string& path) { settings_out_ = path; }
  // The run's record: the image's header and the TA it found go there too
  // (the texts come through the reporter).
  void RecordIn(RecordView* record) { record_ = record; }

  // Ctrl-C (and SIGTERM, SIGHUP, the console closing), on the loop thread:
  // the run's abort where the user may stop it; where not, says so and the
  // run goes on, however often it comes.
  void Interrupt();
  // The system's session ends (log-off, shutdown) and the program with it:
  // the run ends as its abort does, closing the port, wherever it is.
  void SessionEnds();
  // The PC goes to sleep (no program may refuse it): the run ends as its
  // abort does, with the box that says why.
  void Sleeps();
  // The terminal cannot hold its close back (a tab of Windows Terminal):
  // when the stage first shows, before the erase, the user is told that a
  // close from then on leaves the TA erased.
  void WarnThatACloseCannotWait() { warn_close_ = true; }

  // The update run has ended (the program ends with it, or no phase runs
  // and it is no longer under way).
  bool RunEnded() const;
  bool Started() const { return started_; }
  // The program ends with the run that ended.
  bool ProgramEnded() const { return program_ended_; }
  // Start has been pressed and the run has not ended.
  bool UnderWay() const;
  // Ctrl-C (and a console close) would be answered that the run must go
  // on: what Interrupt refuses.
  bool AbortRefused() const;
  // The stage is on the terminal (shown, and not yet hidden).
  bool StageOnScreen() const { return printer_ && printer_->Shown(); }

  // Told whether a run is under way and whether Ctrl-C is refused, at
  // every change of either (what the system is told while a run goes on).
  std::function<void(bool under_way, bool abort_refused)> run_state;

  // ---- RunView: the run as it tells itself
  void UnderWay(bool under_way) override;
  void ImageChecked(const ImageHeader& image) override;
  void StageShown(bool shown) override;
  void StageBegins(const RunStage& stage) override;
  void ProgressCounted(bool counted) override;
  void Progress(const RunProgress& progress) override;
  void AbortPossible(bool possible) override;
  bool ConfirmVersions(const VersionPair& versions) override;
  void TaIdentified(const TaFacts& ta) override;
  void SettingsCaptured(const TaFacts& ta, const Bytes& listing) override;
  void Ended(const RunEnding& ending) override;

 private:
  void StartRun();
  // The run was aborted by an interrupt: say so.
  void Aborted();
  // The general error report, for an error that escapes a handler.
  void ShowError(const std::exception& e);
  // Tells run_state when what it hears has changed.
  void StateChanged();
  // "転送時間の目安: ..." for the image at the chosen speed.
  std::string TransferNote() const;

  EventLoop& loop_;
  Reporter& reporter_;
  Outcome& outcome_;
  TerminalUi& ui_;
  std::unique_ptr<UpdateRun> own_run_;
  UpdateRun* run_ = nullptr;
  std::unique_ptr<StagePrinter> printer_;
  enum class Mode { Update, Check, RestoreSettings };
  Mode mode_ = Mode::Update;
  RunRequest request_;
  Bytes listing_;  // to play back
  std::optional<std::string> backup_folder_;
  std::string settings_out_;
  std::string backup_path_;  // the backup this run wrote
  std::string end_text_;
  RecordView* record_ = nullptr;
  std::int64_t payload_ = 0;       // the image's, once its header was read
  std::optional<ImageHeader> image_;
  std::optional<TaFacts> ta_;
  std::optional<bool> fits_;  // --check: the TA was identified
  bool declined_ = false;     // the start-up question was not answered OK
  bool warn_close_ = false;
  bool started_ = false;      // Start has been pressed
  bool stopped_ = false;      // Ctrl-C before Start: it is never pressed
  bool under_way_ = false;    // as the run told it
  bool abort_possible_ = true;
  bool program_ended_ = false;
  bool prompt_declined_ = false;  // the TA was answered "N" at a prompt as the run ended
  std::optional<std::pair<bool, bool>> told_state_;
};

}  // namespace tav::cli
