#include "app/cli/session.h"

#include <utility>

#include "app/cli/args.h"
#include "app/cli/causes.h"
#include "app/cli/image_info.h"
#include "app/cli/texts.h"
#include "image/settings_file.h"
#include "os/file.h"
#include "procedure/texts.h"

namespace tav::cli {

Session::Session(EventLoop& loop, Reporter& reporter, Outcome& outcome, TerminalUi& ui)
    : Start([this] { StartRun(); }), loop_(loop), reporter_(reporter), outcome_(outcome), ui_(ui) {}

Session::~Session() {
  if (own_run_) loop_.SetErrorSink(nullptr);
}

void Session::Open(TComPort& port) {
  own_run_ = std::make_unique<UpdateRun>(loop_, port, *this);
  run_ = own_run_.get();
  printer_ = std::make_unique<StagePrinter>(loop_, reporter_);
  loop_.SetErrorSink([this](const std::exception& e) { ShowError(e); });
}

void Session::Watch(UpdateRun& run) {
  run_ = &run;
  printer_ = std::make_unique<StagePrinter>(loop_, reporter_);
}

bool Session::AskToStart() {
  RunBox question;
  question.caption = texts::kStartUpCaption;
  question.text = texts::kStartUpQuestion;
  question.icon = BoxIcon::Information;
  if (ui_.AskOkCancel(question)) return true;
  declined_ = true;
  return false;
}

void Session::Request(const std::string& image, const std::string& port, BaudRate speed) {
  request_.image = image;
  request_.port = port;
  request_.speed = speed;
}

void Session::CheckOnly() {
  mode_ = Mode::Check;
  ui_.DeclineVersions(true);
}

void Session::RestoreOnly(const Bytes& listing) {
  mode_ = Mode::RestoreSettings;
  listing_ = listing;
}

void Session::ShowError(const std::exception& e) {
  RunBox box;
  box.caption = texts::kAppTitle;
  box.text = e.what();
  ui_.Show(box);
}

std::string Session::TransferNote() const {
  return Format(kTransferTimeNote, {{"estimate", TransferEstimate(payload_, BitsPerSecond(request_.speed))}});
}

void Session::StartRun() {
  if (mode_ == Mode::RestoreSettings) {
    run_->StartRestore(request_.port, request_.speed, listing_);
    return;
  }
  // Refused as the window's Start refuses: its box, and the terminal's
  // word on why the name is no file.
  if (const std::optional<StartRefusal> refused = run_->Start(request_))
    ui_.Show(refused->box, CauseNote(refused->box));
}

int Session::Run() {
  // Cancel at the start-up question ends the program before it begins.
  if (declined_ || stopped_) return Finish();
  Press();
  while (!Done()) loop_.WaitMessage();
  loop_.ProcessMessages();  // what the stage showed last
  return Finish();
}

void Session::Press() {
  if (declined_ || stopped_) return;
  // Pressed from the loop, like a click.
  loop_.Post([this] {
    if (stopped_) return;
    started_ = true;
    StateChanged();
    Start();
  });
}

int Session::Finish() {
  int status = outcome_.ExitStatus();
  // --check: whether the image fits, once the TA has told who it is.
  if (mode_ == Mode::Check && fits_) status = *fits_ ? kExitSuccess : kExitFailure;
  if (status == kExitFailure && !outcome_.ErrorShown()) reporter_.Warning(kNotCompleted);
  reporter_.Result(outcome_.Result(), status);
  return status;
}

void Session::Aborted() {
  reporter_.Notice(kAbortedNotice);
  // The abort has no box to say it in.
  if (prompt_declined_) reporter_.Notice(texts::kSwitchOffIfSilent);
}

bool Session::RunEnded() const {
  if (program_ended_) return true;
  return !under_way_ && !run_->Running();
}

bool Session::UnderWay() const { return started_ && run_ != nullptr && !program_ended_ && under_way_; }

bool Session::AbortRefused() const {
  if (!UnderWay() || !printer_) return false;
  // Before the stage first shows, Ctrl-C ends the run at once.
  if (!printer_->EverShown() && !printer_->Shown()) return false;
  return !(printer_->Shown() && abort_possible_);
}

void Session::StateChanged() {
  if (!run_state) return;
  const std::pair<bool, bool> now{UnderWay(), AbortRefused()};
  if (told_state_ == now) return;
  told_state_ = now;
  run_state(now.first, now.second);
}

void Session::Interrupt() {
  if (ui_.CancelQuestion()) return;  // the open question is answered No
  // A run that goes on was started, by Run or by whoever pressed Start.
  if (!run_ || (!started_ && !run_->Running())) {
    if (!stopped_) {
      stopped_ = true;
      outcome_.NoteAborted();
      reporter_.Notice(kAbortedNotice);
    }
    return;
  }
  // An ending under way (its last word to the TA going out) is not stopped again.
  if (RunEnded() || run_->Ending()) return;
  // Before the stage first shows, and wherever the user may stop the run.
  if (!printer_->EverShown() || (printer_->Shown() && abort_possible_)) {
    outcome_.NoteAborted();
    run_->Abort();
    Aborted();  // below the progress bar it ended
    return;
  }
  // From the last block's hand-over on, the TA's verdict, the restart, the
  // version check and the restore must follow.
  reporter_.Warning(printer_->Stage().phase >= Phase::Transfer ? kMustFinish : kCannotAbortNow);
}

void Session::SessionEnds() {
  if (!UnderWay() || RunEnded() || run_->Ending()) {
    Interrupt();  // before the run: it does not start
    return;
  }
  outcome_.NoteAborted();
  run_->EndWithTheSession();
  Aborted();
}

void Session::Sleeps() {
  if (UnderWay() && !RunEnded()) run_->EndForSleep();
}

// ---------------------------------------------------------------- RunView

void Session::UnderWay(bool under_way) {
  under_way_ = under_way;
  StateChanged();
}

void Session::ImageChecked(const ImageHeader& image) {
  if (record_) record_->ImageChecked(image);
  image_ = image;
  payload_ = image.payload_size;
  printer_->Transfers(payload_, BitsPerSecond(request_.speed));
}

void Session::StageShown(bool shown) {
  // The first stage comes before the erase (a restart, or the erase
  // itself about to start).
  if (shown && warn_close_ && !printer_->EverShown()) reporter_.Warning(kCloseCannotWait);
  printer_->Show(shown);
  StateChanged();
}

void Session::StageBegins(const RunStage& stage) { printer_->Begin(stage); }

void Session::ProgressCounted(bool counted) { printer_->Count(counted); }

void Session::Progress(const RunProgress& progress) { printer_->Progress(progress); }

void Session::AbortPossible(bool possible) {
  abort_possible_ = possible;
  StateChanged();
}

// Both versions, and how long the transfer takes (an image of a gigabyte
// takes a day at 115200 bit/s).
bool Session::ConfirmVersions(const VersionPair& versions) {
  if (confirm_versions) {
    const bool yes = confirm_versions(versions);
    if (!yes) outcome_.NoteDeclined();
    return yes;
  }
  return ui_.ConfirmVersions(versions, TransferNote());
}

void Session::TaIdentified(const TaFacts& ta) {
  ta_ = ta;
  if (record_) record_->TaIdentified(ta);
  if (mode_ != Mode::Check || !image_) return;
  TaCheck f;
  f.product = AnsiToUtf8(ta.product);
  f.device_id = AnsiToUtf8(ta.device_id);
  f.version = AnsiToUtf8(ta.version);
  f.areas = ta.areas;
  f.image_device_id = AnsiToUtf8(image_->device_id);
  f.image_version = AnsiToUtf8(image_->version);
  f.fits = UpdateRun::IsCompatible(ta.device_id, ta.version, image_->device_id, image_->version);
  fits_ = f.fits;
  reporter_.TaReport(f);
}

// The listing as the TA sent it, before anything can leave the TA without
// it. Neither a folder nor a file that cannot be written stops the update.
void Session::SettingsCaptured(const TaFacts& ta, const Bytes& listing) {
  if (mode_ != Mode::Update) return;
  const std::string folder = backup_folder_ ? *backup_folder_ : SettingsBackupFolder();
  try {
    backup_path_ = WriteSettingsBackup(listing, ta.device_id, ta.version, folder);
    reporter_.SettingsKept(backup_path_, false);
  } catch (const std::exception& e) {
    reporter_.SettingsNotKept(folder, e.what(), false);
  }
  if (settings_out_.empty()) return;
  try {
    WriteSettingsFile(settings_out_, listing);
    reporter_.SettingsKept(settings_out_, true);
  } catch (const std::exception& e) {
    reporter_.SettingsNotKept(settings_out_, e.what(), true);
  }
}

void Session::Ended(const RunEnding& ending) {
  if (ending.prompt_declined) prompt_declined_ = true;
  if (ending.box) {
    end_text_ = ending.box->text;
    // The settings were captured and the run did not end well (the
    // firmware may be gone, or new with some settings not back): where the
    // backup is and how to play it back.
    std::string note = CauseNote(*ending.box);
    if (!backup_path_.empty() && ending.result != RunResult::Updated)
      note += (note.empty() ? "" : "\n") + BackupNote(backup_path_);
    ui_.Show(*ending.box, note);
  }
  outcome_.NoteResult(ending.result);
  if (ending.program_ends) program_ended_ = true;
  StateChanged();
}

}  // namespace tav::cli
