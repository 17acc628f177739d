// What an update run tells the face that shows it, in the run's own words:
// that it is under way, where it is (a stage: the caption and status line
// a status dialog shows, and the phase it belongs to), how far it has come,
// whether the user may stop it now, what it asks, what it found, and how it
// ended. The windows show it in their dialogs (shell/dialog_view.h); the
// terminal prints it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/image_header.h"
#include "os/bytes.h"
#include "os/serial.h"
#include "procedure/phase.h"

namespace tav {

enum class RunResult {
  Updated,               // the TA runs the image's version, its settings back
  UpdatedRestoreFailed,  // the TA runs the image's version, a setting did not come back
  Failed,                // the run ended on an error: the box says which
  Declined,              // the versions were not confirmed
  Aborted,               // the user stopped the run
  // A saved settings listing played back on its own (no update):
  SettingsRestored,       // every line answered OK
  SettingsRestoreFailed,  // a line was refused or went unanswered
};

// Where the run is: the caption and status line of its stage, and the
// phase the stage belongs to.
struct RunStage {
  Phase phase = Phase::Idle;
  std::string caption;
  std::string message;
};

// How far the stage has come: its percentage (shown clamped to 0 to 100)
// and, while the image goes out, the payload bytes sent of all.
struct RunProgress {
  long long percent = 0;
  std::int64_t sent = 0;
  std::int64_t total = 0;
};

// The TA as its identification found it.
struct TaFacts {
  Bytes product;  // the product code found ("620" or "597")
  Bytes device_id;
  Bytes version;
  int areas = 1;  // firmware areas
};

// The two versions the user confirms before anything of the TA changes.
struct VersionPair {
  Bytes ta;     // the TA's version now
  Bytes image;  // the image's
};

// A message box as every face shows it: a refused Start, or how a run ended.
enum class BoxIcon { Information, Error };

// What lies behind a box, beyond its text (a face may tell more of it).
enum class BoxCause {
  None,
  PortRefused,  // the port could not be held or opened (port_error: why)
  PortFailed,   // the port failed under the run (port_error: as it last told)
  ModemLines,   // the modem lines were not those of a TA ready for the image (lines)
  TransferLines,  // the modem lines held the transfer back after the erase until its limit (lines)
  NotAFile,     // no regular file at the path named (path)
};

struct RunBox {
  std::string caption;
  std::string text;
  BoxIcon icon = BoxIcon::Error;
  BoxCause cause = BoxCause::None;
  std::optional<PortError> port_error;
  unsigned lines = 0;  // ComSignal bits as read
  std::string path;
};

// How a run ended.
struct RunEnding {
  RunResult result = RunResult::Failed;
  // None when declined, or aborted before the TA's program was erased.
  std::optional<RunBox> box;
  // The TA was answered "N" at one of its prompts as the run ended: should
  // it not answer the next run, it has to be switched off and on (the box
  // says so; an abort has none).
  bool prompt_declined = false;
  // The program ends with the run (the update completed, or the TA never
  // came back from a restart).
  bool program_ends = false;
};

class RunView {
 public:
  virtual ~RunView() = default;

  // The run holds its port and goes on (true), or has ended (false): no
  // other run may be started meanwhile.
  virtual void UnderWay(bool under_way) = 0;
  // The image's header has been read for the run, before the port is opened.
  virtual void ImageChecked(const ImageHeader& /*image*/) {}

  // The stage is shown to the user (true) from the TA's restart or erase
  // on, or no longer (false). While it identifies the TA and asks for its
  // update mode the run shows none.
  virtual void StageShown(bool shown) = 0;
  virtual void StageBegins(const RunStage& stage) = 0;
  // The stage counts its progress (true), or only asks the user to wait.
  virtual void ProgressCounted(bool counted) = 0;
  virtual void Progress(const RunProgress& progress) = 0;
  // Whether the user may stop the run now.
  virtual void AbortPossible(bool possible) = 0;

  // The TA's version beside the image's: true to go on.
  virtual bool ConfirmVersions(const VersionPair& versions) = 0;
  // The TA has told who it is; the image is checked against it next.
  virtual void TaIdentified(const TaFacts& /*ta*/) {}
  // The TA's settings listing as received, its final "\r\nOK\r\n" included,
  // before the TA is asked for its update mode: from here on a failure can
  // leave the TA without its settings, so a face keeps a copy.
  virtual void SettingsCaptured(const TaFacts& /*ta*/, const Bytes& /*listing*/) {}

  // The run has ended (after UnderWay(false)).
  virtual void Ended(const RunEnding& ending) = 0;
};

}  // namespace tav
