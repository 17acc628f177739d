// What an update run needs from the windows, and how it tells them it has
// ended. The dialogs implement it for the window and the terminal; tests
// watch the same dialogs.
#pragma once

#include <optional>
#include <string>

#include "image/image_header.h"
#include "os/bytes.h"
#include "os/serial.h"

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

// A message box as every face shows it: a refused Start, or how a run ended.
enum class BoxIcon { Information, Error };

// What lies behind a box, beyond its text (a face may tell more of it).
enum class BoxCause {
  None,
  PortRefused,  // the port could not be held or opened (port_error: why)
  PortFailed,   // the port failed under the run (port_error: as it last told)
  ModemLines,   // the modem lines were not those of a TA ready for the image (lines)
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

class RunView {
 public:
  virtual ~RunView() = default;

  // The status dialog, shown without blocking while the TA restarts,
  // erases, takes the image and gets its settings back.
  virtual void ShowStatus() = 0;
  virtual void HideStatus() = 0;  // withdraws an open abort question too
  virtual void SetStatusCaption(const std::string& text) = 0;
  virtual void SetStatusMessage(const std::string& text) = 0;
  // The gauge, or in its place the line asking the user to wait.
  virtual void ShowGauge(bool gauge) = 0;
  virtual void SetProgress(long long percent) = 0;
  // Disabling withdraws an open abort question: it must not outlive the
  // state it was asked in.
  virtual void EnableCancel(bool enabled) = 0;

  // The main window: disabled while a run goes on.
  virtual void EnableWindow(bool enabled) = 0;

  // The TA's version beside the image's (set when the image was read):
  // true to go on.
  virtual bool ConfirmVersions(const Bytes& ta_version) = 0;

  // The image's header has been read for the run, before the port is
  // opened: the version confirmation shows its version.
  virtual void ImageChecked(const ImageHeader& /*image*/) {}

  // The TA has told its product, device ID, firmware areas and version;
  // the image is checked against them next.
  virtual void TaIdentified() {}
  // The TA's settings listing as received, its final "\r\nOK\r\n" included,
  // before the TA is asked for its update mode: from here on a failure can
  // leave the TA without its settings, so a face keeps a copy.
  virtual void SettingsCaptured(const Bytes& /*listing*/) {}

  // The modem lines (ComSignal bits) were not those of a TA ready for the
  // image when the erase was due (DSR on, RI and DCD off): the run ends next
  // with its failure box, the TA untouched.
  virtual void ModemLinesRefused(unsigned /*lines*/) {}

  // The run is ending while the TA waited at one of its prompts, and the
  // TA was answered "N" there: should it not answer the next run, it has
  // to be switched off and on. Told before the result.
  virtual void PromptDeclined() {}

  // The run has ended; `text` is its box (none for Declined and Aborted).
  virtual void ReportResult(RunResult result, const std::string& text) = 0;
  void ReportFailure(const std::string& text) { ReportResult(RunResult::Failed, text); }
};

}  // namespace tav
