// The update run's view onto the three windows: the status dialog, the
// version dialog, the main window and the message boxes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "forms/application.h"
#include "procedure/run_view.h"

namespace tav {

class TMain_Form;
class TStatusDlg;
class TVerCheckDlg;

class DialogView : public RunView {
 public:
  explicit DialogView(Application& app) : app_(app) {}

  // The windows, once they exist (the main window's start-up comes first).
  void Attach(TMain_Form& main, TStatusDlg& status, TVerCheckDlg& ver_check);

  // Told every result after its box (the terminal's exit status).
  std::function<void(RunResult)> OnResult;
  // What the faces add to a run: a report of the TA (the terminal's dry
  // run) and the keeping of its settings listing.
  std::function<void()> OnIdentified;
  std::function<void(const Bytes&)> OnSettingsCaptured;
  // Why the erase was not started, beyond the failure box (the terminal
  // tells it on standard error).
  std::function<void(unsigned lines)> OnLinesRefused;
  // The TA was answered "N" at one of its prompts as the run ended.
  std::function<void()> OnPromptDeclined;

  void ShowStatus() override;
  void HideStatus() override;
  void SetStatusCaption(const std::string& text) override;
  void SetStatusMessage(const std::string& text) override;
  void ShowGauge(bool gauge) override;
  void SetProgress(long long percent) override;
  void EnableCancel(bool enabled) override;
  void EnableWindow(bool enabled) override;
  void ImageChecked(const ImageHeader& image) override;
  bool ConfirmVersions(const Bytes& ta_version) override;
  void TaIdentified() override;
  void SettingsCaptured(const Bytes& listing) override;
  void ModemLinesRefused(unsigned lines) override;
  void PromptDeclined() override;
  void ReportResult(RunResult result, const std::string& text) override;
  // The result whose box is on screen (a face may add to the box by it).
  const std::optional<RunResult>& Reporting() const { return reporting_; }

 private:
  Application& app_;
  TMain_Form* main_ = nullptr;
  TStatusDlg* status_ = nullptr;
  TVerCheckDlg* ver_check_ = nullptr;
  bool prompt_declined_ = false;  // until the result's box has said so
  std::optional<RunResult> reporting_;
};

}  // namespace tav
